// The frame step and frame pacing.
#include "app/frame_step.h"

#include "display/frame_renderer.h"
#include "display/windows.h"
#include "engine/engine.h"
#include "graphics/layer_tree.h"
#include "input/input.h"
#include "script/vm_state.h"

namespace zn {

int PaceFrame(Engine &e) {
  FrameState &f = e.frame;
  Platform &p = *e.platform;
  // 16.16 fixed-point milliseconds; the fraction carries so 60 fps alternates 16 and 17 ms.
  std::uint32_t step = (1000u * 65536u) / static_cast<std::uint32_t>(f.frame_rate);
  std::uint32_t now = p.Now();
  f.frame_time = now;
  std::uint32_t acc = static_cast<std::uint32_t>(f.frame_step_fraction) + step;
  std::uint32_t budget = acc >> 16;
  f.frame_step_fraction = static_cast<std::uint16_t>(acc & 0xFFFF);
  std::uint32_t elapsed = now - f.last_frame_time;
  int skip = 0;
  if (elapsed < budget) {
    p.SleepMs(budget - elapsed);
    f.last_frame_time += budget;
    f.frame_time = p.Now();
  } else {
    std::uint32_t late = elapsed - budget;
    if (late >= 250) late = 0; // a long stall is forgiven, not caught up with
    skip = (f.frame_skip_enabled && late >= 3 * budget) ? 1 : 0;
    f.frame_time = f.last_frame_time = now + late;
  }
  // With a frame thread, window messages wait for the end of the step (the main loop hands
  // the engine over between steps), so there is no message to wait for here.
  return skip;
}

bool SetFrameRate(Engine &e, bool has_rate, std::int64_t rate, bool has_skip, std::int64_t skip) {
  std::int32_t r = static_cast<std::int32_t>(rate);
  if (has_rate && r < 1) return false;
  if (has_rate) e.frame.frame_rate = r;
  if (has_skip) e.frame.frame_skip_enabled = static_cast<std::int32_t>(skip);
  return true;
}

int FrameStep(Engine &e) {
  FrameState &f = e.frame;
  ++f.frame_counter;
  if (f.frame_step_suspended.load()) return 0;
  if (e.core.quit_requested.load()) return 1;
  if (f.style_settle_frames > 0 && --f.style_settle_frames == 0 && !e.settings.resizable_frame) {
    WindowRecord &w = e.display.windows[0];
    if (e.platform && w.platform_id) e.platform->SetResizable(w.platform_id, false);
  }
  InputPreStep(e);
  do {
    f.run_again = 0;
    ++f.pass_counter;
    RunSchedulerPass(e);
    if (e.core.quit_requested.load()) return 1;
  } while (f.run_again);
  bool draw = !f.skip_drawing;
  FrameRenderer &renderer = ActiveRenderer(e);
  if (draw) {
    for (int i = 0; i < kWindowCount; ++i) {
      if (renderer.Compose(e, i) != 0) return 1;
    }
  }
  if (!f.first_frame_done) {
    f.first_frame_done = true;
    ShowMainWindowIfWanted(e);
  }
  int skip_next = PaceFrame(e);
  if (draw) {
    for (int i = 0; i < kWindowCount; ++i) {
      if (renderer.Present(e, i) != 0) return 1;
    }
    ++f.presented_frames;
    EndOfFrameLayerReset(e);
  }
  // Detached nodes are freed here, where no command is running and no one holds them.
  PurgeDetached(&e.task_tree);
  PurgeDetached(&e.layer_tree);
  f.skip_drawing = static_cast<std::uint8_t>(skip_next);
  if (f.max_frames >= 0 && f.frame_counter >= f.max_frames) e.core.quit_requested.store(1);
  return e.core.quit_requested.load();
}

} // namespace zn
