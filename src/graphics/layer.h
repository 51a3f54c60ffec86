// Layer records: what every node of the layer tree carries (position, size, pixel buffer,
// drawing attributes, dirty areas), their creation, buffers and the dirty-area bookkeeping.
//
// Sections: Rect64 | Layer | payload and sharing | buffers | dirty areas | saved form.
#pragma once
#include "base/node_tree.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zn {

struct Engine;

// Inclusive pixel rectangle with 64-bit coordinates.
struct Rect64 {
  std::int64_t x0, y0, x1, y1;
  bool Empty() const { return x0 > x1 || y0 > y1; }
  bool operator==(const Rect64 &) const = default;
};

// The empty PresentRect.
constexpr Rect64 kEmptyPresentRect{999999999, 999999999, -999999999, -999999999};
// What MarkDirty leaves in a rectangle that missed the group entirely.
constexpr Rect64 kMissedRect{-999999999, -999999999, -999999999, -999999999};

constexpr int kMaxLayerWidth = 8192;
constexpr std::size_t kMaskPathCapacity = 261; // bytes, terminator included
constexpr std::uint32_t kNeutralTone = 0x808080;
constexpr int kNeutralSaturation = 128;

// The layer record. Pixel buffers are C-heap blocks owned by the record.
struct Layer {
  Layer() = default;
  Layer(const Layer &) = delete;
  Layer &operator=(const Layer &) = delete;
  ~Layer();

  std::uint8_t displayed = 0; // a window shows this layer as its layer set
  std::int32_t prev_mark_count = 0;
  std::int32_t mark_count = 0;
  Rect64 present_rect = kEmptyPresentRect;
  Rect64 pending_rect{0, 0, 0, 0};
  std::uint8_t pending = 0;
  std::uint8_t whole_area = 0;
  std::uint8_t needs_present = 0; // NeedsPresent: the presenter has something to copy
  std::string mask_path;          // MaskPath, at most 260 bytes; empty = no mask
  std::string crossfade_path;     // the GPU renderer's cross-fade partner path
  std::int64_t ref_count = 0;
  std::int64_t tag1 = 0, tag2 = 0;
  std::int64_t x = 0, y = 0;
  std::int32_t saturation = kNeutralSaturation;
  std::uint32_t tone = kNeutralTone;
  std::int32_t width = 1, height = 1;
  std::int16_t opacity = 256;
  std::int16_t mask_position = 256;
  std::int16_t mask_softness = 0;
  std::uint8_t use_alpha = 0;
  std::uint8_t blend_mode = 0;
  std::uint8_t visible = 1;
  std::uint8_t *pixels = nullptr;          // the buffer drawn: source_pixels or toned_pixels
  std::uint8_t *source_pixels = nullptr;   // the image, width x height BGRA
  std::uint8_t *toned_pixels = nullptr;    // tone and saturation applied, or null
  std::int64_t tone_stamp = 0;             // FrameCounter of the last toning
  std::uint32_t toned_tone = kNeutralTone; // values the toned copy was made with
  std::int32_t toned_saturation = kNeutralSaturation;
  std::int32_t image_width = 1, image_height = 1;
  // Fields of the GPU renderer and the animation plug-in (their meaning lives there).
  std::int32_t gpu_kind = 0;
  void *gpu_textures = nullptr;
  std::int64_t zoom_x = 10000, zoom_y = 10000;
  std::int64_t fine_x = 0, fine_y = 0;
  std::int64_t rotation_center_x = 0, rotation_center_y = 0;
  std::int64_t angle_x = 0, angle_y = 0, angle_z = 0;
  std::int64_t crossfade_amount = 0;
  std::uint32_t tone2_a = 0, tone2_b = 0;
  std::uintptr_t emote_player = 0;
  std::int64_t emote_offset_x = 0, emote_offset_y = 0;
  void *attached_data = nullptr; // C-heap data block of an attached object, freed with it
};

// -- payload and sharing ----------------------------------------------------------------------

// The layer tree's node payload: a counted reference to a record (alias layers share one).
struct LayerPayload : NodePayload {
  explicit LayerPayload(Layer *l) : layer(l) {}
  ~LayerPayload() override;
  Layer *layer;
};

// The record a node carries, or null.
Layer *LayerOf(const Node *node);
// New record with the defaults attached to `node` (RefCount 1). Null after error 100010.
Layer *CreateLayerRecord(Node *node);
// Attaches an existing record to `node` and counts the reference.
void ShareLayerRecord(Node *node, Layer *record);
// Creates the group node at `path` (resolved, below the layer root) with a cleared buffer of
// width x height, pending over its whole area, and marks it in its ancestors. Null on error.
Layer *CreateGroupLayer(Engine &e, const std::string &path, int width, int height,
                        std::int64_t key);
// Frees the record's resources and detaches `node` from the layer tree (see docs/graphics.md).
void ReleaseLayerNode(Engine &e, Node *node);

// -- buffers ----------------------------------------------------------------------------------

// Bytes of a pixel buffer for width x height: 4 * w * (h + 1) + 4.
std::size_t LayerBufferBytes(int width, int height);
// (Re)allocates `old` to the buffer size rule and clears the image part. Width above 8192: the
// size message and error 100010; allocation failure: 100010 with an image name, else 104030.
// Null on failure (`old` is then left as it was).
std::uint8_t *AllocateLayerPixels(std::uint8_t *old, int width, int height,
                                  const char *image_name = nullptr);
// Back to an empty 1 x 1 layer holding one transparent pixel.
int ResetLayerToEmpty(Engine &e, Layer *record);
// Installs `buffer` (buffer size rule, owned by the record from now on) as the image.
void ReplaceLayerPixels(Layer *record, std::uint8_t *buffer, int width, int height);
// Every pixel with alpha 0 becomes 0x00808080.
void NeutraliseTransparent(Layer *record);

// -- dirty areas ------------------------------------------------------------------------------

// Adds `r` (clipped to the group; changed in place) to the group's PendingRect. -1 when `r`
// misses the group entirely (r then becomes kMissedRect) or the node has no record.
int MarkDirty(Node *group, Rect64 &r);
// Marks the layer's whole area in every ancestor group up to the layer root.
void MarkLayerDirty(Engine &e, Node *node);
// Marks the node's own PendingRect in itself and its ancestors.
void MarkGroupDirty(Engine &e, Node *node);
// End-of-frame reset of one record.
void EndOfFrameReset(Layer *record);

// -- saved form -------------------------------------------------------------------------------

// The record's saved form: 1680 bytes, little-endian, fields at fixed offsets (see
// docs/graphics.md); pointers are stored as 0.
constexpr std::size_t kLayerRecordBytes = 1680;
constexpr std::size_t kLayerRecordWidthOffset = 136;
constexpr std::size_t kLayerRecordHeightOffset = 140;
void WriteLayerRecord(const Layer &layer, std::uint8_t out[kLayerRecordBytes]);
// Reads width and height back (the only fields a loaded record gives). False when `size` is
// not 1680.
bool ReadLayerRecordSize(const std::uint8_t *data, std::size_t size, std::int32_t *width,
                         std::int32_t *height);

} // namespace zn
