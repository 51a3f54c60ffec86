// The main window's output size for each scaling mode, and where the output sits in its area.
#pragma once
#include <cstdint>

namespace zn {

struct OutputSize {
  int width = 0, height = 0;
  int aspect_code = 0; // 0 unscaled, 1 full width, 2 full height, 3 stretched
};

// gw, gh: the layer set's size; aw, ah: the screen area; mode: ScalingMode 0..3; maximized:
// a maximized (not full-screen) main window, which always fits like mode 1; screen_w/h: the
// current screen, which caps the output (except in mode 2) at half its size.
OutputSize ComputeOutputSize(int gw, int gh, int aw, int ah, int mode, bool maximized, int screen_w,
                             int screen_h);
// (area − output) / 2, truncated toward zero.
inline int CentreOffset(int area, int output) {
  return (area - output) / 2;
}

} // namespace zn
