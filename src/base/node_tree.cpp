// Node trees: name index, ordered child lists, path resolution, lookup and creation.
#include "base/node_tree.h"

#include "base/error_report.h"
#include "base/hash.h"
#include "platform/text.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zn {

// Each deleted child deletes its own children in turn; next is read first because delete frees c.
// Detached nodes are no longer in the list, so this never frees them.
Node::~Node() {
  Node *c = first_child;
  while (c) {
    Node *next = c->next_sibling;
    delete c;
    c = next;
  }
}

// Gives kPathGroup when the normalised path ends in '/', kPathLeaf otherwise, and kPathError with
// *out cleared on a forbidden space; a plain name returns before that check.
int ResolvePath(std::string *out, const std::string &path, const std::string &base,
                bool allow_spaces) {
  out->clear();
  // Fast path: a plain name (no '.', ':' or '/', double-byte characters skipped whole).
  bool plain = true;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    // A lead byte takes its trail byte along, so a trail byte equal to '.' or '/' is never a
    // separator.
    if (IsSjisLead(c)) {
      ++i;
      continue;
    }
    if (c == '.' || c == ':' || c == '/') {
      plain = false;
      break;
    }
  }
  if (plain) {
    *out = base.empty() ? path : base + "/" + path;
    return kPathLeaf;
  }
  std::string work;
  // ":/a" and ":a" drop the base; otherwise a leading '/' is removed and the path joins the base,
  // so base "x" with "/a" gives "x/a".
  if (path.compare(0, 2, ":/") == 0) {
    work = path.substr(2);
  } else if (!path.empty() && path[0] == ':') {
    work = path.substr(1);
  } else {
    work = base;
    if (!base.empty()) work += "/";
    work += (!path.empty() && path[0] == '/') ? path.substr(1) : path;
  }
  // Normalise component by component; runs of slashes are copied as they are.
  std::size_t i = 0;
  const std::size_t n = work.size();
  while (i < n) {
    if (work[i] == '/') {
      out->push_back('/');
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < n && work[i] != '/') {
      unsigned char c = static_cast<unsigned char>(work[i]);
      if (IsSjisLead(c) && i + 1 < n) {
        i += 2;
        continue;
      }
      if (c == ' ' && !allow_spaces) {
        ReportError(err::kPathHasSpace, 1, work.c_str());
        out->clear();
        return kPathError;
      }
      ++i;
    }
    std::string comp = work.substr(start, i - start);
    // '.' and '..' count only before a '/', so "a/.." resolves to "a/.." unchanged.
    bool slash = i < n; // component followed by '/'
    if (slash && comp == ".") {
      ++i;
      continue;
    }
    if (slash && comp == "..") {
      ++i;
      // Remove the previously written component and its slash.
      if (!out->empty() && out->back() == '/') out->pop_back();
      std::size_t cut = out->rfind('/');
      out->erase(cut == std::string::npos ? 0 : cut + 1);
      continue;
    }
    out->append(comp);
  }
  // "a/b/" becomes "a/b" with kPathGroup.
  if (!out->empty() && out->back() == '/') {
    out->pop_back();
    return kPathGroup;
  }
  return kPathLeaf;
}

// Walks the child list, not the index, and accepts only group-typed children. ORing kGroupBit into
// both words compares just the 31-bit name hash; length and bytes settle collisions.
Node *FindChildByName(Node *parent, const char *name, std::size_t len) {
  if (!parent) return nullptr;
  std::uint32_t want = NameHash(name, len) | kGroupBit;
  for (Node *c = parent->first_child; c; c = c->next_sibling) {
    if ((c->hash_word | kGroupBit) == want && c->IsGroup() && c->name.size() == len &&
        std::memcmp(c->name.data(), name, len) == 0)
      return c;
  }
  return nullptr;
}

namespace {

// Splits at the last '/', double-byte aware (a trail byte may be 0x2F only in theory; the
// walk keeps lead/trail pairs together).
std::size_t LastSlash(const char *path, std::size_t len) {
  std::size_t last = std::string::npos;
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsSjisLead(c) && i + 1 < len) {
      ++i;
      continue;
    }
    // The last '/' wins: "a/b/c" gives 3; no slash gives npos.
    if (c == '/') last = i;
  }
  return last;
}

// Walks every component before `end` with FindChildByName. On a missing component stores its
// name in *missing (when given) and returns null.
Node *WalkParents(Node *start, const char *path, std::size_t end, std::string *missing) {
  // `end` is the last slash; each component descends through FindChildByName, so every parent must
  // be a group, and "a//b" looks for a group with an empty name.
  Node *cur = start;
  std::size_t i = 0;
  while (i < end) {
    std::size_t j = i;
    while (j < end && path[j] != '/') {
      if (IsSjisLead(static_cast<unsigned char>(path[j])) && j + 1 < end) ++j;
      ++j;
    }
    Node *next = FindChildByName(cur, path + i, j - i);
    if (!next) {
      if (missing) missing->assign(path + i, j - i);
      return nullptr;
    }
    cur = next;
    i = j + 1;
  }
  return cur;
}

// Bucket b, chosen by the word's top byte, spans bucket_starts[b] for bucket_counts[b] sorted
// words. Among equal words it returns the slot of `node`, or the first when `node` is null; -1
// when absent or unindexed.
int IndexLookup(const Node *parent, std::uint32_t word, const Node *node) {
  if (!parent->index) return -1;
  const NodeIndex &ix = *parent->index;
  unsigned b = word >> 24;
  int lo = ix.bucket_starts[b], hi = lo + ix.bucket_counts[b];
  const std::uint32_t *first = std::lower_bound(ix.hashes + lo, ix.hashes + hi, word);
  for (int k = static_cast<int>(first - ix.hashes); k < hi && ix.hashes[k] == word; ++k) {
    if (!node || ix.nodes[k] == node) return k;
  }
  return -1;
}

} // namespace

Node *FindNode(Node *start, const std::string &path, int mode) {
  if (!start) return nullptr;
  const char *p = path.c_str();
  std::size_t len = path.size();
  std::size_t slash = LastSlash(p, len);
  Node *parent = start;
  const char *last = p;
  std::size_t last_len = len;
  if (slash != std::string::npos) {
    parent = WalkParents(start, p, slash, nullptr);
    if (!parent) return nullptr;
    last = p + slash + 1;
    last_len = len - slash - 1;
  }
  std::uint32_t hash = NameHash(last, last_len);
  // The probe word has bit 31 clear, so only leaf entries match; groups fall in buckets 128 to
  // 255. Hash 0x12345678 searches bucket 0x12 only.
  if (mode == 0) {
    if (!parent->index) return nullptr;
    const NodeIndex &ix = *parent->index;
    unsigned b = hash >> 24;
    int lo = ix.bucket_starts[b], hi = lo + ix.bucket_counts[b];
    const std::uint32_t *first = std::lower_bound(ix.hashes + lo, ix.hashes + hi, hash);
    for (int k = static_cast<int>(first - ix.hashes); k < hi && ix.hashes[k] == hash; ++k) {
      Node *c = ix.nodes[k];
      if (c->name.size() == last_len && std::memcmp(c->name.data(), last, last_len) == 0) return c;
    }
    return nullptr;
  }
  // Modes 1 and 2 return the first match in order_key order, masking the group bit; mode 1 skips
  // leaves.
  for (Node *c = parent->first_child; c; c = c->next_sibling) {
    if ((c->hash_word & ~kGroupBit) != hash) continue;
    if (mode == 1 && !c->IsGroup()) continue;
    if (c->name.size() == last_len && std::memcmp(c->name.data(), last, last_len) == 0) return c;
  }
  return nullptr;
}

Node *FindChildAt(Node *parent, int k) {
  // k counts from 1; a k past the last child gives null.
  if (!parent || k < 1) return nullptr;
  Node *c = parent->first_child;
  for (int i = 1; c && i < k; ++i)
    c = c->next_sibling;
  return c;
}

// The node goes before the first sibling with a larger key, so equal keys keep insertion order:
// keys 1, 5, 9 plus a new 5 give 1, 5, new 5, 9. The node must be out of any list; the index is
// untouched.
void InsertChild(Node *parent, Node *node, std::int64_t key) {
  node->parent = parent;
  node->order_key = key;
  Node *after = parent->first_child;
  while (after && after->order_key <= key)
    after = after->next_sibling;
  if (after) {
    node->next_sibling = after;
    node->prev_sibling = after->prev_sibling;
    if (after->prev_sibling)
      after->prev_sibling->next_sibling = node;
    else
      parent->first_child = node;
    after->prev_sibling = node;
  } else {
    node->prev_sibling = parent->last_child;
    node->next_sibling = nullptr;
    if (parent->last_child)
      parent->last_child->next_sibling = node;
    else
      parent->first_child = node;
    parent->last_child = node;
  }
  ++parent->child_count;
}

// Requires the node to be in parent's list; leaves node->parent and the index as they are.
void UnlinkChild(Node *parent, Node *node) {
  if (node->prev_sibling)
    node->prev_sibling->next_sibling = node->next_sibling;
  else
    parent->first_child = node->next_sibling;
  if (node->next_sibling)
    node->next_sibling->prev_sibling = node->prev_sibling;
  else
    parent->last_child = node->prev_sibling;
  node->prev_sibling = node->next_sibling = nullptr;
  --parent->child_count;
}

// Unlinking then reinserting keeps the list sorted; the index needs no change, being keyed by
// hash.
void Reorder(Node *node, std::int64_t key) {
  Node *parent = node->parent;
  if (!parent) {
    node->order_key = key;
    return;
  }
  UnlinkChild(parent, node);
  InsertChild(parent, node, key);
}

Node *CreateNode(Node *parent, const char *path, bool group, std::int64_t key) {
  if (!path) {
    ReportErrorPlainNoLocation(err::kNoPath, 1);
    return nullptr;
  }
  std::size_t len = std::strlen(path);
  std::size_t slash = LastSlash(path, len);
  if (slash != std::string::npos) {
    std::string missing;
    // Every earlier component must exist as a group; the first missing one is reported by name. No
    // same-name check follows, so a duplicate name is added beside the old one.
    parent = WalkParents(parent, path, slash, &missing);
    if (!parent) {
      ReportError(err::kFileMissing, 1, missing.c_str());
      return nullptr;
    }
  }
  const char *name = slash == std::string::npos ? path : path + slash + 1;
  std::size_t name_len = len - (name - path);
  // Checked before allocating, so the kNodeIndexCapacity-sized arrays are never overrun.
  if (parent->child_count >= kNodeIndexCapacity || parent->index_count >= kNodeIndexCapacity) {
    ReportError(err::kTooManyChildren, 1, path);
    return nullptr;
  }
  Node *node = new (std::nothrow) Node();
  if (!node) {
    ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
    return nullptr;
  }
  node->name.assign(name, name_len);
  node->has_name = true;
  node->hash_word = (group ? kGroupBit : 0u) | NameHash(name, name_len);
  node->type = group ? 1 : 0;
  // The index is made on a parent's first child.
  if (!parent->index) {
    parent->index.reset(new (std::nothrow) NodeIndex());
    if (!parent->index) {
      delete node;
      ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
      return nullptr;
    }
    std::memset(parent->index.get(), 0, sizeof(NodeIndex));
    parent->index_count = 0;
  }
  NodeIndex &ix = *parent->index;
  std::uint32_t word = node->hash_word;
  // The word goes at its lower_bound slot, ahead of equal words; each later bucket start, up to
  // bucket_starts[256] (the total count), rises by one and the entries from pos shift up. Bucket
  // 0x12 at start 3 with 2 entries takes pos 3 to 5.
  unsigned b = word >> 24;
  int lo = ix.bucket_starts[b], hi = lo + ix.bucket_counts[b];
  int pos = static_cast<int>(std::lower_bound(ix.hashes + lo, ix.hashes + hi, word) - ix.hashes);
  for (unsigned t = b + 1; t <= 256; ++t)
    ++ix.bucket_starts[t];
  ++ix.bucket_counts[b];
  std::memmove(ix.hashes + pos + 1, ix.hashes + pos,
               sizeof(std::uint32_t) * static_cast<std::size_t>(parent->index_count - pos));
  std::memmove(ix.nodes + pos + 1, ix.nodes + pos,
               sizeof(Node *) * static_cast<std::size_t>(parent->index_count - pos));
  ix.hashes[pos] = word;
  ix.nodes[pos] = node;
  ++parent->index_count;
  InsertChild(parent, node, key);
  return node;
}

void DetachNode(Node *node, NodeTree *tree) {
  Node *parent = node->parent;
  if (!parent) return;
  // Only the entry pointing at this exact node is removed, so a same-named sibling stays indexed;
  // later starts drop by one and the freed last slot is cleared.
  int k = IndexLookup(parent, node->hash_word, node);
  if (k >= 0) {
    NodeIndex &ix = *parent->index;
    unsigned b = node->hash_word >> 24;
    for (unsigned t = b + 1; t <= 256; ++t)
      --ix.bucket_starts[t];
    --ix.bucket_counts[b];
    std::memmove(ix.hashes + k, ix.hashes + k + 1,
                 sizeof(std::uint32_t) * static_cast<std::size_t>(parent->index_count - k - 1));
    std::memmove(ix.nodes + k, ix.nodes + k + 1,
                 sizeof(Node *) * static_cast<std::size_t>(parent->index_count - k - 1));
    --parent->index_count;
    ix.hashes[parent->index_count] = 0;
    ix.nodes[parent->index_count] = nullptr;
  }
  // Only unlink when the node is really in the list (a second detach must not corrupt it).
  bool linked = false;
  for (Node *c = parent->first_child; c; c = c->next_sibling) {
    if (c == node) {
      linked = true;
      break;
    }
  }
  // Only a linked node goes to tree->detached; with no tree the caller keeps it. It keeps its
  // parent pointer and subtree.
  if (linked) {
    UnlinkChild(parent, node);
    if (tree) tree->detached.emplace_back(node);
  }
}

void DestroyNode(Node *node) {
  if (!node) return;
  // A node with a parent but no longer in the list was detached earlier and is not deleted here; a
  // parentless node is deleted with its subtree.
  if (node->parent) {
    Node *parent = node->parent;
    bool linked = false;
    for (Node *c = parent->first_child; c; c = c->next_sibling)
      linked |= (c == node);
    if (linked) {
      DetachNode(node, nullptr);
      delete node;
    }
    return;
  }
  delete node;
}

void PurgeDetached(NodeTree *tree) {
  // Clearing the vector deletes each detached node with its subtree.
  tree->detached.clear();
}

void InitTree(NodeTree *tree, const char *base_name, std::int64_t key,
              std::unique_ptr<NodePayload> root_payload) {
  tree->root = std::make_unique<Node>();
  tree->root->type = 1;
  tree->root->payload = std::move(root_payload);
  tree->detached.clear();
  // snprintf cuts a longer base name to 255 bytes.
  std::snprintf(tree->base_name, sizeof tree->base_name, "%s", base_name);
  // The base name may be empty (the task tree): create it directly, not through a path.
  Node *base = new Node();
  base->name = base_name;
  base->has_name = true;
  base->type = 1;
  base->hash_word = kGroupBit | NameHash(base_name, std::strlen(base_name));
  tree->root->index.reset(new NodeIndex());
  std::memset(tree->root->index.get(), 0, sizeof(NodeIndex));
  NodeIndex &ix = *tree->root->index;
  // The index is empty, so the base takes slot 0 and only its bucket count and the later starts
  // change.
  unsigned b = base->hash_word >> 24;
  for (unsigned t = b + 1; t <= 256; ++t)
    ++ix.bucket_starts[t];
  ++ix.bucket_counts[b];
  ix.hashes[0] = base->hash_word;
  ix.nodes[0] = base;
  tree->root->index_count = 1;
  InsertChild(tree->root.get(), base, key);
  tree->base = base;
}

} // namespace zn
