// Layer records: creation and sharing, pixel buffers, dirty areas, release, the saved form.
#include "graphics/layer.h"

#include "engine/engine.h"
#include "graphics/pixel_kernels.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zn {
namespace {

// "ＣＧサイズが大きすぎます。X=%d, Y=%d" in Shift-JIS.
const char kImageTooLarge[] =
    "\x82\x62\x82\x66\x83\x54\x83\x43\x83\x59\x82\xaa\x91\xe5\x82\xab\x82\xb7\x82\xac\x82\xdc"
    "\x82\xb7\x81\x42X=%d, Y=%d";

// Saturating add: on overflow the result pins to the end that b points to, so AddSat(INT64_MAX, 5)
// gives INT64_MAX and a moved rectangle never wraps to the other side of the plane.
std::int64_t AddSat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Shifts the corners by the same offset and saturates each coordinate separately. This turns a
// child-relative rectangle into its parent's coordinates.
void Translate(Rect64 &r, std::int64_t dx, std::int64_t dy) {
  r.x0 = AddSat(r.x0, dx);
  r.x1 = AddSat(r.x1, dx);
  r.y0 = AddSat(r.y0, dy);
  r.y1 = AddSat(r.y1, dy);
}

// A null node also counts as the root, so upward walks stop both at the layer root and at a node
// with no parent.
bool IsLayerRoot(const Engine &e, const Node *n) {
  return !n || n == e.layer_tree.root.get();
}

// Marks every visible, drawable non-GPU leaf below `n` in `group` (the Direct3D case).
void MarkLeavesIn(Node *group, Node *n) {
  // Children without a record are skipped. Group children are descended into rather than marked,
  // so only leaves add areas.
  for (Node *c = n->first_child; c; c = c->next_sibling) {
    Layer *l = LayerOf(c);
    if (!l) continue;
    if (c->IsGroup()) {
      MarkLeavesIn(group, c);
      continue;
    }
    bool hidden =
        !l->visible || l->opacity <= 0 || (!l->mask_path.empty() && l->mask_position == 0);
    if (hidden || l->gpu_kind != 0) continue;
    // These are the leaf's inclusive corners. A 10 x 4 layer at (5, 2) gives (5, 2)-(14, 5).
    Rect64 r{l->x, l->y, AddSat(l->x, l->width - 1), AddSat(l->y, l->height - 1)};
    MarkDirty(group, r);
  }
}

// Copies the raw bytes of `value`, so the field width follows T exactly: an int16 writes 2 bytes
// and an int64 writes 8.
template <typename T> void Put(std::uint8_t *out, std::size_t offset, T value) {
  // Little-endian hosts only (x86-64); the saved form is little-endian.
  std::memcpy(out + offset, &value, sizeof value);
}

} // namespace

Layer::~Layer() {
  // toned_pixels may be the same block as source_pixels. It is freed separately only when
  // distinct, so one block is never freed twice.
  if (toned_pixels != source_pixels) std::free(toned_pixels);
  std::free(source_pixels);
  std::free(attached_data);
}

LayerPayload::~LayerPayload() {
  // Each payload holds one counted reference. The payload that drops the count to zero deletes the
  // record, and a count already at 0 is left alone.
  if (layer && layer->ref_count > 0 && --layer->ref_count == 0) delete layer;
}

Layer *LayerOf(const Node *node) {
  if (!node || !node->payload) return nullptr;
  // Nodes may carry other payload kinds. For those the cast yields null, so callers get null
  // rather than a misread record.
  auto *p = dynamic_cast<LayerPayload *>(node->payload.get());
  return p ? p->layer : nullptr;
}

Layer *CreateLayerRecord(Node *node) {
  Layer *l = new (std::nothrow) Layer();
  // Either nothrow allocation may fail. Then the record is deleted (deleting null does nothing),
  // out-of-memory is reported, and the node keeps its previous payload.
  LayerPayload *p = l ? new (std::nothrow) LayerPayload(l) : nullptr;
  if (!p) {
    delete l;
    ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
    return nullptr;
  }
  l->use_alpha = 0;
  l->ref_count = 1;
  // reset gives the node ownership of the new payload and destroys the old one.
  node->payload.reset(p);
  return l;
}

void ShareLayerRecord(Node *node, Layer *record) {
  LayerPayload *p = new (std::nothrow) LayerPayload(record);
  if (!p) {
    ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
    return;
  }
  // The count rises only after the payload exists, so a failed allocation leaves it unchanged.
  ++record->ref_count;
  node->payload.reset(p);
}

std::size_t LayerBufferBytes(int width, int height) {
  // Computed in size_t so large sizes do not overflow int. The result is one spare row plus 4
  // bytes: 100 x 50 gives 4*100*51+4 = 20404 bytes.
  return 4 * static_cast<std::size_t>(width) * (static_cast<std::size_t>(height) + 1) + 4;
}

std::uint8_t *AllocateLayerPixels(std::uint8_t *old, int width, int height,
                                  const char *image_name) {
  // The width is checked before the sign, so an oversize width also shows the size message.
  if (width > kMaxLayerWidth) {
    ShowMessage("", kImageTooLarge, width, height);
    ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
    return nullptr;
  }
  if (width < 0 || height < 0) {
    // A negative size has no buffer; refused like an allocation that cannot succeed.
    ReportErrorPlainNoLocation(image_name ? err::kOutOfMemory : err::kFileReadMemory, 1);
    return nullptr;
  }
  std::size_t bytes = LayerBufferBytes(width, height);
  // When realloc fails, `old` is still valid and still the caller's. When it succeeds, only `p`
  // may be used.
  auto *p = static_cast<std::uint8_t *>(std::realloc(old, bytes));
  if (!p) {
    ReportErrorPlainNoLocation(image_name ? err::kOutOfMemory : err::kFileReadMemory, 1);
    return nullptr;
  }
  const Engine *e = CurrentEngine();
  // With no current engine, the SSE2 kernel column is used, so buffers can be allocated before an
  // engine exists.
  const PixelKernels &k = e ? Kernels(*e) : KernelColumnTable(KernelColumn::kSse2);
  // Only the width x height image bytes are cleared. The spare row and tail are not touched here.
  k.zero_fill(p, 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  return p;
}

Layer *CreateGroupLayer(Engine &e, const std::string &path, int width, int height,
                        std::int64_t key) {
  Node *node = CreateNode(e.layer_tree.root.get(), path.c_str(), true, key);
  if (!node) return nullptr;
  Layer *l = CreateLayerRecord(node);
  if (!l) return nullptr;
  l->width = l->image_width = width;
  l->height = l->image_height = height;
  // A zero width or height leaves the record without a buffer; its pending rectangle is then
  // empty.
  if (width > 0 && height > 0) {
    std::uint8_t *buf = AllocateLayerPixels(nullptr, width, height);
    if (!buf) {
      // After a refused size the record stays on the node as a 1 x 1 layer with no pixels.
      l->width = l->image_width = l->height = l->image_height = 1;
      return nullptr;
    }
    l->source_pixels = l->pixels = buf;
  } else if (width > kMaxLayerWidth || width < 0 || height < 0) {
    ShowMessage("", kImageTooLarge, width, height);
    ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
    l->width = l->image_width = l->height = l->image_height = 1;
    return nullptr;
  }
  l->pending = 1;
  l->whole_area = 1;
  // Inclusive bounds, so a 640 x 480 group is pending over (0, 0)-(639, 479). This must be set
  // before MarkGroupDirty, which starts from pending_rect.
  l->pending_rect = Rect64{0, 0, width - 1, height - 1};
  MarkGroupDirty(e, node);
  return l;
}

int ResetLayerToEmpty(Engine &e, Layer *record) {
  record->use_alpha = 0;
  // Shrinks the current source buffer in place. On failure the record is left as it was.
  std::uint8_t *buf = AllocateLayerPixels(record->source_pixels, 1, 1);
  if (!buf) return -1;
  // The toned copy is freed only after the new buffer exists, and is always dropped because it
  // described the old image.
  if (record->toned_pixels != record->source_pixels) std::free(record->toned_pixels);
  record->toned_pixels = nullptr;
  record->source_pixels = record->pixels = buf;
  record->width = record->height = record->image_width = record->image_height = 1;
  record->tone_stamp = 0;
  // The cleared pixel has alpha 0, so this gives it the neutral grey colour.
  NeutraliseTransparent(record);
  // The time this took must not count as a late frame.
  if (e.platform) e.frame.last_frame_time = e.platform->Now();
  return 0;
}

void ReplaceLayerPixels(Layer *record, std::uint8_t *buffer, int width, int height) {
  if (record->toned_pixels != record->source_pixels) std::free(record->toned_pixels);
  // This guard lets a caller pass the record's own source buffer back in without it being freed.
  if (record->source_pixels != buffer) std::free(record->source_pixels);
  record->toned_pixels = nullptr;
  record->source_pixels = record->pixels = buffer;
  record->tone_stamp = 0;
  record->width = record->image_width = width;
  record->height = record->image_height = height;
}

void NeutraliseTransparent(Layer *record) {
  std::uint8_t *p = record->source_pixels;
  if (!p || record->width <= 0 || record->height <= 0) return;
  std::size_t count =
      static_cast<std::size_t>(record->width) * static_cast<std::size_t>(record->height);
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    // Fully transparent pixels get grey 128 colour channels and keep alpha 0. All other pixels are
    // unchanged.
    if (p[3] == 0) p[0] = p[1] = p[2] = 128;
  }
}

int MarkDirty(Node *group, Rect64 &r) {
  Layer *g = LayerOf(group);
  if (!g) return -1;
  // A group with a zero dimension has no buffer to clip against, so `r` is used unclipped.
  if (g->width != 0 && g->height != 0) {
    // In a 100 x 100 group, (120, 0)-(130, 5) misses entirely. (-10, 5)-(40, 200) is clipped to
    // (0, 5)-(40, 99), and the caller sees the clipped rectangle.
    if (r.x0 >= g->width || r.y0 >= g->height || r.x1 < 0 || r.y1 < 0) {
      r = kMissedRect;
      return -1;
    }
    r.x0 = std::max<std::int64_t>(r.x0, 0);
    r.y0 = std::max<std::int64_t>(r.y0, 0);
    r.x1 = std::min<std::int64_t>(r.x1, g->width - 1);
    r.y1 = std::min<std::int64_t>(r.y1, g->height - 1);
  }
  g->needs_present = 1;
  // The first mark since the last reset replaces the stale rectangle. Later marks grow the
  // bounding box: (0,0)-(9,9) then (20,5)-(29,14) gives (0,0)-(29,14) with mark_count 2.
  if (!g->pending) {
    g->pending_rect = r;
    g->pending = 1;
    g->mark_count = 1;
  } else {
    Rect64 &p = g->pending_rect;
    p.x0 = std::min(p.x0, r.x0);
    p.y0 = std::min(p.y0, r.y0);
    p.x1 = std::max(p.x1, r.x1);
    p.y1 = std::max(p.y1, r.y1);
    ++g->mark_count;
  }
  return 0;
}

void MarkLayerDirty(Engine &e, Node *node) {
  Layer *l = LayerOf(node);
  if (!l) return;
  // Computed in 64 bits, so a zero width gives x1 = -1 and an empty rectangle.
  Rect64 r{0, 0, static_cast<std::int64_t>(l->width) - 1, static_cast<std::int64_t>(l->height) - 1};
  // At each level, `r` is shifted by cur's offset into the parent's coordinates and then marked in
  // the parent. The walk stops when the parent is the root, so the root is never marked.
  for (Node *cur = node; cur && !IsLayerRoot(e, cur->parent); cur = cur->parent) {
    if (Layer *cl = LayerOf(cur)) Translate(r, cl->x, cl->y);
    MarkDirty(cur->parent, r);
  }
}

void MarkGroupDirty(Engine &e, Node *node) {
  Layer *l = LayerOf(node);
  if (!l) return;
  // With Direct3D active, the non-GPU leaves inside the group are also marked in the group itself.
  if (e.graphics.direct3d_active) MarkLeavesIn(node, node);
  Rect64 r = l->pending_rect;
  // Unlike MarkLayerDirty, this marks cur in its own coordinates first and then shifts for the
  // next level. Because MarkDirty clips `r` in place, the clipped rectangle is what travels
  // upward.
  for (Node *cur = node; cur && !IsLayerRoot(e, cur); cur = cur->parent) {
    MarkDirty(cur, r);
    if (Layer *cl = LayerOf(cur)) Translate(r, cl->x, cl->y);
  }
}

void EndOfFrameReset(Layer *record) {
  // The frame's mark count is kept in prev_mark_count before it is cleared.
  record->prev_mark_count = record->mark_count;
  record->mark_count = 0;
  record->needs_present = 0;
  record->pending = 0;
  record->present_rect = kEmptyPresentRect;
}

void ReleaseLayerNode(Engine &e, Node *node) {
  if (!node) return;
  Layer *l = LayerOf(node);
  // Windows are searched only when the layer is flagged as displayed. Their layer_set pointers are
  // cleared before the node leaves the tree.
  if (l && l->displayed) {
    l->displayed = 0;
    for (WindowRecord &w : e.display.windows) {
      if (w.layer_set == node) w.layer_set = nullptr;
    }
  }
  DetachNode(node, &e.layer_tree);
  // Dropping the payload releases this node's reference; the last one frees the record.
  node->payload.reset();
}

void WriteLayerRecord(const Layer &l, std::uint8_t out[kLayerRecordBytes]) {
  // Zeroing first leaves padding and unwritten members (pointers, strings, textures) as 0.
  std::memset(out, 0, kLayerRecordBytes);
  Put(out, 0, l.displayed);
  Put(out, 4, l.prev_mark_count);
  Put(out, 8, l.mark_count);
  // The present and pending rectangles take 32 bytes each, at offsets 16 and 48.
  const Rect64 *rects[2] = {&l.present_rect, &l.pending_rect};
  for (int k = 0; k < 2; ++k) {
    Put(out, 16 + 32 * k, rects[k]->x0);
    Put(out, 24 + 32 * k, rects[k]->y0);
    Put(out, 32 + 32 * k, rects[k]->x1);
    Put(out, 40 + 32 * k, rects[k]->y1);
  }
  Put(out, 80, l.pending);
  Put(out, 81, l.whole_area);
  Put(out, 82, l.needs_present);
  Put(out, 88, l.ref_count);
  Put(out, 96, l.tag1);
  Put(out, 104, l.tag2);
  Put(out, 112, l.x);
  Put(out, 120, l.y);
  Put(out, 128, l.saturation);
  Put(out, 132, l.tone);
  Put(out, kLayerRecordWidthOffset, l.width);
  Put(out, kLayerRecordHeightOffset, l.height);
  Put(out, 144, l.opacity);
  Put(out, 146, l.mask_position);
  Put(out, 148, l.mask_softness);
  Put(out, 150, l.use_alpha);
  Put(out, 151, l.blend_mode);
  Put(out, 152, l.visible);
  Put(out, 168, l.tone_stamp);
  Put(out, 176, l.image_width);
  Put(out, 180, l.image_height);
  Put(out, 184, l.gpu_kind);
  Put(out, 192, l.zoom_x);
  Put(out, 200, l.zoom_y);
  Put(out, 208, l.fine_x);
  Put(out, 216, l.fine_y);
  Put(out, 224, l.rotation_center_x);
  Put(out, 232, l.rotation_center_y);
  Put(out, 240, l.angle_x);
  Put(out, 248, l.angle_y);
  Put(out, 256, l.angle_z);
  Put(out, 264, l.crossfade_amount);
  Put(out, 272, l.tone2_a);
  Put(out, 276, l.tone2_b);
  Put(out, 280, l.emote_offset_x);
  Put(out, 288, l.emote_offset_y);
}

bool ReadLayerRecordSize(const std::uint8_t *data, std::size_t size, std::int32_t *width,
                         std::int32_t *height) {
  // Any size other than the exact record size is refused, and width and height are left untouched.
  if (!data || size != kLayerRecordBytes) return false;
  // memcpy reads the 4-byte fields without assuming `data` is aligned.
  std::memcpy(width, data + kLayerRecordWidthOffset, 4);
  std::memcpy(height, data + kLayerRecordHeightOffset, 4);
  return true;
}

} // namespace zn
