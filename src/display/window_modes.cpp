#include "display/window_modes.h"

#include "display/presenter.h"
#include "engine/engine.h"
#include "graphics/layer.h"

#include <algorithm>

namespace zn {
namespace {

int ScreenWidth(Engine &e) {
  return e.display.monitor_width > 0 ? e.display.monitor_width : e.core.desktop_width;
}
int ScreenHeight(Engine &e) {
  return e.display.monitor_height > 0 ? e.display.monitor_height : e.core.desktop_height;
}

} // namespace

void FitToAspect(int game_w, int game_h, int screen_w, int screen_h, int *w, int *h) {
  if (game_w <= 0 || game_h <= 0) return;
  int cw = std::min(*w, screen_w > 0 ? screen_w : *w);
  int ch = std::min(*h, screen_h > 0 ? screen_h : *h);
  double aspect = static_cast<double>(game_w) / game_h;
  if (static_cast<double>(cw) / std::max(ch, 1) > aspect)
    cw = static_cast<int>(ch * aspect + 0.5);
  else
    ch = static_cast<int>(cw / aspect + 0.5);
  *w = std::max(cw, 1);
  *h = std::max(ch, 1);
}

void SizingFit(int game_w, int game_h, int prev_w, int prev_h, int *w, int *h) {
  if (game_w <= 0 || game_h <= 0) return;
  double aspect = static_cast<double>(game_w) / game_h;
  bool width_changed = *w != prev_w, height_changed = *h != prev_h;
  if (width_changed && !height_changed) {
    *h = static_cast<int>(*w / aspect + 0.5);
  } else if (height_changed && !width_changed) {
    *w = static_cast<int>(*h * aspect + 0.5);
  } else if (width_changed && height_changed) {
    int from_height = static_cast<int>(*h * aspect + 0.5);
    if (from_height > *w)
      *w = from_height;
    else
      *h = static_cast<int>(*w / aspect + 0.5);
  }
}

int SetScreenMode(Engine &e, bool full_screen) {
  DisplayState &d = e.display;
  WindowRecord &w = d.windows[0];
  if (d.full_screen == full_screen) return 0;
  if (full_screen) {
    d.full_screen = true;
    if (e.platform) {
      DisplayMode m = e.platform->DesktopMode();
      d.monitor_width = m.width;
      d.monitor_height = m.height;
    }
    d.screen_area_width = d.monitor_width;
    d.screen_area_height = d.monitor_height;
    UpdateOutputSize(e);
    if (e.platform && w.platform_id)
      e.platform->SetFullscreen(w.platform_id, true, e.settings.full_screen_changes_mode != 0);
  } else {
    d.full_screen = false;
    d.maximized = false;
    if (e.platform && w.platform_id) e.platform->SetFullscreen(w.platform_id, false, false);
    d.screen_area_width = w.width;
    d.screen_area_height = w.height;
    UpdateOutputSize(e);
    if (e.platform && w.platform_id) e.platform->SetWindowSize(w.platform_id, w.width, w.height);
    e.frame.style_settle_frames = 20;
  }
  w.full_redraw = true;
  return 1;
}

void BeginMaximize(Engine &e) {
  DisplayState &d = e.display;
  if (d.full_screen) return;
  d.maximized = true;
  d.thick_frame_added = !e.settings.resizable_frame;
  if (e.platform && d.windows[0].platform_id)
    e.platform->SetResizable(d.windows[0].platform_id, true);
}

void BeginRestore(Engine &e) {
  DisplayState &d = e.display;
  if (d.full_screen) return;
  if (d.thick_frame_added) {
    d.thick_frame_added = false;
    if (!e.settings.resizable_frame && e.platform && d.windows[0].platform_id)
      e.platform->SetResizable(d.windows[0].platform_id, false);
  }
  d.restore_pending = true;
}

void OnWindowSized(Engine &e, int n, int cw, int ch) {
  DisplayState &d = e.display;
  WindowRecord &w = d.windows[n];
  if (n != 0 || cw <= 0 || ch <= 0) return;
  // The size report may come before the maximize report: ask the window itself.
  if (!d.full_screen && !d.maximized && e.platform && w.platform_id &&
      e.platform->IsMaximized(w.platform_id))
    BeginMaximize(e);
  if (d.restore_pending && !d.full_screen) {
    d.restore_pending = false;
    d.maximized = false;
    d.screen_area_width = w.width;
    d.screen_area_height = w.height;
    d.output_width = d.output_height = -1; // force the recomputation below
  } else if (d.full_screen || d.maximized) {
    d.screen_area_width = cw;
    d.screen_area_height = ch;
  } else {
    if (e.frame.style_settle_frames > 0) return;
    int fw = cw, fh = ch;
    // The window manager reports only the final size, not the edge that was dragged: a change
    // of width alone means a side edge (the height follows), of height alone the top or bottom
    // edge (the width follows); a corner keeps the larger of the two.
    SizingFit(w.width, w.height, d.screen_area_width, d.screen_area_height, &fw, &fh);
    FitToAspect(w.width, w.height, ScreenWidth(e), ScreenHeight(e), &fw, &fh);
    if ((fw != cw || fh != ch) && e.platform && w.platform_id)
      e.platform->SetWindowSize(w.platform_id, fw, fh);
    d.screen_area_width = fw;
    d.screen_area_height = fh;
    d.output_width = fw;
    d.output_height = fh;
    d.aspect_code = 3;
    d.scaled_frame.assign(static_cast<std::size_t>(fw) * 4 * (static_cast<std::size_t>(fh) + 1) + 4,
                          0);
    w.full_redraw = true;
    return;
  }
  UpdateOutputSize(e);
  w.full_redraw = true;
}

void OnWindowMoved(Engine &e, int n) {
  WindowRecord &w = e.display.windows[n];
  if (n != 0 || !e.platform || !w.platform_id) return;
  // The monitor that holds the window's centre: its size caps the output from now on.
  int index = 0;
  DisplayMode m = e.platform->WindowDisplayMode(w.platform_id, &index);
  e.display.monitor_index = index;
  e.display.monitor_width = m.width;
  e.display.monitor_height = m.height;
}

bool DragLayerHit(Engine &e, int x, int y) {
  DisplayState &d = e.display;
  if (d.drag_layer_path.empty()) return false;
  Node *node = FindNode(e.layer_tree.root.get(), d.drag_layer_path, 2);
  Layer *l = LayerOf(node);
  if (!l || !l->source_pixels) return false;
  // The layer's placement: its own position plus its ancestors' below the unnamed root. (The
  // point is tested against the placed layer only: testing it against the layer's size at the
  // origin as well would refuse every drag layer placed further out than its own size.)
  std::int64_t ox = 0, oy = 0;
  for (Node *p = node; p && p->parent; p = p->parent) {
    if (Layer *pl = LayerOf(p)) {
      ox += pl->x;
      oy += pl->y;
    }
  }
  if (x < ox || y < oy || x > ox + l->width - 1 || y > oy + l->height - 1) return false;
  const std::uint8_t *px =
      l->source_pixels +
      (static_cast<std::size_t>(y - oy) * l->width + static_cast<std::size_t>(x - ox)) * 4;
  return px[0] + px[1] * 256 + px[2] * 65536 > 0; // any colour but black; alpha ignored
}

} // namespace zn
