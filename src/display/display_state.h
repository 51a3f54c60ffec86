// Window records and presentation state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct Node;

constexpr int kWindowCount = 4;

struct WindowRecord {
  int number = 0;
  int platform_id = 0; // 0 while the window doesn't exist
  int x = 0, y = 0;    // requested position of a sub-window (screen coordinates)
  int opacity = 256;
  std::uint8_t visible = 1;
  std::string menu_set;   // menu set shown as menu bar
  std::uint8_t shown = 1; // show on the first frame
  std::uint8_t close_mode = 1;
  std::uint8_t active = 0;
  std::string title;               // Shift-JIS
  int width = 0, height = 0;       // frame buffer size (game screen size for the main window)
  std::vector<std::uint8_t> frame; // BGRA frame buffer, stride width*4
  int dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0; // presented area this frame
  bool full_redraw = true;
  Node *layer_set = nullptr; // the displayed layer set (a group of the layer tree)
  std::uint8_t maximize_allowed = 0, minimize_allowed = 1;
  std::int8_t exists = 0; // 1 open, -1 closed by the user (scripts read it)
  // Cursor in game pixels (main window) or client pixels, and whether it left the game area
  // or the window (including the bars of a centred output).
  int cursor_x = 0, cursor_y = 0;
  std::uint8_t outside_area = 1, outside_window = 1;
  // Cursor auto-hide (main window).
  std::uint8_t show_on_move = 1, show_on_button = 1, show_on_wheel = 1;
  std::uint8_t hide_timer_running = 0;
  std::uint32_t hide_timer_start = 0;
};

struct DisplayState {
  WindowRecord windows[kWindowCount];
  // Presentation of the main window.
  int screen_area_width = 0, screen_area_height = 0;
  int output_width = 0, output_height = 0;
  int aspect_code = 0;
  int centre_x = 0, centre_y = 0;
  std::vector<std::uint8_t> scaled_frame;
  bool full_screen = false, maximized = false;
  bool thick_frame_added = false, restore_pending = false;
  int monitor_width = 0, monitor_height = 0;
  std::uint8_t block_screen_saver = 1;
  // The layer whose non-black pixels act as a caption, by its path from the layer root (a path,
  // not a node: the layer may be deleted, and then it simply isn't found).
  std::string drag_layer_path;
  int monitor_index = 0;
};

} // namespace zn
