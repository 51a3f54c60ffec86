// The layer tree's root, the per-window composition step and the end-of-frame reset.
#include "graphics/layer_tree.h"

#include "engine/engine.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zn {
namespace {

// Copies the composed area of the set into the window's frame buffer and widens the window's
// dirty rectangle by it.
void CopyToFrame(WindowRecord &w, const Layer &set) {
  // The copy runs only when the frame buffer holds exactly width × height 4-byte pixels. Otherwise
  // nothing is copied and the dirty rectangle stays as it was.
  const int fw = w.width, fh = w.height;
  if (fw <= 0 || fh <= 0 || w.frame.size() != static_cast<std::size_t>(fw) * fh * 4) return;
  Rect64 r = w.full_redraw ? Rect64{0, 0, set.width - 1, set.height - 1} : set.present_rect;
  r.x0 = std::max<std::int64_t>(r.x0, 0);
  r.y0 = std::max<std::int64_t>(r.y0, 0);
  // The inclusive rectangle is clipped to both the window and the set. For example, a 1024-wide
  // set in an 800-wide window stops at x1 = 799.
  r.x1 = std::min<std::int64_t>({r.x1, fw - 1, set.width - 1});
  r.y1 = std::min<std::int64_t>({r.y1, fh - 1, set.height - 1});
  if (r.Empty()) return;
  const std::size_t count = static_cast<std::size_t>(r.x1 - r.x0 + 1);
  for (std::int64_t y = r.y0; y <= r.y1; ++y) {
    std::uint8_t *out = w.frame.data() + (static_cast<std::size_t>(y) * fw + r.x0) * 4;
    const std::uint8_t *in =
        set.source_pixels + (static_cast<std::size_t>(y) * set.width + r.x0) * 4;
    // The frame is opaque: what the set left transparent shows as black.
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, in + 4 * i, 4);
      // Sets the high byte of each 32-bit pixel to 0xFF and keeps the other three bytes.
      v |= 0xFF000000u;
      std::memcpy(out + 4 * i, &v, 4);
    }
  }
  // The presenter's dirty rectangle is half-open (x1, y1 exclusive); x1 <= x0 means none.
  const int x0 = static_cast<int>(r.x0), y0 = static_cast<int>(r.y0);
  const int x1 = static_cast<int>(r.x1) + 1, y1 = static_cast<int>(r.y1) + 1;
  // A non-empty existing rectangle is widened; an empty one is replaced. An existing x 10..50 plus
  // a copied inclusive 0..19 (half-open 0..20) gives 0..50.
  const bool had = w.dirty_x1 > w.dirty_x0 && w.dirty_y1 > w.dirty_y0;
  w.dirty_x0 = had ? std::min(w.dirty_x0, x0) : x0;
  w.dirty_y0 = had ? std::min(w.dirty_y0, y0) : y0;
  w.dirty_x1 = had ? std::max(w.dirty_x1, x1) : x1;
  w.dirty_y1 = had ? std::max(w.dirty_y1, y1) : y1;
}

} // namespace

void InitLayerTree(Engine &e) {
  InitTree(&e.layer_tree, "W0", 1, nullptr);
  Node *base = e.layer_tree.base;
  Layer *l = CreateLayerRecord(base);
  if (!l) return;
  // Capping at 2^30 keeps the casts to int from overflowing.
  const int w = static_cast<int>(std::min<std::uint32_t>(e.settings.screen_width, 1u << 30));
  const int h = static_cast<int>(std::min<std::uint32_t>(e.settings.screen_height, 1u << 30));
  std::uint8_t *buf = AllocateLayerPixels(nullptr, w, h);
  if (!buf) return;
  ReplaceLayerPixels(l, buf, w, h);
  // The layer is marked pending over its whole area so the first composition presents it.
  l->pending = 1;
  l->whole_area = 1;
  l->needs_present = 1;
  l->pending_rect = Rect64{0, 0, w - 1, h - 1};
  l->displayed = 1;
  e.display.windows[0].layer_set = base;
}

int ComposeWindow(Engine &e, int window) {
  if (window < 0 || window >= kWindowCount) return 0;
  WindowRecord &w = e.display.windows[window];
  Layer *set = LayerOf(w.layer_set);
  // A missing set, a hidden set or nothing to present returns 0, which is not a failure.
  if (!set || !set->visible || !set->needs_present) return 0;
  if (ComposeLayerSet(e, window) < 0) return -1;
  if (set->source_pixels) CopyToFrame(w, *set);
  return 0;
}

void EndOfFrameLayerReset(Engine &e) {
  if (!e.layer_tree.root) return;
  // Depth-first walk with an explicit stack. Only group children are reset and descended into, so
  // the children of a non-group node are never visited.
  std::vector<Node *> stack{e.layer_tree.root.get()};
  while (!stack.empty()) {
    Node *n = stack.back();
    stack.pop_back();
    for (Node *c = n->first_child; c; c = c->next_sibling) {
      if (!c->IsGroup()) continue;
      if (Layer *l = LayerOf(c)) EndOfFrameReset(l);
      stack.push_back(c);
    }
  }
}

} // namespace zn
