// Main loop, frame thread, quit requests and shutdown.
#include <thread>

#include "core/engine.h"
#include "core/input.h"
#include "core/process.h"
#include "core/window_proc.h"
#include "display/windows.h"

namespace zn {
namespace {

void FrameThreadMain(Engine* e) {
  EngineScope scope(*e);
  {
    std::lock_guard<std::recursive_mutex> g(e->lock);
    e->core.frame_thread_state.store(1);
  }
  while (FrameStep(*e) == 0) {
  }
  RequestQuit(*e);
  std::lock_guard<std::recursive_mutex> g(e->lock);
  e->core.frame_thread_state.store(9);
}

} // namespace

void RequestQuit(Engine& e) {
  e.core.quit_requested.store(1);
  e.display.windows[0].close_mode = 2;
  if (e.platform) {
    e.platform->PostMessage(Message{e.display.windows[0].platform_id, kWmClose, 0, 0});
  }
}

void StopAfterError(Engine& e) {
  e.errors.fatal_reported = true;
  e.core.quit_requested.store(1);
}

bool DrainMessages(Engine& e) {
  if (!e.platform) return e.core.running.load() != 0;
  Message m;
  for (;;) {
    // With a frame thread, messages are taken only between frames while the workers idle.
    if (e.settings.frame_thread && e.core.frame_thread_state.load() == 1 &&
        !(e.frame.frame_thread_idle.load() && e.workers.IdleFlag()))
      break;
    if (!e.platform->PeekMessage(&m)) break;
    if (m.code == kWmQuit) {
      e.core.running.store(0);
      e.core.exit_code = static_cast<int>(m.wparam);
      return false;
    }
    DispatchEngineMessage(e, m);
  }
  return true;
}

void MainLoop(Engine& e) {
  std::thread frame_thread;
  if (e.settings.frame_thread) frame_thread = std::thread(FrameThreadMain, &e);
  DrainMessages(e);
  while (e.core.running.load()) {
    if (e.core.quit_requested.load()) {
      e.platform->SleepMs(1);
    } else {
      // Scripted input for the coming frame is in place before the sample is taken.
      e.platform->BeginFrame(e.frame.frame_counter + 1);
      PollInput(e);
      if (e.settings.frame_thread) e.platform->SleepMs(1);
      else if (FrameStep(e) != 0) RequestQuit(e);
    }
    if (!DrainMessages(e)) break;
  }
  if (frame_thread.joinable()) frame_thread.join();
}

void Shutdown(Engine& e) {
  // Wait for the frame thread (the sound thread comes with the sound subsystem).
  while (e.core.frame_thread_state.load() == 1) {
    if (e.platform) e.platform->SleepMs(1);
  }
  e.core.quit_requested.store(1);
  e.workers.Stop();
  DestroyWindows(e);
  e.core.folder_guard.reset();
  e.core.path_guard.reset();
  e.core.startup_guard.reset();
  if (e.core.restart_on_exit) {
    std::vector<std::string> argv = {ExecutablePath()};
    for (const std::string& a : e.options.argv) argv.push_back(a);
    StartProcess(argv);
  }
}

} // namespace zn
