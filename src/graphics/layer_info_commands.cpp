// LAYERINFO: one property of a layer, a search among a group's children, or a pixel test,
// written into the result variable.
#include "base/error_report.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/variables.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zn {
namespace {
namespace A = arg::layer_info;

using Result = ResultVariable;

// Converts a command result code into the Step the interpreter expects.
Step Done(int r) {
  return StepOf(r);
}

// The k-th child from the top (1 = topmost), or null.
Node *ChildFromTop(Node *group, std::int64_t k) {
  // The topmost child is the last one, so the walk runs backwards through prev_sibling. For k = 3
  // it takes last_child and steps back twice. It yields null when there are fewer than k children.
  if (k < 1) return nullptr;
  Node *c = group->last_child;
  for (std::int64_t i = 1; c && i < k; ++i)
    c = c->prev_sibling;
  return c;
}

std::uint32_t PixelAt(const Layer *l, std::int64_t x, std::int64_t y) {
  std::uint32_t v;
  // Reads 4 bytes at 4 * (y * width + x) without bounds checks, so callers must test Inside first.
  // With width 100, pixel (2, 1) is at byte 408.
  std::memcpy(&v, l->source_pixels + 4 * (y * l->width + x), 4);
  return v;
}

bool Inside(const Layer *l, std::int64_t x, std::int64_t y) {
  // A layer without source pixels has no pixel inside it, so tests on it give -1.
  return l->source_pixels && x >= 0 && y >= 0 && x < l->width && y < l->height;
}

// colorat, alphaat and pixelat read the pixel under a point of the screen.
std::int64_t PixelTest(Engine &e, Node *node, const Layer *l, int id) {
  std::int64_t px, py;
  if (Given(A::kPx) && Given(A::kPy)) {
    px = ArgInt(A::kPx, 0);
    py = ArgInt(A::kPy, 0);
  } else {
    // The test value w names window w - 1; 0 is taken as the main window.
    const int w = static_cast<int>(std::clamp<std::int64_t>(ArgInt(id, 0), 0, 3));
    const WindowRecord &win = e.display.windows[w > 0 ? w - 1 : 0];
    px = win.cursor_x;
    py = win.cursor_y;
    if (px < 0 || py < 0 || px >= win.width || py >= win.height) return -1;
  }
  // Subtracting the offsets of the node and each ancestor below the root turns screen coordinates
  // into layer coordinates. For example, screen x 70 in a layer at 10 inside a group at 50 becomes
  // 10.
  for (Node *n = node; n && n != e.layer_tree.root.get(); n = n->parent) {
    if (const Layer *a = LayerOf(n)) {
      px -= a->x;
      py -= a->y;
    }
  }
  if (!Inside(l, px, py)) return -1;
  const std::uint32_t v = PixelAt(l, px, py);
  // colorat keeps the low 24 bits, alphaat the top byte, and pixelat the whole 32-bit value.
  if (id == A::kColorat) return v & 0xFFFFFF;
  if (id == A::kAlphaat) return v >> 24;
  return v;
}

// Step 6: one side of the bounding box of the pixels whose alpha is above the threshold.
std::int64_t AlphaBounds(const Layer *l, std::int64_t mode, std::int64_t threshold) {
  // A mode outside 1..4 gives 0, which is distinct from the -1 for a missing buffer or no
  // qualifying pixel.
  if (mode < 1 || mode > 4) return 0;
  if (!l->source_pixels) return -1;
  // The minimums start past the image and the maximums at -1, so the first qualifying pixel sets
  // all four. If x1 is still -1, nothing passed the threshold.
  std::int64_t x0 = l->width, y0 = l->height, x1 = -1, y1 = -1;
  for (std::int64_t y = 0; y < l->height; ++y) {
    for (std::int64_t x = 0; x < l->width; ++x) {
      if ((PixelAt(l, x, y) >> 24) <= threshold) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return -1;
  // Modes 1..4 select top, bottom, left and right. For qualifying rows 5..9 and columns 2..4, mode
  // 2 gives 9.
  const std::int64_t sides[4] = {y0, y1, x0, x1};
  return sides[mode - 1];
}

} // namespace

Step CmdLayerInfo() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kLayerInfo) < 0) return Step::kError;
  Result out{e, Arg(A::kResult)};
  LayerTarget t;
  if (ResolveLayerArgs(e, A::kPath, A::kNo, &t) < 0) return Step::kError;
  if (!t.node || !t.layer) return Done(out.Empty());
  Node *node = t.node;
  const Layer *l = t.layer;
  // The extension may be absent; the placement values then read as 0.
  LayerExtension *ext = LayerExtensionOf(t.layer, false);

  const int kProperties[] = {A::kExists,   A::kVisible, A::kOpacity, A::kMaskpos, A::kMask,
                             A::kMasksoft, A::kX,       A::kY,       A::kOrder,   A::kBlend,
                             A::kWidth,    A::kHeight,  A::kZoomx,   A::kZoomy,   A::kPlace1,
                             A::kPlace2,   A::kPlace3,  A::kGpukind};
  // Only the first given property, in this list's order, is answered.
  for (int id : kProperties) {
    if (!Given(id)) continue;
    switch (id) {
    case A::kExists:
      return Done(out.Int(1));
    case A::kVisible:
      return Done(out.Int(l->visible));
    case A::kOpacity:
      return Done(out.Int(l->opacity));
    case A::kMaskpos:
      return Done(out.Int(l->mask_position));
    case A::kMask:
      return Done(out.Text(l->mask_path));
    case A::kMasksoft:
      return Done(out.Int(l->mask_softness));
    case A::kX:
      return Done(out.Int(l->x));
    case A::kY:
      return Done(out.Int(l->y));
    case A::kOrder:
      return Done(out.Int(node->order_key));
    case A::kBlend:
      return Done(out.Int(l->blend_mode));
    case A::kWidth:
      return Done(out.Int(l->width));
    case A::kHeight:
      return Done(out.Int(l->height));
    case A::kZoomx:
      return Done(out.Int(l->zoom_x));
    case A::kZoomy:
      return Done(out.Int(l->zoom_y));
    case A::kPlace1:
    case A::kPlace2:
    case A::kPlace3:
      // Place1..Place3 map to placement[0..2] by their distance from kPlace1.
      return Done(out.Int(ext ? ext->placement[id - A::kPlace1] : 0));
    case A::kGpukind:
      return Done(out.Int(l->gpu_kind));
    }
  }

  // The search begins at the nth child from the top (at least 1) and moves downward. It returns
  // the 1-based position of the first child whose tag1 matches, and tag2 too when it is given. It
  // returns 0 when nothing matches.
  if (t.group && Given(A::kFindtag)) {
    if (!Given(A::kTag1)) return Done(out.Int(0));
    const std::int64_t tag1 = ArgInt(A::kTag1, 0), tag2 = ArgInt(A::kTag2, 0);
    const std::int64_t start = std::max<std::int64_t>(ArgInt(A::kNth, 1), 1);
    std::int64_t pos = start;
    for (Node *c = ChildFromTop(node, start); c; c = c->prev_sibling, ++pos) {
      const Layer *cl = LayerOf(c);
      if (cl && cl->tag1 == tag1 && (!Given(A::kTag2) || cl->tag2 == tag2))
        return Done(out.Int(pos));
    }
    return Done(out.Int(0));
  }
  // Tags are read from leaves as well as groups: both carry them.
  if (Given(A::kTag1)) return Done(out.Int(l->tag1));
  if (Given(A::kTag2)) return Done(out.Int(l->tag2));
  if (t.group && Given(A::kChildname)) {
    // Nth defaults to the topmost child; a position past the last child gives an empty result.
    Node *c = ChildFromTop(node, ArgInt(A::kNth, 1));
    if (!c) return Done(out.Empty());
    return Done(out.Text(c->name));
  }
  if (t.group && Given(A::kChildisgroup)) {
    Node *c = ChildFromTop(node, ArgInt(A::kNth, 1));
    return Done(out.Int(c && c->IsGroup() ? 1 : 0));
  }

  for (int id : {A::kColorat, A::kAlphaat, A::kPixelat}) {
    if (Given(id)) return Done(out.Int(PixelTest(e, node, l, id)));
  }
  if (Given(A::kColor)) {
    if (!Given(A::kPx) || !Given(A::kPy)) {
      // The error names whichever coordinate is missing: py when px was given, otherwise px.
      return Fail(ReportError(err::kNeedsPosition, 1, CommandName(cmd::kLayerInfo),
                              ArgumentName(cmd::kLayerInfo, Given(A::kPx) ? A::kPy : A::kPx)));
    }
    const std::int64_t x = ArgInt(A::kPx, 0), y = ArgInt(A::kPy, 0);
    // Unlike the pixel tests, these coordinates are read as layer coordinates, with no ancestor
    // offsets.
    return Done(out.Int(Inside(l, x, y) ? std::int64_t{PixelAt(l, x, y) & 0xFFFFFF} : -1));
  }
  // Here px carries the mode (1..4) and py the alpha threshold.
  if (Given(A::kBounds)) return Done(out.Int(AlphaBounds(l, ArgInt(A::kPx, 0), ArgInt(A::kPy, 0))));
  // With no other query given, the result is the node's child count.
  return Done(out.Int(node->child_count));
}

} // namespace zn
