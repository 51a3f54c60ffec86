// The layer and image commands: LAYER, LAYEROP, LAYERDEL, LAYERINFO and the cell commands,
// with the naming and marking helpers they share (docs/layers.md describes what scripts see).
//
// Sections: handlers | layer names | record extension | marking.
#pragma once
#include "script/handler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zn {

struct Engine;
struct Layer;
struct Node;

// -- handlers (registered in app/command_table.cpp) ----------------------------------------

Step CmdLayer();     // 1 LAYER
Step CmdLayerOp();   // 2 LAYEROP
Step CmdLayerDel();  // 3 LAYERDEL
Step CmdLayerInfo(); // 4 LAYERINFO
Step CmdCellImage(); // 96 CELLIMAGE
Step CmdCellFree();  // 97 CELLFREE
Step CmdCellInfo();  // 98 CELLINFO

constexpr int kLayerCode = 1;
constexpr int kLayerOpCode = 2;
constexpr int kLayerDelCode = 3;
constexpr int kLayerInfoCode = 4;
constexpr int kCellImageCode = 96;
constexpr int kCellFreeCode = 97;
constexpr int kCellInfoCode = 98;

// -- layer names ------------------------------------------------------------------------------

// A layer named by a path argument and an optional number argument, resolved and looked up.
struct LayerTarget {
  std::string name;     // the path as the script wrote it, with ".number" appended for leaves
  std::string resolved; // below the layer root ("W0/bg.1")
  bool group = false;   // the name ended with "/"
  bool has_number = false;
  std::int64_t number = 0;
  Node *node = nullptr; // null when no such layer exists
  Layer *layer = nullptr;
};

// Resolves the layer named by the arguments `path_id` and `number_id` of the current
// instruction. A number is appended to leaf names only; for a group it is the order key.
// 0, or -1 after the path was refused (reported).
int ResolveLayerArgs(Engine &e, int path_id, int number_id, LayerTarget *out);
// Looks up a layer by a plain path (no number), leaf or group by its trailing "/". Null when
// the path is refused or names nothing.
Node *FindLayerByPath(Engine &e, const std::string &path);

// -- record extension -------------------------------------------------------------------------

// Values of the GPU renderer that the record has no field for, and the layer's cell file. They
// live in the record's attached block (freed with the record): this header, then the cell
// file's bytes, unscrambled.
struct LayerExtension {
  std::int64_t placement[3] = {}; // LAYER 37..39
  std::uint8_t gpu_byte = 0;      // LAYER 42
  std::uint8_t gpu_flag = 0;      // LAYER 45
  std::uint8_t texture_flag = 0;  // LAYER 24 (upload flag + 1)
  std::uint8_t capture = 0;       // LAYER 26
  std::uint64_t cell_bytes = 0;   // length of the cell file after this header; 0 = none
};

// The record's extension, created (zeroed) on first use; null only when allocation fails.
LayerExtension *LayerExtensionOf(Layer *layer, bool create);
// Attaches `size` cell-file bytes (replacing any earlier ones); false when out of memory.
bool AttachCellBytes(Layer *layer, const std::uint8_t *bytes, std::size_t size);
// Drops the cell file (the other extension values stay).
void ReleaseCellBytes(Layer *layer);
// The attached cell file's bytes (null when none).
const std::uint8_t *CellBytes(Layer *layer, std::size_t *size);

// -- marking ----------------------------------------------------------------------------------

// Marks a layer's whole area in its ancestors: a leaf directly, a group with a buffer through
// its pending area (set to the whole group first), a group without a buffer through its leaves.
void MarkLayerChanged(Engine &e, Node *node);

} // namespace zn
