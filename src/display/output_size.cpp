/*
 * Picks the main window's output width and height from the layer-set size, the screen area, the
 * scaling mode and a screen-size cap, and reports which fit it chose.
 */
#include "display/output_size.h"

namespace zn {

OutputSize ComputeOutputSize(int gw, int gh, int aw, int ah, int mode, bool maximized, int screen_w,
                             int screen_h) {
  OutputSize o;
  double gw_real = gw == 0 ? 1.0 : static_cast<double>(gw);
  // True when the area is proportionally taller than the frame. Example: a 640×480 set in a
  // 1920×1080 area gives 1080 > 1440, false, so mode 1 fits full height: 1440×1080.
  bool tall = static_cast<double>(ah) > static_cast<double>(gh) * aw / gw_real;
  auto full_width = [&] {
    o.aspect_code = 1;
    o.width = aw;
    o.height = gw == 0 ? ah : static_cast<int>(static_cast<std::int64_t>(gh) * aw / gw);
  };
  auto full_height = [&] {
    o.aspect_code = 2;
    o.width = gh == 0 ? aw : static_cast<int>(static_cast<std::int64_t>(gw) * ah / gh);
    o.height = ah;
  };
  if (mode == 1 || maximized) {
    tall ? full_width() : full_height();
  } else if (mode == 2) {
    tall ? full_height() : full_width();
  } else if (mode == 3) {
    o.aspect_code = 3;
    o.width = aw;
    o.height = ah;
  } else {
    o.aspect_code = 0;
    o.width = gw;
    o.height = gh;
  }
  if (mode != 2 && (o.width > screen_w || o.height > screen_h)) {
    o.width = screen_w / 2;
    o.height = screen_h / 2;
  }
  return o;
}

} // namespace zn
