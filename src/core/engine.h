// The Engine: every subsystem's state in one object. Command handlers take no parameters and
// reach it through Eng(); tests create a fresh Engine for each case.
#pragma once
#include "core/core_state.h"
#include "core/frame_step.h"
#include "core/input.h"
#include "core/worker_pool.h"
#include "devtools/log.h"
#include "display/display_state.h"
#include "graphics/graphics_state.h"
#include "platform/platform.h"
#include "resource/resource_state.h"
#include "resource/settings.h"
#include "script/error_report.h"
#include "script/node_tree.h"
#include "script/script_state.h"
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
  std::vector<std::string> argv; // the command line after the program name (for a restart)
  std::string plugin_folder;     // where plug-ins are looked for; empty: beside the executable
  std::string kernels;           // --kernels: auto, plain, sse2 or avx2 (empty: the settings)
  // --font-dir: the only folders faces come from (tests); empty: the game's fonts/ folder,
  // then the system's fonts.
  std::vector<std::string> font_dirs;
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
};

namespace detail {
// Per thread: the frame thread and the main thread each set their own, so no thread writes a
// pointer another one reads. Worker threads have none. Set only by EngineScope.
inline thread_local Engine *g_current_engine = nullptr;
} // namespace detail
// The current engine of this thread (set by EngineScope). Handlers and error routines use it;
// it is called by every command, so it is inline (a constant-initialised thread_local is one
// load relative to the thread pointer, no wrapper call).
inline Engine &Eng() {
  return *detail::g_current_engine;
}
inline Engine *CurrentEngine() {
  return detail::g_current_engine;
}

// Makes `e` the current engine for its lifetime and restores the previous one after.
class EngineScope {
public:
  explicit EngineScope(Engine &e);
  ~EngineScope();

private:
  Engine *previous_;
};

} // namespace zn
