// The Engine: every subsystem's state in one object. Command handlers take no parameters and
// reach it through Eng(); tests create a fresh Engine for each case.
#pragma once
#include "base/error_report.h"
#include "base/node_tree.h"
#include "base/worker_pool.h"
#include "devtools/log.h"
#include "display/display_state.h"
#include "engine/core_state.h"
#include "engine/frame_state.h"
#include "graphics/graphics_state.h"
#include "input/input.h"
#include "persist/persist_state.h"
#include "platform/platform.h"
#include "resource/resource_state.h"
#include "resource/settings.h"
#include "script/script_state.h"
#include "sound/sound_state.h"
#include "system/system_state.h"
#include "text/text_state.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zn {

// Options of the `zanove` command line that reach the engine.
struct EngineOptions {
  std::string game_folder; // empty: current folder
  bool headless = false;
  PlatformOptions platform;
  std::int64_t frames = -1;
  double timeout_seconds = 0;    // --timeout: real seconds until the run is ended (0: none)
  std::vector<std::string> argv; // the command line after the program name (for a restart)
  std::string plugin_folder;     // where plug-ins are looked for; empty: beside the executable
  std::string kernels;           // --kernels: auto, plain, sse2 or avx2 (empty: the settings)
  // --font-dir: the only folders faces come from (tests); empty: the game's fonts/ folder,
  // then the system's fonts.
  std::vector<std::string> font_dirs;
};

struct Engine;

// Reports of the engine's threads: its error state, the running script's location, its quit
// flag, its platform's dialogs.
class EngineErrorSink final : public ErrorSink {
public:
  explicit EngineErrorSink(Engine &e) : e_(e) {}
  ErrorState &Errors() override;
  bool ScriptLocation(std::string *file, int *line) override;
  void SetQuitFlag(std::uint8_t fatal) override;
  void ShowErrorDialog(std::int32_t code, const std::string &message) override;
  void ShowMessageBox(const std::string &caption, const std::string &text) override;

private:
  Engine &e_;
};

struct Engine {
  EngineOptions options;
  std::unique_ptr<Platform> platform; // null in unit tests that need no platform
  // The one engine lock (pause state, sound requests, thread flags, log writes).
  std::recursive_mutex lock;

  CoreState core;
  FrameState frame;
  InputState input;
  WorkerPool workers;
  EngineSettings settings;
  ErrorState errors;
  LogState log;
  NodeTree layer_tree, task_tree, sound_tree, menu_tree;
  ResourceState resource;
  ScriptState script;
  GraphicsState graphics;
  DisplayState display;
  TextState text;
  SystemState system;
  PersistState persist;
  EngineErrorSink error_sink{*this};
  SoundSystem sound; // last: its thread stops before the rest goes away
};

namespace detail {
// Per thread: the frame thread and the main thread each set their own, so no thread writes a
// pointer another one reads. Worker threads have none. Set only by EngineScope.
inline thread_local Engine *g_current_engine = nullptr;
// Reports Eng() on a thread without an engine and aborts.
[[noreturn]] void NoEngineOnThisThread();
} // namespace detail
// The current engine of this thread (set by EngineScope). Handlers and error routines use it;
// it is called by every command, so it is inline (a constant-initialised thread_local is one
// load relative to the thread pointer, no wrapper call).
inline Engine &Eng() {
#if ZN_CHECK_ENGINE
  // Checked builds (debug and sanitizers): a thread without an engine (a worker, the sound
  // thread, a test that forgot its scope) stops here instead of reading through null.
  if (!detail::g_current_engine) detail::NoEngineOnThisThread();
#endif
  return *detail::g_current_engine;
}
inline Engine *CurrentEngine() {
  return detail::g_current_engine;
}

// Sets the quit flag and asks the main window to close without the exit question.
void RequestQuit(Engine &e);
// Stops the run after a failure the caller has already shown (a message box, or a report whose
// own flag is not fatal): the quit flag is set and the process will exit with status 1.
void StopAfterError(Engine &e);
// Lets the application handle the messages waiting now (loops inside a command, such as the
// pause, call this); false once the quit message has arrived. Without an application loop
// (unit tests) it only tells whether the engine still runs.
bool PumpMessages(Engine &e);

// Makes `e` the current engine for its lifetime and restores the previous one after.
class EngineScope {
public:
  explicit EngineScope(Engine &e);
  ~EngineScope();

private:
  Engine *previous_;
  ErrorSink *previous_sink_;
};

} // namespace zn
