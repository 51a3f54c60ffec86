// The frame step's counters and pacing state (owned by the thread that runs the frame step).
#pragma once
#include <atomic>
#include <cstdint>

namespace zn {

struct FrameState {
  std::int64_t frame_counter = 0;
  std::int32_t frame_rate = 60;
  std::int32_t frame_skip_enabled = 1;
  std::uint16_t frame_step_fraction = 0;
  std::uint32_t frame_time = 0;
  std::uint32_t last_frame_time = 0;
  std::uint8_t skip_drawing = 0;
  std::atomic<std::uint8_t> frame_step_suspended{0};
  std::int32_t style_settle_frames = 0;
  std::atomic<std::uint8_t> in_window_proc{0};
  std::uint8_t popup_menu_group = 0;
  std::int32_t popup_x = 0, popup_y = 0;
  std::uint8_t run_again = 0;
  std::int64_t pass_counter = 0;
  std::int64_t presented_frames = 0;
  bool first_frame_done = false;
  std::int64_t max_frames = -1; // --frames: quit after this many frame steps
};

} // namespace zn
