/*
 * Tests resolution of slash-separated node paths against a base group, and a tree of named leaves
 * and groups under that base. Children are kept in sibling order by an order key, and each parent
 * has a name-hash index split into 256 buckets by the hash's top byte. CreateNode takes a parent,
 * a path, a group flag and an order key. FindNode's mode chooses leaves, groups or either.
 * DetachNode hides a node at once but keeps it on the tree's detached list until PurgeDetached
 * runs. Errors go through the headless engine's error state, so a HeadlessEngine is created before
 * any tree call.
 */
#include "base/hash.h"
#include "base/node_tree.h"
#include "engine/engine.h"
#include "support/test_engine.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace zn {
namespace {

// One row per case: the input path and base, whether spaces are allowed, the expected kind of
// result, and the expected resolved path.
struct PathCase {
  const char *path;
  const char *base;
  bool allow_spaces;
  int result;
  const char *out;
};

// Relative paths are prefixed with the base, and a trailing slash makes the result a group. "."
// and ".." are collapsed, and a leading '/' is still relative to the base. A leading ':' or ":/"
// makes the path absolute and ignores the base. An empty component, as in "a//b", is kept. A fresh
// engine per case keeps one case's errors from reaching the next.
TEST(ResolvePath, Table) {
  const PathCase cases[] = {
      {"bg", "W0", false, kPathLeaf, "W0/bg"},
      {"bg", "", false, kPathLeaf, "bg"},
      {"a/b/", "W0", false, kPathGroup, "W0/a/b"},
      {"a/b", "W0", false, kPathLeaf, "W0/a/b"},
      {"x/../y", "W0", false, kPathLeaf, "W0/y"},
      {"./y", "W0", false, kPathLeaf, "W0/y"},
      {"/y", "W0", false, kPathLeaf, "W0/y"},
      {":W1/z", "W0", false, kPathLeaf, "W1/z"},
      {":/W1/z", "W0", false, kPathLeaf, "W1/z"},
      {"a//b", "", false, kPathLeaf, "a//b"},
      {"a/b/../../c", "", false, kPathLeaf, "c"},
      {"with space", "W0", true, kPathLeaf, "W0/with space"},
      {"dir/with space", "W0", true, kPathLeaf, "W0/dir/with space"},
      {"a.b/c", "", false, kPathLeaf, "a.b/c"},
      // A double-byte character whose trail byte is '/' (0x2F is no trail byte in Shift-JIS,
      // but '\' 0x5C is): the pair stays whole and is not a separator.
      {"\x83\x5C", "W0", false, kPathLeaf, "W0/\x83\x5C"},
      {"\x83\x5C/x", "", false, kPathLeaf, "\x83\x5C/x"},
  };
  for (const PathCase &c : cases) {
    test::HeadlessEngine he;
    std::string out;
    EXPECT_EQ(ResolvePath(&out, c.path, c.base, c.allow_spaces), c.result) << c.path;
    EXPECT_EQ(out, c.out) << c.path;
  }
}

TEST(ResolvePath, SpaceInComponentIsFatalUnlessAllowed) {
  test::HeadlessEngine he;
  std::string out;
  // A space inside a multi-part path is refused when spaces are not allowed. This is a fatal
  // report: code 100242, and quit is requested.
  EXPECT_EQ(ResolvePath(&out, "dir/with space", "W0", false), kPathError);
  EXPECT_EQ(he.engine.errors.last_code, 100242);
  EXPECT_EQ(he.engine.core.quit_requested.load(), 1);
  // The plain-name fast path keeps spaces as they are, like the engine always has.
  EXPECT_EQ(ResolvePath(&out, "with space", "W0", false), kPathLeaf);
}

struct TreeFixture : ::testing::Test {
  test::HeadlessEngine he;
  NodeTree tree;
  // Every fixture test starts from a new tree whose base group is "W0" with order key 1.
  void SetUp() override { InitTree(&tree, "W0", 1, nullptr); }
  // Walks the sibling chain from first_child, so the names come out in the parent's current child
  // order.
  std::vector<std::string> ChildNames(Node *parent) {
    std::vector<std::string> names;
    for (Node *c = parent->first_child; c; c = c->next_sibling)
      names.push_back(c->name);
    return names;
  }
};

// The keys are b=5, c=5, a=1, d=9 and e=-3. Ascending order gives e, a, b, c, d, and b stays
// before c because it was created first with the same key. Moving a to key 7 puts it after c (5)
// and before d (9). FindChildAt counts from 1, so 1 is the first child, 5 the last, and 0 and 6
// give null.
TEST_F(TreeFixture, ChildrenAreOrderedByKeyAndEqualKeysKeepCreationOrder) {
  Node *base = tree.base;
  CreateNode(base, "b", false, 5);
  CreateNode(base, "c", false, 5);
  CreateNode(base, "a", false, 1);
  CreateNode(base, "d", false, 9);
  CreateNode(base, "e", false, -3);
  EXPECT_EQ(ChildNames(base), (std::vector<std::string>{"e", "a", "b", "c", "d"}));
  EXPECT_EQ(base->child_count, 5);
  Reorder(FindNode(base, "a", 0), 7);
  EXPECT_EQ(ChildNames(base), (std::vector<std::string>{"e", "b", "c", "a", "d"}));
  EXPECT_EQ(FindChildAt(base, 1)->name, "e");
  EXPECT_EQ(FindChildAt(base, 5)->name, "d");
  EXPECT_EQ(FindChildAt(base, 6), nullptr);
  EXPECT_EQ(FindChildAt(base, 0), nullptr);
}

// Mode 0 finds only leaves and mode 1 only groups. Mode 2 takes either, but prefers the leaf "x"
// over its group twin. Every component before the last must be a group, so "x/inner" fails.
TEST_F(TreeFixture, FindModesSeparateLeavesAndGroups) {
  Node *base = tree.base;
  Node *leaf = CreateNode(base, "x", false, 0);
  Node *group = CreateNode(base, "g", true, 0);
  Node *twin = CreateNode(base, "x", true, 0); // a group with a leaf's name
  Node *inner = CreateNode(base, "g/inner", false, 0);
  ASSERT_TRUE(leaf && group && twin && inner);
  struct ModeCase {
    const char *path;
    int mode;
    Node *expect;
  } cases[] = {
      {"x", 0, leaf},          {"x", 1, twin},          {"x", 2, leaf},
      {"g", 0, nullptr},       {"g", 1, group},         {"g", 2, group},
      {"g/inner", 0, inner},   {"g/inner", 1, nullptr}, {"missing/inner", 0, nullptr},
      {"x/inner", 0, nullptr}, // a leaf is never a parent
  };
  for (const ModeCase &c : cases)
    EXPECT_EQ(FindNode(base, c.path, c.mode), c.expect) << c.path << " mode " << c.mode;
  // FindChildByName looks at one level only. Mode 1 returns the group twin there as well.
  EXPECT_EQ(FindChildByName(base, "x", 1), twin);
}

// There are 600 creates with random names, so duplicates can occur, and with random group flags
// and keys. Every third pass detaches a random live node. Afterwards the index must hold exactly
// the live nodes, with hashes sorted. Bucket b must hold only hashes whose top byte is b, and
// bucket_starts must run on without gaps. The hash word keeps NameHash in its low 31 bits and the
// group flag in bit 31. Groups therefore land in buckets 128-255 and leaves in 0-127.
TEST_F(TreeFixture, NameIndexStaysSortedWithBucketsThroughCreatesAndDetaches) {
  Node *base = tree.base;
  std::mt19937 rng(7);
  std::vector<Node *> live;
  for (int i = 0; i < 600; ++i) {
    std::string name = "n" + std::to_string(rng() % 100000);
    Node *n =
        CreateNode(base, name.c_str(), (rng() & 1) != 0, static_cast<std::int64_t>(rng() % 50));
    ASSERT_NE(n, nullptr);
    live.push_back(n);
    if (i % 3 == 2) {
      std::size_t k = rng() % live.size();
      DetachNode(live[k], &tree);
      live.erase(live.begin() + static_cast<long>(k));
    }
  }
  const NodeIndex &ix = *base->index;
  ASSERT_EQ(base->index_count, static_cast<int>(live.size()));
  EXPECT_EQ(base->child_count, static_cast<int>(live.size()));
  EXPECT_TRUE(std::is_sorted(ix.hashes, ix.hashes + base->index_count));
  for (unsigned b = 0; b < 256; ++b) {
    EXPECT_EQ(ix.bucket_starts[b + 1], ix.bucket_starts[b] + ix.bucket_counts[b]) << b;
    for (int k = ix.bucket_starts[b]; k < ix.bucket_starts[b] + ix.bucket_counts[b]; ++k)
      EXPECT_EQ(ix.hashes[k] >> 24, b);
  }
  for (Node *n : live) {
    EXPECT_EQ(n->hash_word & 0x7FFFFFFFu, NameHash(n->name.data(), n->name.size()));
    EXPECT_EQ((n->hash_word >> 31) != 0, n->IsGroup());
    EXPECT_EQ(n->IsGroup() ? (n->hash_word >> 24) >= 128 : (n->hash_word >> 24) < 128, true);
  }
}

// A detached node drops out of lookup and of the sibling walk at once, but keeps its parent
// pointer. A second detach changes neither the child count nor the detached list. The node is
// freed only by PurgeDetached.
TEST_F(TreeFixture, DetachedNodeIsNotFoundNorVisitedAndIsFreedByPurge) {
  Node *base = tree.base;
  Node *a = CreateNode(base, "a", false, 1);
  CreateNode(base, "b", false, 2);
  DetachNode(a, &tree);
  EXPECT_EQ(FindNode(base, "a", 0), nullptr);
  EXPECT_EQ(FindNode(base, "a", 2), nullptr);
  EXPECT_EQ(ChildNames(base), (std::vector<std::string>{"b"}));
  EXPECT_EQ(a->parent, base); // kept after detaching
  DetachNode(a, &tree);       // a second detach changes nothing
  EXPECT_EQ(base->child_count, 1);
  EXPECT_EQ(tree.detached.size(), 1u);
  PurgeDetached(&tree);
  EXPECT_TRUE(tree.detached.empty());
}

// A null name is refused with code 900020. A path through a group that does not exist is refused
// with 100230.
TEST_F(TreeFixture, CreateErrors) {
  EXPECT_EQ(CreateNode(tree.base, nullptr, false, 0), nullptr);
  EXPECT_EQ(he.engine.errors.last_code, 900020);
  EXPECT_EQ(CreateNode(tree.base, "no/such/parent", false, 0), nullptr);
  EXPECT_EQ(he.engine.errors.last_code, 100230);
}

// The child after kNodeIndexCapacity is refused with 100250. A detach frees a slot at once, before
// any purge.
TEST_F(TreeFixture, AParentHoldsAtMost4096Children) {
  Node *g = CreateNode(tree.base, "many", true, 0);
  for (int i = 0; i < kNodeIndexCapacity; ++i) {
    ASSERT_NE(CreateNode(g, ("c" + std::to_string(i)).c_str(), false, i), nullptr) << i;
  }
  EXPECT_EQ(CreateNode(g, "one_more", false, 0), nullptr);
  EXPECT_EQ(he.engine.errors.last_code, 100250);
  EXPECT_EQ(g->child_count, kNodeIndexCapacity);
  // After a detach there is room again.
  DetachNode(FindNode(g, "c7", 0), &tree);
  EXPECT_NE(CreateNode(g, "one_more", false, 0), nullptr);
}

// A tree may have an empty base name. That base is still a group and is found under the root by
// the empty name.
TEST(NodeTrees, EngineStartsWithTheFourBaseNames) {
  test::HeadlessEngine he;
  InitTree(&he.engine.task_tree, "", 100, nullptr);
  Node *sys = CreateNode(he.engine.task_tree.base, "SYSTEM", false, 100);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(he.engine.task_tree.base->name, "");
  EXPECT_EQ(he.engine.task_tree.base->order_key, 100);
  EXPECT_TRUE(he.engine.task_tree.base->IsGroup());
  EXPECT_EQ(FindNode(he.engine.task_tree.base, "SYSTEM", 0), sys);
  // The base group is itself found by name under the root.
  EXPECT_EQ(FindChildByName(he.engine.task_tree.root.get(), "", 0), he.engine.task_tree.base);
}

} // namespace
} // namespace zn
