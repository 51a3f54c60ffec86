// Process-wide state of the engine core: paths, guards, run flags, machine facts.
#pragma once
#include "platform/process.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

struct Engine;

struct CoreState {
  std::string module_path;       // executable path as the game sees it, ASCII lower-cased
  std::string exe_folder;        // game folder, lower-cased, "\" separators, ending in "\"
  std::string game_folder;       // the real game folder on this machine (no trailing '/')
  std::string path_guard_name;   // module_path with "\" turned into ":"
  std::string folder_guard_name; // exe_folder with "\" turned into ":"
  std::string app_data_folder, documents_folder;
  std::unique_ptr<NamedGuard> startup_guard, path_guard, folder_guard;
  bool single_file_game = false; // the executable carries the game (appended archive)
  std::atomic<std::uint8_t> running{1};
  std::atomic<std::uint8_t> quit_requested{0};
  bool close_requested = false; // RequestQuit has asked the main window to close
  std::uint8_t restart_on_exit = 0;
  std::uint8_t os_level = 255;
  int desktop_width = 0, desktop_height = 0, desktop_bits = 32, desktop_refresh = 60;
  int processor_count = 1, worker_count = 1;
  std::string args[9]; // script arguments; missing ones are empty
  int exit_code = 0;   // wParam of the final quit message
  bool startup_failed = false;
  // Frame thread state: 0 not started, 1 running, 9 finished.
  std::atomic<int> frame_thread_state{0};
  // --timeout: set by the watchdog when the time is up (it also sets the quit flag); the
  // running task's name and place, taken by the thread that runs the scripts.
  std::atomic<bool> timed_out{false};
  std::string timeout_place;
  // The application's message drain, for loops inside commands (see PumpMessages).
  bool (*drain_messages)(Engine &) = nullptr;
};

} // namespace zn
