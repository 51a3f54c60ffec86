// LAYEROP: the source and destination layers, the values and the region, the choice of the
// operation and its checks, and the operations that need no filter arithmetic: copies,
// exchanges, fills, flips and canvas resize. Filters, scaled copies, rotations, combinations and
// cropping are in image_ops_layers.cpp; the text and GPU operations report that this build does
// not have them.
#include "base/error_report.h"
#include "display/scaler.h"
#include "engine/engine.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_op_context.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/expression.h"
#include "text/text_commands.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace zn {
namespace {
constexpr const char *kBadResize =
    "\x83\x8A\x83\x54\x83\x43\x83\x59\x8C\xE3\x82\xCC\x83\x54\x83\x43\x83\x59\x82\xAA\x95\x73"
    "\x90\xB3\x82\xC5\x82\xB7\x81\x42"; // リサイズ後のサイズが不正です。

// Operations chosen before the text arguments, in the order they are looked for.
constexpr int kFirstOps[] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 42, 43, 44, 45, 46, 47,
                             48, 49, 50, 51, 52, 53, 54, 55, 56, 62, 57, 58, 59, 60, 61};
// Operations looked for after the font and text arguments.
constexpr int kLaterOps[] = {34, 35, 36, 37, 38, 39, 40, 41, 65, 66, 67, 68, 69, 70};

bool Built(int op) {
  // The GPU operations belong to another subsystem.
  return op != 69 && op != 70;
}

int NotAvailable(int op) {
  const std::string what =
      std::string(CommandName(cmd::kLayerOp)) + " " + ArgumentName(cmd::kLayerOp, op);
  return ReportError(err::kNotAvailable, 1, what, cmd::kLayerOp);
}

std::uint32_t Px(const std::uint8_t *buf, int w, std::int64_t x, std::int64_t y) {
  std::uint32_t v;
  std::memcpy(&v, buf + 4 * (y * w + x), 4);
  return v;
}
void SetPx(std::uint8_t *buf, int w, std::int64_t x, std::int64_t y, std::uint32_t v) {
  std::memcpy(buf + 4 * (y * w + x), &v, 4);
}

// Step 1: a destination named by `path_id` / `number_id`, created when missing.
int Destination(Engine &e, int path_id, int number_id, Node **node, Layer **layer) {
  *node = nullptr;
  *layer = nullptr;
  if (!Given(path_id)) return 0;
  LayerTarget t;
  if (ResolveLayerArgs(e, path_id, number_id, &t) < 0) return -1;
  if (t.group) return ReportError(err::kOutputIsGroup, 1, CommandName(cmd::kLayerOp), t.resolved);
  if (!t.node) {
    t.node = CreateNode(e.layer_tree.root.get(), t.resolved.c_str(), false, 1);
    if (!t.node) return -1;
    if (!CreateLayerRecord(t.node)) return -1;
  }
  *node = t.node;
  *layer = LayerOf(t.node);
  MarkLayerDirty(e, t.node);
  return 0;
}

// Argument 9 or 10: bytecode the command evaluates itself.
int Value(Engine &e, int id, std::int64_t *out) {
  ArgumentValue *a = Arg(id);
  if (!a) return 0;
  *out = a->code ? EvalInt(e.script.vm.expr, a->code, a->code_size) : a->value;
  return e.core.quit_requested ? -1 : 0;
}

int RangeError(int id, std::int64_t value, std::int64_t low, std::int64_t high) {
  return ReportError(err::kRange, 1, CommandName(cmd::kLayerOp), ArgumentName(cmd::kLayerOp, id),
                     value, low, high);
}

// The highest main value an operation accepts (-1: the value is not checked).
std::int64_t Limit(int op) {
  switch (op) {
  case 32:
  case 58:
    return 16777215;
  case 59:
    return 255;
  case 57:
    return 1;
  case 40:
    return 15;
  case 31:
  case 36:
  case 42:
  case 43:
  case 46:
  case 47:
  case 48:
  case 49:
  case 50:
  case 51:
  case 52:
  case 53:
  case 54:
  case 55:
  case 56:
  case 62:
    return 256;
  default:
    return -1;
  }
}

// Operations on the whole image refuse the region arguments.
bool WholeImageOnly(int op) {
  return op == 29 || op == 30 || op == 46 || op == 53;
}

// Step 3: the source region in whole pixels, clamped to the source image.
int ReadRegion(OpContext &c) {
  const std::int64_t w = c.src->image_width, h = c.src->image_height;
  auto pick = [](int id, int fine_id, std::int64_t fallback) {
    if (Given(id)) return ArgInt(id, 0);
    if (Given(fine_id)) return ArgInt(fine_id, 0) / 100;
    return fallback;
  };
  OpRegion r{pick(12, 18, 0), pick(13, 19, 0), pick(14, 20, w - 1), pick(15, 21, h - 1)};
  r.x0 = std::clamp<std::int64_t>(r.x0, 0, w - 1);
  r.y0 = std::clamp<std::int64_t>(r.y0, 0, h - 1);
  r.x1 = std::min(r.x1, w - 1);
  r.y1 = std::min(r.y1, h - 1);
  // An empty region would make an image without pixels: refused like any other bad value.
  if (r.x1 < r.x0) return RangeError(14, r.x1, r.x0, w - 1);
  if (r.y1 < r.y0) return RangeError(15, r.y1, r.y0, h - 1);
  c.region = r;
  c.whole = r.x0 == 0 && r.y0 == 0 && r.x1 == w - 1 && r.y1 == h - 1;
  return 0;
}

std::uint8_t *NewBuffer(int w, int h) {
  return AllocateLayerPixels(nullptr, w, h);
}

// Installs a freshly computed image into `target` with both extents marked.
void Install(Engine &e, Node *node, Layer *target, std::uint8_t *buf, int w, int h) {
  MarkLayerDirty(e, node);
  ReplaceLayerPixels(target, buf, w, h);
  MarkLayerDirty(e, node);
}

// The drawing attributes a copy with attributes (65) takes from its source.
void CopyAttributes(const Layer &s, Layer &d) {
  d.visible = s.visible;
  d.opacity = s.opacity;
  d.tag1 = s.tag1;
  d.tag2 = s.tag2;
  d.x = s.x;
  d.y = s.y;
  d.mask_position = s.mask_position;
  d.mask_softness = s.mask_softness;
  d.blend_mode = s.blend_mode;
  d.use_alpha = s.use_alpha;
  d.mask_path = s.mask_path;
  d.fine_x = s.fine_x;
  d.fine_y = s.fine_y;
  d.zoom_x = s.zoom_x;
  d.zoom_y = s.zoom_y;
  d.rotation_center_x = s.rotation_center_x;
  d.rotation_center_y = s.rotation_center_y;
  d.angle_x = s.angle_x;
  d.angle_y = s.angle_y;
  d.angle_z = s.angle_z;
  d.crossfade_path = s.crossfade_path;
  d.crossfade_amount = s.crossfade_amount;
}

// 44, 45, 65, 66: a new rw x rh image computed from the source region.
int RegionCopy(OpContext &c) {
  const OpRegion &r = c.region;
  const int rw = r.Width(), rh = r.Height();
  std::uint8_t *buf = NewBuffer(rw, rh);
  if (!buf) return -1;
  const std::uint8_t *s = c.src->source_pixels;
  const int w = c.src->image_width;
  for (int j = 0; j < rh; ++j) {
    for (int i = 0; i < rw; ++i) {
      std::int64_t x = r.x0 + i, y = r.y0 + j;
      // Both flips mirror about the image, as stored games expect: the vertical one reads row
      // y1 - y, the horizontal one column w - 1 - x. The region lies inside the image, so
      // those are rows 0..y1 - y0 and columns w - 1 - x1..w - 1 - x0: never outside it.
      if (c.op == 44) y = r.y1 - y;
      if (c.op == 45) x = w - 1 - x;
      SetPx(buf, rw, i, j, Px(s, w, x, y));
    }
  }
  if (c.dst) {
    ReplaceLayerPixels(c.dst, buf, rw, rh);
    MarkLayerDirty(c.e, c.dst_node);
    if (c.op == 65) CopyAttributes(*c.src, *c.dst);
    c.dst->use_alpha = c.src->use_alpha;
  } else {
    Install(c.e, c.src_node, c.src, buf, rw, rh);
  }
  return 0;
}

// 58, 59, 60: the region filled; with a destination on a copy of the whole source image.
int Fill(OpContext &c) {
  const int w = c.src->image_width, h = c.src->image_height;
  Layer *target = c.dst ? c.dst : c.src;
  Node *target_node = c.dst ? c.dst_node : c.src_node;
  std::uint8_t *buf = c.src->source_pixels;
  if (c.dst) {
    buf = NewBuffer(w, h);
    if (!buf) return -1;
    std::memcpy(buf, c.src->source_pixels, 4 * static_cast<std::size_t>(w) * h);
  }
  const OpRegion &r = c.region;
  const std::uint32_t v = static_cast<std::uint32_t>(c.v);
  for (std::int64_t y = r.y0; y <= r.y1; ++y) {
    for (std::int64_t x = r.x0; x <= r.x1; ++x) {
      std::uint32_t p = Px(buf, w, x, y);
      if (c.op == 58)
        p = 0xFF000000u | (v & 0xFFFFFF);
      else if (c.op == 59)
        p = (p & 0xFFFFFF) | (v & 0xFF) << 24;
      else
        p = v;
      SetPx(buf, w, x, y, p);
    }
  }
  std::uint8_t use_alpha = c.src->use_alpha;
  if (c.op == 59) use_alpha = ((v & 0xFF) != 0xFF || !c.whole) ? 1 : 0;
  if (c.op == 60) use_alpha = (v <= 0xFEFFFFFFu || !c.whole) ? 1 : 0;
  if (c.dst) ReplaceLayerPixels(c.dst, buf, w, h);
  target->use_alpha = use_alpha;
  MarkLayerDirty(c.e, target_node);
  return 0;
}

// 41: margins 12 to 15 (left, top, right, bottom) around the source image.
int CanvasResize(OpContext &c) {
  Layer *target = c.dst ? c.dst : c.src;
  Node *target_node = c.dst ? c.dst_node : c.src_node;
  MarkLayerDirty(c.e, target_node);
  const int sw = c.src->width, sh = c.src->height;
  const std::int64_t left = ArgInt(arg::layer_op::kX0, 0), top = ArgInt(arg::layer_op::kY0, 0);
  const std::int64_t right = ArgInt(arg::layer_op::kX1, c.src->image_width - 1);
  const std::int64_t bottom = ArgInt(arg::layer_op::kY1, c.src->image_height - 1);
  const std::int64_t nw = left + sw + right, nh = top + sh + bottom;
  if (nw <= 0 || nh <= 0) {
    ShowMessageText("", kBadResize);
    return -1;
  }
  if (nh > (std::int64_t{1} << 24))
    return RangeError(15, bottom, 0, (std::int64_t{1} << 24) - top - sh);
  std::uint8_t *buf = AllocateLayerPixels(
      nullptr, static_cast<int>(std::min<std::int64_t>(nw, 1 << 30)), static_cast<int>(nh));
  if (!buf) return -1;
  const int w = static_cast<int>(nw), h = static_cast<int>(nh);
  for (std::int64_t i = 0; i < nw * nh; ++i)
    SetPx(buf, w, i, 0, 0x00808080u);
  for (std::int64_t y = std::max<std::int64_t>(0, -top); y < sh && y + top < nh; ++y) {
    const std::int64_t x0 = std::max<std::int64_t>(0, -left);
    const std::int64_t x1 = std::min<std::int64_t>(sw, nw - left);
    if (x1 <= x0) break;
    std::memcpy(buf + 4 * ((y + top) * nw + x0 + left), c.src->source_pixels + 4 * (y * sw + x0),
                4 * static_cast<std::size_t>(x1 - x0));
  }
  const std::uint8_t use_alpha =
      (left <= 0 && top <= 0 && right <= 0 && bottom <= 0) ? c.src->use_alpha : 1;
  ReplaceLayerPixels(target, buf, w, h);
  target->use_alpha = use_alpha;
  MarkLayerDirty(c.e, target_node);
  return 0;
}

// 24 to 28: a scaled copy of the region to the destination size.
int ScaledCopy(OpContext &c) {
  // The size in hundredths (fw, fh) defaults to the size in pixels (w, h) times 100, and that
  // to 0: a scaled copy names its size. Pixels are taken as they are rather than multiplied, so
  // that a huge value cannot wrap into the accepted range.
  const std::int64_t W = Given(arg::layer_op::kFw) ? ArgInt(arg::layer_op::kFw, 0) / 100
                                                   : ArgInt(arg::layer_op::kW, 0);
  const std::int64_t H = Given(arg::layer_op::kFh) ? ArgInt(arg::layer_op::kFh, 0) / 100
                                                   : ArgInt(arg::layer_op::kH, 0);
  if (W < 1 || W > kMaxLayerWidth)
    return RangeError(Given(arg::layer_op::kFw) ? arg::layer_op::kFw : arg::layer_op::kW, W, 1,
                      kMaxLayerWidth);
  if (H < 1 || H > kMaxLayerWidth)
    return RangeError(Given(arg::layer_op::kFh) ? arg::layer_op::kFh : arg::layer_op::kH, H, 1,
                      kMaxLayerWidth);
  static constexpr int kMethods[] = {10, 21, 31, 41, 51};
  return ScaleImage(c, kMethods[c.op - 24], static_cast<int>(W), static_cast<int>(H));
}

// What belongs to the picture itself, exchanged by 67 and 68.
void SwapPicture(Layer &a, Layer &b) {
  std::swap(a.pixels, b.pixels);
  std::swap(a.source_pixels, b.source_pixels);
  std::swap(a.toned_pixels, b.toned_pixels);
  std::swap(a.tone_stamp, b.tone_stamp);
  std::swap(a.toned_tone, b.toned_tone);
  std::swap(a.toned_saturation, b.toned_saturation);
  std::swap(a.width, b.width);
  std::swap(a.height, b.height);
  std::swap(a.image_width, b.image_width);
  std::swap(a.image_height, b.image_height);
  std::swap(a.use_alpha, b.use_alpha);
  std::swap(a.attached_data, b.attached_data);
  std::swap(a.gpu_kind, b.gpu_kind);
  std::swap(a.gpu_textures, b.gpu_textures);
  std::swap(a.emote_player, b.emote_player);
}

// The drawing attributes 67 exchanges along with the picture (everything but the position).
void SwapAttributes(Layer &a, Layer &b) {
  std::swap(a.visible, b.visible);
  std::swap(a.opacity, b.opacity);
  std::swap(a.mask_position, b.mask_position);
  std::swap(a.mask_softness, b.mask_softness);
  std::swap(a.mask_path, b.mask_path);
  std::swap(a.blend_mode, b.blend_mode);
  std::swap(a.tone, b.tone);
  std::swap(a.saturation, b.saturation);
  std::swap(a.tag1, b.tag1);
  std::swap(a.tag2, b.tag2);
  std::swap(a.zoom_x, b.zoom_x);
  std::swap(a.zoom_y, b.zoom_y);
  std::swap(a.rotation_center_x, b.rotation_center_x);
  std::swap(a.rotation_center_y, b.rotation_center_y);
  std::swap(a.angle_x, b.angle_x);
  std::swap(a.angle_y, b.angle_y);
  std::swap(a.angle_z, b.angle_z);
  std::swap(a.crossfade_path, b.crossfade_path);
  std::swap(a.crossfade_amount, b.crossfade_amount);
  std::swap(a.tone2_a, b.tone2_a);
  std::swap(a.tone2_b, b.tone2_b);
}

// 67, 68: the two names trade their layers; 67 keeps each name's position, 68 also keeps each
// name's drawing attributes, so that only the pictures move.
int Exchange(OpContext &c) {
  if (c.src == c.dst) return 0;
  MarkLayerChanged(c.e, c.src_node);
  MarkLayerChanged(c.e, c.dst_node);
  SwapPicture(*c.src, *c.dst);
  if (c.op == 67) SwapAttributes(*c.src, *c.dst);
  MarkLayerChanged(c.e, c.src_node);
  MarkLayerChanged(c.e, c.dst_node);
  return 0;
}

int ChooseOperation(bool *text) {
  *text = false;
  for (int op : kFirstOps) {
    if (Given(op)) return op;
  }
  // The font slot and the text come before any of the later operations.
  *text = Given(arg::layer_op::kFont) || Given(arg::layer_op::kDrawtext);
  for (int op : kLaterOps) {
    if (Given(op)) return op;
  }
  return 0;
}

} // namespace

Step CmdLayerOp() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kLayerOp) < 0) return Step::kError;
  OpContext c{e};
  bool text = false;
  c.op = ChooseOperation(&text);
  // Without any operation the command only selects font slot 0.
  if (c.op == 0 && !text) {
    LayerOpEndText(e);
    return Step::kNext;
  }
  if (c.op != 0 && !Built(c.op)) return Fail(NotAvailable(c.op));

  LayerTarget s;
  if (ResolveLayerArgs(e, 0, 4, &s) < 0) return Step::kError;
  if (!s.node || !s.layer) return Step::kNext;
  c.src_node = s.node;
  c.src = s.layer;
  if (s.group) {
    c.src->pending = 1;
    c.src->whole_area = 1;
    c.src->pending_rect = Rect64{0, 0, c.src->width - 1, c.src->height - 1};
    if (FlattenGroup(e, s.node) < 0) return Step::kError;
  }
  if (Destination(e, 1, 5, &c.dst_node, &c.dst) < 0) return Step::kError;
  if (Destination(e, 2, 6, &c.dst2_node, &c.dst2) < 0) return Step::kError;
  if (Destination(e, 3, 7, &c.dst3_node, &c.dst3) < 0) return Step::kError;
  if (Value(e, 9, &c.v) < 0 || Value(e, 10, &c.u) < 0) return Step::kError;
  if (!c.src->source_pixels || c.src->image_width < 1 || c.src->image_height < 1)
    return Step::kNext;
  if (text) {
    if (LayerOpText(e, c.src_node, c.src, c.v) < 0) return Step::kError;
    if (c.op == 0) {
      LayerOpEndText(e);
      return Step::kNext;
    }
  }
  // The canvas resize reads 12 to 15 as margins, the combinations 12 and 13 as an offset; the
  // exchanges, rotations and crop read no region.
  const bool uses_region = c.op != 41 && c.op != 67 && c.op != 68 && c.op != 29 && c.op != 30 &&
                           c.op != 40 && !(c.op >= 34 && c.op <= 39);
  if (WholeImageOnly(c.op)) {
    for (int id = 12; id <= 15; ++id)
      if (Given(id))
        return Fail(ReportError(err::kArgNotAllowed1 + (id - 12), 1, CommandName(cmd::kLayerOp),
                                ArgumentName(cmd::kLayerOp, id)));
  }
  if (uses_region && ReadRegion(c) < 0) return Step::kError;

  // 25 to 28 name their method by the value 1, 29 its two forms by 1 and 2.
  if (c.op >= 25 && c.op <= 29) {
    const std::int64_t chosen = ArgInt(c.op, 0), high = c.op == 29 ? 2 : 1;
    if (chosen < 1 || chosen > high) return Fail(RangeError(c.op, chosen, 1, high));
  }
  const std::int64_t limit = Limit(c.op);
  if (limit >= 0 && (c.v < 0 || c.v > limit)) return Fail(RangeError(9, c.v, 0, limit));
  if ((c.op == 65 || c.op == 66) && !c.dst)
    return Fail(ReportError(err::kNeedsOutput, 1, CommandName(cmd::kLayerOp),
                            ArgumentName(cmd::kLayerOp, arg::layer_op::kDst)));
  if (c.op >= 34 && c.op <= 39 && !c.dst)
    return Fail(ReportError(err::kNeedsOutput2, 1, CommandName(cmd::kLayerOp),
                            ArgumentName(cmd::kLayerOp, arg::layer_op::kDst)));
  if ((c.op == 67 || c.op == 68) && !c.dst)
    return Fail(ReportError(err::kSwapNeedsTwo, 1, CommandName(cmd::kLayerOp),
                            ArgumentName(cmd::kLayerOp, arg::layer_op::kDst)));

  int r = 0;
  switch (c.op) {
  case 24:
  case 25:
  case 26:
  case 27:
  case 28:
    r = ScaledCopy(c);
    break;
  case 29:
    r = RotateImage(c, static_cast<int>(ArgInt(arg::layer_op::kRotate, 1)));
    break;
  case 30:
    r = RotateImage(c, 3);
    break;
  case 34:
  case 35:
  case 36:
  case 37:
  case 38:
  case 39:
    r = CombineLayers(c, ArgInt(arg::layer_op::kX0, 0), ArgInt(arg::layer_op::kY0, 0));
    break;
  case 40:
    r = CropToAlpha(c);
    break;
  case 41:
    r = CanvasResize(c);
    break;
  case 44:
  case 45:
  case 65:
  case 66:
    r = RegionCopy(c);
    break;
  case 58:
  case 59:
  case 60:
    r = Fill(c);
    break;
  case 67:
  case 68:
    r = Exchange(c);
    break;
  default:
    r = RunImageOperation(c);
    break;
  }
  return StepOf(r);
}

} // namespace zn
