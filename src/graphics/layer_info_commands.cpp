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
constexpr int kResultId = 33;

using Result = ResultVariable;

Step Done(int r) {
  return StepOf(r);
}

// The k-th child from the top (1 = topmost), or null.
Node *ChildFromTop(Node *group, std::int64_t k) {
  if (k < 1) return nullptr;
  Node *c = group->last_child;
  for (std::int64_t i = 1; c && i < k; ++i)
    c = c->prev_sibling;
  return c;
}

std::uint32_t PixelAt(const Layer *l, std::int64_t x, std::int64_t y) {
  std::uint32_t v;
  std::memcpy(&v, l->source_pixels + 4 * (y * l->width + x), 4);
  return v;
}

bool Inside(const Layer *l, std::int64_t x, std::int64_t y) {
  return l->source_pixels && x >= 0 && y >= 0 && x < l->width && y < l->height;
}

// Steps 4 of LAYERINFO: 21, 22 and 23 read the pixel under a point of the screen.
std::int64_t PixelTest(Engine &e, Node *node, const Layer *l, int id) {
  std::int64_t px, py;
  if (Given(arg::layer_info::kPx) && Given(arg::layer_info::kPy)) {
    px = ArgInt(arg::layer_info::kPx, 0);
    py = ArgInt(arg::layer_info::kPy, 0);
  } else {
    // The test value w names window w - 1; 0 is taken as the main window.
    const int w = static_cast<int>(std::clamp<std::int64_t>(ArgInt(id, 0), 0, 3));
    const WindowRecord &win = e.display.windows[w > 0 ? w - 1 : 0];
    px = win.cursor_x;
    py = win.cursor_y;
    if (px < 0 || py < 0 || px >= win.width || py >= win.height) return -1;
  }
  for (Node *n = node; n && n != e.layer_tree.root.get(); n = n->parent) {
    if (const Layer *a = LayerOf(n)) {
      px -= a->x;
      py -= a->y;
    }
  }
  if (!Inside(l, px, py)) return -1;
  const std::uint32_t v = PixelAt(l, px, py);
  if (id == 21) return v & 0xFFFFFF;
  if (id == 22) return v >> 24;
  return v;
}

// Step 6: one side of the bounding box of the pixels whose alpha is above the threshold.
std::int64_t AlphaBounds(const Layer *l, std::int64_t mode, std::int64_t threshold) {
  if (mode < 1 || mode > 4) return 0;
  if (!l->source_pixels) return -1;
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
  const std::int64_t sides[4] = {y0, y1, x0, x1};
  return sides[mode - 1];
}

} // namespace

Step CmdLayerInfo() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kLayerInfo) < 0) return Step::kError;
  Result out{e, Arg(kResultId)};
  LayerTarget t;
  if (ResolveLayerArgs(e, 0, 1, &t) < 0) return Step::kError;
  if (!t.node || !t.layer) return Done(out.Empty());
  Node *node = t.node;
  const Layer *l = t.layer;
  LayerExtension *ext = LayerExtensionOf(t.layer, false);

  const int kProperties[] = {2, 3, 4, 9, 10, 11, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  for (int id : kProperties) {
    if (!Given(id)) continue;
    switch (id) {
    case 2:
      return Done(out.Int(1));
    case 3:
      return Done(out.Int(l->visible));
    case 4:
      return Done(out.Int(l->opacity));
    case 9:
      return Done(out.Int(l->mask_position));
    case 10:
      return Done(out.Text(l->mask_path));
    case 11:
      return Done(out.Int(l->mask_softness));
    case 5:
      return Done(out.Int(l->x));
    case 6:
      return Done(out.Int(l->y));
    case 7:
      return Done(out.Int(node->order_key));
    case 12:
      return Done(out.Int(l->blend_mode));
    case 13:
      return Done(out.Int(l->width));
    case 14:
      return Done(out.Int(l->height));
    case 15:
      return Done(out.Int(l->zoom_x));
    case 16:
      return Done(out.Int(l->zoom_y));
    case 17:
    case 18:
    case 19:
      return Done(out.Int(ext ? ext->placement[id - 17] : 0));
    case 20:
      return Done(out.Int(l->gpu_kind));
    }
  }

  if (t.group && Given(arg::layer_info::kFindtag)) {
    if (!Given(arg::layer_info::kTag1)) return Done(out.Int(0));
    const std::int64_t tag1 = ArgInt(arg::layer_info::kTag1, 0),
                       tag2 = ArgInt(arg::layer_info::kTag2, 0);
    const std::int64_t start = std::max<std::int64_t>(ArgInt(arg::layer_info::kNth, 1), 1);
    std::int64_t pos = start;
    for (Node *c = ChildFromTop(node, start); c; c = c->prev_sibling, ++pos) {
      const Layer *cl = LayerOf(c);
      if (cl && cl->tag1 == tag1 && (!Given(arg::layer_info::kTag2) || cl->tag2 == tag2))
        return Done(out.Int(pos));
    }
    return Done(out.Int(0));
  }
  // Tags are read from leaves as well as groups: both carry them.
  if (Given(arg::layer_info::kTag1)) return Done(out.Int(l->tag1));
  if (Given(arg::layer_info::kTag2)) return Done(out.Int(l->tag2));
  if (t.group && Given(arg::layer_info::kChildname)) {
    Node *c = ChildFromTop(node, ArgInt(arg::layer_info::kNth, 1));
    if (!c) return Done(out.Empty());
    return Done(out.Text(c->name));
  }
  if (t.group && Given(arg::layer_info::kChildisgroup)) {
    Node *c = ChildFromTop(node, ArgInt(arg::layer_info::kNth, 1));
    return Done(out.Int(c && c->IsGroup() ? 1 : 0));
  }

  for (int id : {21, 22, 23}) {
    if (Given(id)) return Done(out.Int(PixelTest(e, node, l, id)));
  }
  if (Given(arg::layer_info::kColor)) {
    if (!Given(arg::layer_info::kPx) || !Given(arg::layer_info::kPy)) {
      return Fail(
          ReportError(err::kNeedsPosition, 1, CommandName(cmd::kLayerInfo),
                      ArgumentName(cmd::kLayerInfo, Given(arg::layer_info::kPx) ? 35 : 34)));
    }
    const std::int64_t x = ArgInt(arg::layer_info::kPx, 0), y = ArgInt(arg::layer_info::kPy, 0);
    return Done(out.Int(Inside(l, x, y) ? std::int64_t{PixelAt(l, x, y) & 0xFFFFFF} : -1));
  }
  if (Given(arg::layer_info::kBounds))
    return Done(
        out.Int(AlphaBounds(l, ArgInt(arg::layer_info::kPx, 0), ArgInt(arg::layer_info::kPy, 0))));
  return Done(out.Int(node->child_count));
}

} // namespace zn
