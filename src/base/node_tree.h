// Node trees: the engine's live objects (layers, tasks, sounds, menus) as named nodes with a
// per-parent sorted name index and an ordered child list. Scripts address nodes by paths.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

constexpr int kNodeIndexCapacity = 4096;
constexpr std::uint32_t kGroupBit = 0x80000000u;

struct Node;

// Owner of a node's payload; each tree's payload type derives from it so the node can free it.
struct NodePayload {
  virtual ~NodePayload() = default;
};

struct NodeIndex {
  std::uint32_t hashes[kNodeIndexCapacity];
  Node *nodes[kNodeIndexCapacity];
  std::uint16_t bucket_starts[257];
  std::uint16_t bucket_counts[257];
};

struct Node {
  Node *first_child = nullptr;
  Node *last_child = nullptr;
  Node *prev_sibling = nullptr;
  Node *next_sibling = nullptr;
  Node *parent = nullptr;      // kept after detaching
  std::string name;            // one path component; empty for roots
  bool has_name = false;       // roots have no name at all (distinct from the empty base name "")
  std::uint32_t hash_word = 0; // bits 0-30 name hash, bit 31 group
  std::unique_ptr<NodeIndex> index;
  std::int32_t index_count = 0;
  std::int32_t child_count = 0;
  std::int64_t order_key = 0;
  std::uint8_t type = 0; // 1 group, 0 leaf
  std::unique_ptr<NodePayload> payload;
  bool IsGroup() const { return type == 1; }
  // A node owns the children in its list; detached nodes are owned by their tree (below).
  ~Node();
};

// One of the four trees: a root, its base-name group and the nodes detached from it, which
// stay allocated (callers may still hold them) until the tree is destroyed or they are purged.
struct NodeTree {
  std::unique_ptr<Node> root;
  Node *base = nullptr;
  char base_name[256] = {};
  std::vector<std::unique_ptr<Node>> detached;
};

// Result codes of ResolvePath.
constexpr int kPathError = -1;
constexpr int kPathLeaf = 0;
constexpr int kPathGroup = 1;

// Resolves `path` against `base` into `out` (see the docs for the rules). Reports 100242 on a
// space inside a component unless `allow_spaces`.
int ResolvePath(std::string *out, const std::string &path, const std::string &base,
                bool allow_spaces);

Node *FindChildByName(Node *parent, const char *name, std::size_t len);
// mode 0: leaf through the name index; 1: group through the child list; 2: any child.
Node *FindNode(Node *start, const std::string &path, int mode);
Node *FindChildAt(Node *parent, int k);
// Creates a node under `parent` at `path` (earlier components must exist). Null on error
// (already reported). A parent that already has 4096 children refuses a further one with error
// 100250 (fatal), naming the path.
Node *CreateNode(Node *parent, const char *path, bool group, std::int64_t key);
void InsertChild(Node *parent, Node *node, std::int64_t key);
void UnlinkChild(Node *parent, Node *node);
void Reorder(Node *node, std::int64_t key);
// Removes the node from its parent's index and child list. The node stays allocated, owned by
// `tree`'s detached list (when given), so pointers held elsewhere stay valid.
void DetachNode(Node *node, NodeTree *tree = nullptr);
// Detaches and frees a node and its whole subtree now (no one may hold a pointer into it).
void DestroyNode(Node *node);
// Frees detached nodes that no one can reach any more (called at safe points, e.g. frame end).
void PurgeDetached(NodeTree *tree);

// Creates a bare root with one group child named `base_name` at `key`.
void InitTree(NodeTree *tree, const char *base_name, std::int64_t key,
              std::unique_ptr<NodePayload> root_payload);

} // namespace zn
