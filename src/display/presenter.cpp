#include "display/presenter.h"

#include "display/output_size.h"
#include "display/scaler.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "platform/text.h"
#include "script/error_codes.h"

#include <new>

namespace zn {

void UpdateOutputSize(Engine &e) {
  DisplayState &d = e.display;
  const WindowRecord &w = d.windows[0];
  OutputSize o = ComputeOutputSize(w.width, w.height, d.screen_area_width, d.screen_area_height,
                                   e.settings.scaling_mode, d.maximized && !d.full_screen,
                                   d.monitor_width > 0 ? d.monitor_width : e.core.desktop_width,
                                   d.monitor_height > 0 ? d.monitor_height : e.core.desktop_height);
  d.aspect_code = o.aspect_code;
  if (o.width == d.output_width && o.height == d.output_height && !d.scaled_frame.empty()) return;
  d.output_width = o.width;
  d.output_height = o.height;
  if (o.width > 8192) {
    ShowMessage(nullptr, Sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d"), o.width, o.height);
    ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
    d.scaled_frame.clear();
    return;
  }
  if (o.width <= 0 || o.height <= 0) {
    d.scaled_frame.clear();
    return;
  }
  try {
    d.scaled_frame.assign(
        static_cast<std::size_t>(o.width) * 4 * (static_cast<std::size_t>(o.height) + 1) + 4, 0);
  } catch (const std::bad_alloc &) {
    ReportAllocationFailure("", o.width, o.height);
    d.scaled_frame.clear();
  }
}

namespace {

// Whether the window has something to show: a frame, a displayed layer set, and both the window
// and the set visible. The frame buffer keeps the last composition after the set was hidden or
// deleted, so it must not be shown then.
bool ShowsLayerSet(const WindowRecord &w) {
  const Layer *set = LayerOf(w.layer_set);
  return !w.frame.empty() && set && set->visible && w.visible;
}

void PaintBlack(Engine &e, WindowRecord &w) {
  static const std::uint8_t kBlack[4] = {0, 0, 0, 0xFF};
  e.platform->Present(w.platform_id, kBlack, 1, 1, 4, Rect{0, 0, 1, 1}, -1, -1);
  // The frame goes back whole once a set shows again: the black covered all of it.
  w.full_redraw = true;
}

} // namespace

void PresentWindow(Engine &e, int n) {
  DisplayState &d = e.display;
  WindowRecord &w = d.windows[n];
  if (!e.platform || !w.platform_id || e.core.quit_requested.load()) return;
  if (!ShowsLayerSet(w)) {
    PaintBlack(e, w);
    return;
  }
  bool whole = w.full_redraw;
  if (!whole && (w.dirty_x1 <= w.dirty_x0 || w.dirty_y1 <= w.dirty_y0)) return;
  bool scaled = n == 0 && (d.full_screen || d.maximized || d.output_width != w.width ||
                           d.output_height != w.height);
  if (scaled) {
    if (d.output_width <= 0 || d.output_height <= 0 || d.scaled_frame.empty()) return;
    bool centred = d.full_screen || d.maximized;
    d.centre_x = centred ? CentreOffset(d.screen_area_width, d.output_width) : 0;
    d.centre_y = centred ? CentreOffset(d.screen_area_height, d.output_height) : 0;
    ScaleTables tables;
    BuildScaleTables(d.output_width, d.output_height, w.width, w.height, &tables);
    ScaleJob job{d.scaled_frame.data(),
                 d.output_width,
                 d.output_height,
                 d.output_width * 4,
                 w.frame.data(),
                 w.width,
                 w.height,
                 w.width * 4,
                 &tables};
    // The threaded scaler runs when the SSE kernels are allowed, as the settings tool offers.
    WorkerPool *pool = e.settings.use_sse_kernels ? &e.workers : nullptr;
    if (d.full_screen && e.settings.scaling_mode == 0)
      NearestScale(job, pool);
    else
      BilinearScale(job, pool, true);
    e.platform->Present(w.platform_id, d.scaled_frame.data(), d.output_width, d.output_height,
                        d.output_width * 4, Rect{0, 0, d.output_width, d.output_height}, d.centre_x,
                        d.centre_y);
  } else {
    d.centre_x = d.centre_y = 0;
    Rect dirty =
        whole ? Rect{0, 0, w.width, w.height}
              : Rect{w.dirty_x0, w.dirty_y0, w.dirty_x1 - w.dirty_x0, w.dirty_y1 - w.dirty_y0};
    e.platform->Present(w.platform_id, w.frame.data(), w.width, w.height, w.width * 4, dirty);
  }
  w.full_redraw = false;
  w.dirty_x0 = w.dirty_y0 = w.dirty_x1 = w.dirty_y1 = 0;
}

void PaintWindow(Engine &e, int n) {
  e.display.windows[n].full_redraw = true;
  PresentWindow(e, n);
}

int PresentStep(Engine &e, int n) {
  WindowRecord &w = e.display.windows[n];
  if (!e.platform || !w.platform_id) return e.core.quit_requested.load();
  // Black every frame while there is nothing to show (PresentWindow paints it).
  PresentWindow(e, n);
  return e.core.quit_requested.load();
}

} // namespace zn
