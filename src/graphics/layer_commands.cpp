// LAYER and LAYERDEL, and the helpers every layer command shares: naming a layer from its
// path and number arguments, the record extension block, and marking a changed layer.
#include "graphics/layer_commands.h"

#include "base/error_report.h"
#include "base/node_tree.h"
#include "engine/engine.h"
#include "graphics/compositor.h"
#include "graphics/image_load.h"
#include "graphics/layer.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace zn {
namespace {
constexpr const char *kMaskSizeMismatch =
    "\x83\x8C\x83\x43\x83\x84\x89\xE6\x91\x9C\x82\xC6\x83\x7D\x83\x58\x83\x4E\x83\x8C\x83\x43"
    "\x83\x84\x89\xE6\x91\x9C\x82\xCC\x83\x54\x83\x43\x83\x59\x82\xAA\x88\xD9\x82\xC8\x82\xE8"
    "\x82\xDC\x82\xB7\x81\x42"; // レイヤ画像とマスクレイヤ画像のサイズが異なります。

int Op(int id) {
  return Arg(id)->assign_op;
}

// Leaves below `node` (or the node itself) marked one by one: what a group without a buffer
// of its own covers on the screen.
void MarkLeaves(Engine &e, Node *node) {
  if (!node->IsGroup()) {
    MarkLayerDirty(e, node);
    return;
  }
  for (Node *c = node->first_child; c; c = c->next_sibling)
    MarkLeaves(e, c);
}

// Copies up to 260 bytes of `text` without cutting a double-byte character.
std::string PathField(const std::string &text) {
  std::size_t n = 0;
  while (n < text.size()) {
    std::size_t step = IsSjisLead(static_cast<unsigned char>(text[n])) ? 2 : 1;
    if (n + step > kMaskPathCapacity - 1) break;
    n += step;
  }
  return text.substr(0, std::min(n, text.size()));
}

std::int16_t ClampShort(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Step 4 of LAYER: the blue channel of another layer becomes this layer's alpha channel.
int MaskToAlpha(Engine &e, Layer *l, const char *path) {
  Node *src_node = FindLayerByPath(e, path);
  Layer *src = LayerOf(src_node);
  if (!src || !src->source_pixels || !l->source_pixels) return 0;
  if (src->width != l->width || src->height != l->height) {
    ShowMessageText("", kMaskSizeMismatch);
    StopAfterError(e);
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(l->width) * static_cast<std::size_t>(l->height);
  for (std::size_t i = 0; i < n; ++i)
    l->source_pixels[4 * i + 3] = src->source_pixels[4 * i];
  l->use_alpha = 1;
  return 0;
}

// Step 7 of LAYER: a group's buffer gets a new size and is flattened again.
int ResizeGroup(Engine &e, Node *node, Layer *l) {
  const std::int64_t w = Given(arg::layer::kWidth) ? ArgInt(arg::layer::kWidth, 0) : l->width;
  const std::int64_t h = Given(arg::layer::kHeight) ? ArgInt(arg::layer::kHeight, 0) : l->height;
  if (w < 0 || h < 0 || h > (std::int64_t{1} << 24))
    return ReportError(err::kRange, 1, CommandName(cmd::kLayer),
                       ArgumentName(cmd::kLayer, w < 0 ? 9 : 10), w < 0 ? w : h, 0,
                       w < 0 ? kMaxLayerWidth : (std::int64_t{1} << 24));
  if (w == 0 || h == 0) {
    // Without a buffer of its own the group's children draw straight into its parent.
    l->width = l->image_width = static_cast<std::int32_t>(w);
    l->height = l->image_height = static_cast<std::int32_t>(h);
    return 0;
  }
  // The sizes change only with the buffer: a refused size leaves the group as it was.
  std::uint8_t *buf = AllocateLayerPixels(
      nullptr, static_cast<int>(std::min<std::int64_t>(w, 1 << 30)), static_cast<int>(h));
  if (!buf) return -1;
  ReplaceLayerPixels(l, buf, static_cast<int>(w), static_cast<int>(h));
  l->pending = 1;
  l->whole_area = 1;
  l->pending_rect = Rect64{0, 0, l->width - 1, l->height - 1};
  MarkGroupDirty(e, node);
  return FlattenGroup(e, node) < 0 ? -1 : 0;
}

// Step 8 of LAYER: a leaf's canvas gets a new size; the old image keeps its top-left corner
// and the rest is opaque black.
int ResizeCanvas(Layer *l) {
  const std::int64_t w = ArgInt(arg::layer::kWidth, 0), h = ArgInt(arg::layer::kHeight, 0);
  if (w < 1 || w > kMaxLayerWidth)
    return ReportError(err::kRange, 1, CommandName(cmd::kLayer),
                       ArgumentName(cmd::kLayer, arg::layer::kWidth), w, 1, kMaxLayerWidth);
  if (h < 1 || h > (std::int64_t{1} << 24))
    return ReportError(err::kRange, 1, CommandName(cmd::kLayer),
                       ArgumentName(cmd::kLayer, arg::layer::kHeight), h, 1, std::int64_t{1} << 24);
  std::uint8_t *buf = AllocateLayerPixels(nullptr, static_cast<int>(w), static_cast<int>(h));
  if (!buf) return -1;
  const std::uint32_t black = 0xFF000000u;
  for (std::int64_t i = 0; i < w * h; ++i)
    std::memcpy(buf + 4 * i, &black, 4);
  if (l->source_pixels) {
    const std::int64_t cw = std::min<std::int64_t>(w, l->width);
    const std::int64_t ch = std::min<std::int64_t>(h, l->height);
    for (std::int64_t y = 0; y < ch; ++y)
      std::memcpy(buf + 4 * y * w, l->source_pixels + 4 * y * l->width, 4 * cw);
  }
  ReplaceLayerPixels(l, buf, static_cast<int>(w), static_cast<int>(h));
  return 0;
}

// Step 2 of LAYER: creates the missing layer. 1 when the command ends quietly, 0 with the
// node created, -1 after an error.
int CreateMissing(Engine &e, LayerTarget &t) {
  if (t.group) {
    if (Given(arg::layer::kImage) || Given(arg::layer::kAlias))
      return ReportError(err::kGroupImage, 1, CommandName(cmd::kLayer));
    if (!Given(arg::layer::kWidth) || !Given(arg::layer::kHeight) || !t.has_number) return 1;
    const std::int64_t w = ArgInt(arg::layer::kWidth, 0), h = ArgInt(arg::layer::kHeight, 0);
    if (w < 0 || h < 0 || h > (std::int64_t{1} << 24))
      return ReportError(err::kRange, 1, CommandName(cmd::kLayer),
                         ArgumentName(cmd::kLayer, w < 0 ? 9 : 10), w < 0 ? w : h, 0,
                         w < 0 ? kMaxLayerWidth : (std::int64_t{1} << 24));
    if (!CreateGroupLayer(e, t.resolved, static_cast<int>(std::min<std::int64_t>(w, 1 << 30)),
                          static_cast<int>(h), t.number))
      return -1;
    t.node = FindNode(e.layer_tree.root.get(), t.resolved, 1);
    t.layer = LayerOf(t.node);
    return t.layer ? 0 : -1;
  }
  if (!Given(arg::layer::kImage) && !Given(arg::layer::kAlias)) {
    if (e.script.vm.missing_target_errors[cmd::kLayer])
      return ReportError(err::kMissingLayer, 1, CommandName(cmd::kLayer), t.resolved);
    return 1;
  }
  if (!t.has_number) return ReportError(err::kNoLayerNumber, 1, CommandName(cmd::kLayer));
  Layer *alias = nullptr;
  if (!Given(arg::layer::kImage)) {
    alias = LayerOf(FindLayerByPath(e, ArgText(arg::layer::kAlias)));
    if (!alias) return ReportError(err::kMissingAlias, 1, ArgText(arg::layer::kAlias));
  }
  Node *n = CreateNode(e.layer_tree.root.get(), t.resolved.c_str(), false, t.number);
  if (!n) return -1;
  if (alias) {
    ShareLayerRecord(n, alias);
  } else if (!CreateLayerRecord(n)) {
    DestroyNode(n);
    return -1;
  }
  t.node = n;
  t.layer = LayerOf(n);
  return 0;
}

} // namespace

// ---- shared helpers ---------------------------------------------------------------------------

int ResolveLayerArgs(Engine &e, int path_id, int number_id, LayerTarget *out) {
  *out = LayerTarget{};
  std::string path = ArgText(path_id);
  ArgumentValue *num = Arg(number_id);
  out->has_number = num != nullptr;
  out->number = num ? num->value : 0;
  const bool group_name = !path.empty() && path.back() == '/';
  if (num && !group_name) {
    path.push_back('.');
    path += std::to_string(num->value);
  }
  out->name = path;
  const int r = ResolvePath(&out->resolved, path, e.layer_tree.base_name, false);
  if (r < 0) return -1;
  out->group = r == kPathGroup;
  out->node = FindNode(e.layer_tree.root.get(), out->resolved, out->group ? 1 : 0);
  out->layer = LayerOf(out->node);
  return 0;
}

Node *FindLayerByPath(Engine &e, const std::string &path) {
  std::string resolved;
  const int r = ResolvePath(&resolved, path, e.layer_tree.base_name, false);
  if (r < 0) return nullptr;
  return FindNode(e.layer_tree.root.get(), resolved, r == kPathGroup ? 1 : 0);
}

LayerExtension *LayerExtensionOf(Layer *layer, bool create) {
  if (!layer) return nullptr;
  if (!layer->attached_data && create) {
    void *p = std::calloc(1, sizeof(LayerExtension));
    if (!p) {
      ReportError(err::kFileReadMemory, 1, "", 0, 0);
      return nullptr;
    }
    layer->attached_data = new (p) LayerExtension();
  }
  return static_cast<LayerExtension *>(layer->attached_data);
}

bool AttachCellBytes(Layer *layer, const std::uint8_t *bytes, std::size_t size) {
  LayerExtension *ext = LayerExtensionOf(layer, true);
  if (!ext) return false;
  void *p = std::realloc(layer->attached_data, sizeof(LayerExtension) + size);
  if (!p) return false;
  layer->attached_data = p;
  ext = static_cast<LayerExtension *>(p);
  if (size) std::memcpy(static_cast<std::uint8_t *>(p) + sizeof(LayerExtension), bytes, size);
  ext->cell_bytes = size;
  return true;
}

void ReleaseCellBytes(Layer *layer) {
  LayerExtension *ext = LayerExtensionOf(layer, false);
  if (!ext || !ext->cell_bytes) return;
  ext->cell_bytes = 0;
  if (void *p = std::realloc(layer->attached_data, sizeof(LayerExtension)))
    layer->attached_data = p;
}

const std::uint8_t *CellBytes(Layer *layer, std::size_t *size) {
  LayerExtension *ext = LayerExtensionOf(layer, false);
  *size = ext ? static_cast<std::size_t>(ext->cell_bytes) : 0;
  if (!*size) return nullptr;
  return reinterpret_cast<const std::uint8_t *>(ext) + sizeof(LayerExtension);
}

void MarkLayerChanged(Engine &e, Node *node) {
  Layer *l = LayerOf(node);
  if (!l) return;
  if (!node->IsGroup()) {
    MarkLayerDirty(e, node);
  } else if (l->width > 0 && l->height > 0) {
    l->pending_rect = Rect64{0, 0, l->width - 1, l->height - 1};
    l->pending = 1;
    MarkGroupDirty(e, node);
  } else {
    MarkLeaves(e, node);
  }
}

// ---- LAYER ------------------------------------------------------------------------------------

namespace {

namespace A = arg::layer;

// One LAYER call on an existing layer. Each step applies one concern's arguments in the order
// the command defines; a step that returns anything but kNext ends the command there.
struct LayerCall {
  Engine &e;
  Node *node;
  Layer *l;
  bool group;
  bool changed = false; // the layer's area is redrawn at the end
};

// Order among the siblings, the picture, alpha from a mask picture, and the rule mask.
Step ApplyContent(LayerCall &c) {
  Engine &e = c.e;
  Layer *l = c.l;
  if (Given(A::kOrder)) {
    Reorder(c.node, ApplyAssignOpFloor(Op(A::kOrder), c.node->order_key, ArgInt(A::kOrder, 0), 1));
    c.changed = true;
  }
  if (Given(A::kImage)) {
    if (c.group) return Fail(ReportError(err::kGroupImage, 1, CommandName(cmd::kLayer)));
    MarkLayerDirty(e, c.node);
    if (LoadLayerImage(e, l, ArgText(A::kImage), CommandName(cmd::kLayer)) < 0) {
      StopAfterError(e);
      return Step::kError;
    }
    c.changed = true;
  }
  if (Given(A::kAlphafrom)) {
    if (MaskToAlpha(e, l, ArgText(A::kAlphafrom)) < 0) return Step::kError;
    c.changed = true;
  }
  if (Given(A::kMask)) {
    std::string mask = ArgText(A::kMask);
    if (Given(A::kMaskno)) {
      mask.push_back('.');
      mask += std::to_string(ArgInt(A::kMaskno, 0));
    }
    l->mask_path = PathField(mask);
    c.changed = true;
  }
  return Step::kNext;
}

// Visibility, opacity and position: they move or hide the layer, so each marks the old area
// before it changes.
Step ApplyPlacement(LayerCall &c) {
  Layer *l = c.l;
  auto mark_old = [&] { MarkLayerChanged(c.e, c.node); };
  if (Given(A::kVisible)) {
    mark_old();
    l->visible = static_cast<std::uint8_t>(ArgInt(A::kVisible, 1));
  }
  if (Given(A::kOpacity)) {
    mark_old();
    l->opacity = ClampShort(
        ApplyAssignOpClamped(Op(A::kOpacity), l->opacity, ArgInt(A::kOpacity, 0), 0, 256));
  }
  if (Given(A::kX)) {
    mark_old();
    l->x = ApplyAssignOp(Op(A::kX), l->x, ArgInt(A::kX, 0));
    l->fine_x = l->x * 100;
  }
  if (Given(A::kY)) {
    mark_old();
    l->y = ApplyAssignOp(Op(A::kY), l->y, ArgInt(A::kY, 0));
    l->fine_y = l->y * 100;
  }
  if (Given(A::kFinex)) {
    mark_old();
    l->fine_x = ApplyAssignOp(Op(A::kFinex), l->fine_x, ArgInt(A::kFinex, 0));
    l->x = l->fine_x / 100;
  }
  if (Given(A::kFiney)) {
    mark_old();
    l->fine_y = ApplyAssignOp(Op(A::kFiney), l->fine_y, ArgInt(A::kFiney, 0));
    l->y = l->fine_y / 100;
  }
  return Step::kNext;
}

// Colour filters, zoom, rotation and the cross-fade partner.
Step ApplyAppearance(LayerCall &c) {
  Layer *l = c.l;
  if (Given(A::kSaturation))
    l->saturation = static_cast<std::int32_t>(
        ApplyAssignOpClamped(Op(A::kSaturation), l->saturation, ArgInt(A::kSaturation, 0), 0, 256));
  if (Given(A::kTone))
    l->tone = static_cast<std::uint32_t>(
        ApplyAssignOpClamped(Op(A::kTone), l->tone, ArgInt(A::kTone, 0), 0, 16777216));
  if (Given(A::kZoomx)) l->zoom_x = ApplyAssignOp(Op(A::kZoomx), l->zoom_x, ArgInt(A::kZoomx, 0));
  if (Given(A::kZoomy)) l->zoom_y = ApplyAssignOp(Op(A::kZoomy), l->zoom_y, ArgInt(A::kZoomy, 0));
  if (Given(A::kRotx)) l->angle_x = ApplyAssignOp(Op(A::kRotx), l->angle_x, ArgInt(A::kRotx, 0));
  if (Given(A::kRoty)) l->angle_y = ApplyAssignOp(Op(A::kRoty), l->angle_y, ArgInt(A::kRoty, 0));
  if (Given(A::kRotz)) l->angle_z = ApplyAssignOp(Op(A::kRotz), l->angle_z, ArgInt(A::kRotz, 0));
  if (Given(A::kCenterx))
    l->rotation_center_x =
        ApplyAssignOp(Op(A::kCenterx), l->rotation_center_x, ArgInt(A::kCenterx, 0));
  if (Given(A::kCentery))
    l->rotation_center_y =
        ApplyAssignOp(Op(A::kCentery), l->rotation_center_y, ArgInt(A::kCentery, 0));
  if (Given(A::kSaturation2))
    l->tone2_a = static_cast<std::uint32_t>(
        ApplyAssignOpClamped(Op(A::kSaturation2), l->tone2_a, ArgInt(A::kSaturation2, 0), 0, 256));
  if (Given(A::kTone2))
    l->tone2_b = static_cast<std::uint32_t>(
        ApplyAssignOpClamped(Op(A::kTone2), l->tone2_b, ArgInt(A::kTone2, 0), 0, 16777216));
  if (Given(A::kCrossfadepath)) l->crossfade_path = PathField(ArgText(A::kCrossfadepath));
  if (Given(A::kCrossfade))
    l->crossfade_amount = ApplyAssignOpClamped(Op(A::kCrossfade), l->crossfade_amount,
                                               ArgInt(A::kCrossfade, 0), 0, 256);
  return Step::kNext;
}

// The attributes the GPU renderer reads, kept in the layer's extension record.
Step ApplyGpuAttributes(LayerCall &c) {
  if (!(Given(A::kPlace1) || Given(A::kPlace2) || Given(A::kPlace3) || Given(A::kGpubyte) ||
        Given(A::kGpuflag) || Given(A::kTexflag) || Given(A::kCapture)))
    return Step::kNext;
  LayerExtension *ext = LayerExtensionOf(c.l, true);
  if (!ext) return Step::kError;
  const int places[] = {A::kPlace1, A::kPlace2, A::kPlace3};
  for (int k = 0; k < 3; ++k) {
    if (Given(places[k]))
      ext->placement[k] = ApplyAssignOp(Op(places[k]), ext->placement[k], ArgInt(places[k], 0));
  }
  if (Given(A::kGpubyte)) ext->gpu_byte = static_cast<std::uint8_t>(ArgInt(A::kGpubyte, 0));
  if (Given(A::kGpuflag))
    ext->gpu_flag = static_cast<std::uint8_t>(
        ApplyAssignOpClamped(Op(A::kGpuflag), ext->gpu_flag, ArgInt(A::kGpuflag, 0), 0, 1));
  if (Given(A::kTexflag)) ext->texture_flag = static_cast<std::uint8_t>(ArgInt(A::kTexflag, 0));
  if (Given(A::kCapture)) ext->capture = ArgInt(A::kCapture, 0) == 1 ? 1 : 0;
  return Step::kNext;
}

// The rule mask's position and softness, the blend mode and the tags.
Step ApplyBlendAndTags(LayerCall &c) {
  Layer *l = c.l;
  // Unlike opacity, a plain assignment is clamped too: the rule weights are only defined for
  // positions 0..256.
  if (Given(A::kMaskpos))
    l->mask_position = static_cast<std::int16_t>(std::clamp<std::int64_t>(
        ApplyAssignOpClamped(Op(A::kMaskpos), l->mask_position, ArgInt(A::kMaskpos, 0), 0, 256), 0,
        256));
  if (Given(A::kMasksoft)) l->mask_softness = static_cast<std::int16_t>(ArgInt(A::kMasksoft, 0));
  if (Given(A::kBlend)) l->blend_mode = static_cast<std::uint8_t>(ArgInt(A::kBlend, 0));
  if (Given(A::kTag1)) l->tag1 = ApplyAssignOp(Op(A::kTag1), l->tag1, ArgInt(A::kTag1, 0));
  if (Given(A::kTag2)) l->tag2 = ApplyAssignOp(Op(A::kTag2), l->tag2, ArgInt(A::kTag2, 0));
  // Every attribute the compositor draws with redraws the layer; the GPU ones do not.
  static constexpr int kRedrawn[] = {
      A::kVisible,   A::kOpacity, A::kX,        A::kY,           A::kSaturation, A::kTone,
      A::kFinex,     A::kFiney,   A::kZoomx,    A::kZoomy,       A::kRotx,       A::kRoty,
      A::kRotz,      A::kCenterx, A::kCentery,  A::kSaturation2, A::kTone2,      A::kCrossfadepath,
      A::kCrossfade, A::kMaskpos, A::kMasksoft, A::kBlend,       A::kTag1,       A::kTag2};
  for (int id : kRedrawn) {
    if (Given(id)) c.changed = true;
  }
  return Step::kNext;
}

// A group's size, or a picture layer's canvas around the picture just loaded.
Step ApplySize(LayerCall &c) {
  if (!Given(A::kWidth) && !Given(A::kHeight)) return Step::kNext;
  if (c.group) {
    if (ResizeGroup(c.e, c.node, c.l) < 0) return Step::kError;
  } else if (Given(A::kImage)) {
    if (!Given(A::kWidth) || !Given(A::kHeight))
      return Fail(ReportError(err::kCanvasNeedsBoth, 1, CommandName(cmd::kLayer)));
    MarkLayerDirty(c.e, c.node);
    if (ResizeCanvas(c.l) < 0) return Step::kError;
  }
  c.changed = true;
  return Step::kNext;
}

} // namespace

Step CmdLayer() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kLayer) < 0) return Step::kError;
  LayerTarget t;
  if (ResolveLayerArgs(e, A::kPath, A::kNo, &t) < 0) return Step::kError;
  if (!t.node) {
    const int r = CreateMissing(e, t);
    if (r != 0) return r > 0 ? Step::kNext : Step::kError;
  }
  if (!t.layer) return Step::kNext;
  LayerCall call{e, t.node, t.layer, t.node->IsGroup()};
  using LayerStep = Step (*)(LayerCall &);
  static constexpr LayerStep kSteps[] = {ApplyContent,       ApplyPlacement,    ApplyAppearance,
                                         ApplyGpuAttributes, ApplyBlendAndTags, ApplySize};
  for (LayerStep step : kSteps) {
    const Step result = step(call);
    if (result != Step::kNext) return result;
  }
  // Without a GPU renderer the GPU requests (upload, capture) have nothing to act on.
  if (call.changed) MarkLayerChanged(e, call.node);
  return Step::kNext;
}

// ---- LAYERDEL ---------------------------------------------------------------------------------

namespace {

void DeleteSubtree(Engine &e, Node *node) {
  while (Node *c = node->first_child) {
    if (c->IsGroup())
      DeleteSubtree(e, c);
    else
      ReleaseLayerNode(e, c);
  }
  ReleaseLayerNode(e, node);
}

} // namespace

Step CmdLayerDel() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kLayerDel) < 0) return Step::kError;
  LayerTarget t;
  if (ResolveLayerArgs(e, arg::layer_del::kPath, arg::layer_del::kNo, &t) < 0) return Step::kError;
  if (!t.node || !t.layer) return Step::kNext;
  // The layer root's base group is the screen itself; it is never deleted by a script.
  if (t.node == e.layer_tree.base) return Step::kNext;
  MarkLayerChanged(e, t.node);
  if (t.node->IsGroup())
    DeleteSubtree(e, t.node);
  else
    ReleaseLayerNode(e, t.node);
  return Step::kNext;
}

} // namespace zn
