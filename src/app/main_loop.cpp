// Main loop, frame thread, quit requests and shutdown.
#include "app/frame_step.h"
#include "app/process.h"
#include "app/window_proc.h"
#include "display/windows.h"
#include "engine/engine.h"
#include "input/input.h"
#include "platform/platform_relay.h"
#include "sound/sound_commands.h"

#include <system_error>
#include <thread>

namespace zn {
namespace {

// Frame-thread mode: the main thread and the frame thread take turns. The frame thread's turn
// is one whole frame step; the main thread's turn is everything between two steps (messages,
// the input sample). During the frame thread's turn the main thread only runs the platform
// calls the frame step makes through the relay. Guarded by the relay's lock.
struct FrameTurn {
  bool frame_turn = false; // the frame thread may run one frame step
  bool stop = false;       // the main loop has ended: the frame thread leaves
  bool finished = false;   // a frame step asked to quit: the frame thread has left
};

void FrameThreadMain(Engine *e, PlatformRelay *relay, FrameTurn *turn) {
  EngineScope scope(*e);
  {
    std::lock_guard<std::recursive_mutex> g(e->lock);
    e->core.frame_thread_state.store(1);
  }
  for (;;) {
    bool go = false;
    relay->WaitUntil([&] {
      go = turn->frame_turn && !turn->stop;
      return turn->frame_turn || turn->stop;
    });
    if (!go) break;
    int quit = FrameStep(*e);
    if (quit != 0) RequestQuit(*e);
    relay->Update([&] {
      turn->frame_turn = false;
      turn->finished = quit != 0;
    });
    if (quit != 0) break;
  }
  std::lock_guard<std::recursive_mutex> g(e->lock);
  e->core.frame_thread_state.store(9);
}

// The loop's turn once a quit is requested: a main window still open is asked to close (once;
// a report during start-up sets the quit flag without asking), then the loop waits for the
// quit message.
void WindDown(Engine &e) {
  if (!e.core.close_requested && e.display.windows[0].platform_id != 0) {
    RequestQuit(e);
  } else {
    e.platform->SleepMs(1);
  }
}

void OneThreadLoop(Engine &e) {
  DrainMessages(e);
  while (e.core.running.load()) {
    if (e.core.quit_requested.load()) {
      WindDown(e);
    } else {
      // The coming frame's input (scripted, or the desktop's events) is in place, and its
      // messages handled, before the sample is taken: a key's message and the key state it
      // changes reach the frame together, as on the desktop.
      e.platform->BeginFrame(e.frame.frame_counter + 1);
      if (!DrainMessages(e)) break;
      PollInput(e);
      if (FrameStep(e) != 0) RequestQuit(e);
    }
    if (!DrainMessages(e)) break;
  }
}

// The same loop with the frame step on the frame thread: the main thread keeps the platform
// (every call the frame step makes reaches the backend through the relay, on this thread),
// samples the input and handles the messages on its turn, then hands the turn over and serves
// the frame step's platform calls until the step is done. Nothing of the engine is touched by
// both threads at once, and the order of events is the one-thread loop's, frame for frame.
void FrameThreadLoop(Engine &e) {
  auto owned = std::make_unique<PlatformRelay>(std::move(e.platform));
  PlatformRelay *relay = owned.get();
  e.platform = std::move(owned);
  FrameTurn turn;
  std::thread frame_thread;
  try {
    frame_thread = std::thread(FrameThreadMain, &e, relay, &turn);
  } catch (const std::system_error &) {
    // No thread to be had: the frame steps run on this thread, which changes nothing a game
    // can see.
    e.platform = relay->TakeBackend();
    OneThreadLoop(e);
    return;
  }
  DrainMessages(e);
  while (e.core.running.load()) {
    // `finished` is written only during the frame thread's turn, which has ended here.
    if (e.core.quit_requested.load() || turn.finished) {
      WindDown(e);
    } else {
      e.platform->BeginFrame(e.frame.frame_counter + 1);
      if (!DrainMessages(e)) break;
      PollInput(e);
      relay->Update([&] { turn.frame_turn = true; });
      relay->ServeUntil([&] { return !turn.frame_turn; });
    }
    if (!DrainMessages(e)) break;
  }
  relay->Update([&] { turn.stop = true; });
  frame_thread.join();
  e.platform = relay->TakeBackend();
}

} // namespace

bool DrainMessages(Engine &e) {
  if (!e.platform) return e.core.running.load() != 0;
  Message m;
  for (;;) {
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

void MainLoop(Engine &e) {
  if (e.settings.frame_thread)
    FrameThreadLoop(e);
  else
    OneThreadLoop(e);
}

void Shutdown(Engine &e) {
  // Wait for the frame thread, then end the sound thread.
  while (e.core.frame_thread_state.load() == 1) {
    if (e.platform) e.platform->SleepMs(1);
  }
  e.core.quit_requested.store(1);
  ShutdownSound(e);
  e.workers.Stop();
  DestroyWindows(e);
  e.core.folder_guard.reset();
  e.core.path_guard.reset();
  e.core.startup_guard.reset();
  if (e.core.restart_on_exit) {
    std::vector<std::string> argv = {ExecutablePath()};
    for (const std::string &a : e.options.argv)
      argv.push_back(a);
    StartProcess(argv);
  }
}

} // namespace zn
