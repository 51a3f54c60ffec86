// The frame step (input, scheduler passes, composition, pacing, presentation) and its pacing.
#pragma once
#include <atomic>
#include <cstdint>

namespace zn {

struct Engine;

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

// Runs one frame step; nonzero when the engine must quit.
int FrameStep(Engine &e);
// Waits out the frame's budget; returns 1 when the next frame should skip drawing.
int PaceFrame(Engine &e);
// The frame-rate setting behind FRAMERATE: a rate below 1 is refused (returns false, nothing
// changes) because the pacing divides by it.
bool SetFrameRate(Engine &e, bool has_rate, std::int64_t rate, bool has_skip, std::int64_t skip);

} // namespace zn
