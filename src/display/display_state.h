// Window records and presentation state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

constexpr int kWindowCount = 4;

struct WindowRecord {
  int number = 0;
  int platform_id = 0;        // 0 while the window doesn't exist
  std::uint8_t shown = 1;     // show on the first frame
  std::uint8_t close_mode = 1;
  std::uint8_t active = 0;
  std::string title;          // Shift-JIS
  int width = 0, height = 0;  // frame buffer size (game screen size for the main window)
  std::vector<std::uint8_t> frame;  // BGRA frame buffer, stride width*4
  int dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;  // presented area this frame
  bool full_redraw = true;
};

struct DisplayState {
  WindowRecord windows[kWindowCount];
};

} // namespace zn
