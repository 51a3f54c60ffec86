// Entry routine and start-up sequence. Every step is a named call, in the engine's fixed
// order; steps whose subsystem is not built yet succeed and do nothing.
#include "app/process.h"
#include "devtools/compiler_link.h"
#include "display/windows.h"
#include "engine/engine.h"
#include "graphics/blend_tables.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_kernels.h"
#include "input/input.h"
#include "platform/process.h"
#include "platform/text.h"
#include "resource/appended_data.h"
#include "resource/name_utils.h"
#include "resource/startup_steps.h"
#include "script/scheduler.h"
#include "script/script_files.h"
#include "script/vm_state.h"
#include "sound/sound_commands.h"
#include "text/glyph.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zn {
namespace {

// Paths as the game sees them. A loose-file game's executable "sits" in its game folder, as it
// does on Windows, so each game folder gets its own guards even with one shared engine binary.
void ComputePaths(Engine &e) {
  CoreState &c = e.core;
  std::string exe = ExecutablePath();
  std::string folder = c.game_folder;
  std::string module = c.single_file_game ? exe : folder + "/zanove";
  c.module_path = LowerSjis(SwapSeparators(module, '/', '\\'));
  std::size_t cut = c.module_path.rfind('\\');
  c.exe_folder = cut == std::string::npos ? std::string("\\") : c.module_path.substr(0, cut + 1);
  c.path_guard_name = SwapSeparators(c.module_path, '\\', ':');
  c.folder_guard_name = SwapSeparators(c.exe_folder, '\\', ':');
  c.app_data_folder = UserDataFolder();
  c.documents_folder = UserDocumentsFolder();
}

void ActivateRunningCopy(Engine &e) {
  if (!SignalGuardHolder(e.core.folder_guard_name)) SignalGuardHolder(e.core.path_guard_name);
}

// -- the steps -------------------------------------------------------------------------------

void ReadMachineFacts(Engine &e) {
  CoreState &c = e.core;
  // No Windows build number here: report the newest generation so thresholds behave as on a
  // current system.
  c.os_level = 255;
  c.processor_count = std::clamp(ProcessorCount(), 1, 255);
  c.worker_count = std::clamp(c.processor_count, 1, std::max(1, e.settings.max_worker_threads));
  if (e.platform) {
    DisplayMode m = e.platform->DesktopMode();
    c.desktop_width = m.width;
    c.desktop_height = m.height;
    c.desktop_bits = m.bits;
    c.desktop_refresh = m.refresh < 60 ? -1 : m.refresh;
  }
}

void SelectPixelKernelsStep(Engine &e) {
  SelectPixelKernels(e);
  if (!e.options.kernels.empty()) SetKernelOverride(e, e.options.kernels);
}

void InitEngineTables(Engine &e) {
  BuildBlendTables(e);
  // A game's own fonts/ folder comes first; --font-dir names the only folders (tests).
  FontSources fonts;
  if (!e.options.font_dirs.empty()) {
    fonts.folders = e.options.font_dirs;
    fonts.system_fonts = false;
  } else {
    fonts.folders.push_back(e.core.game_folder + "/fonts");
  }
  InitFonts(e.text, fonts);
  // The wall clock seeds the C generator (virtual under --virtual-time, so runs repeat).
  const WallTime wall = e.platform ? e.platform->WallClock() : RealWallTime();
  const std::int64_t now = wall.unix_seconds;
  std::srand(static_cast<unsigned>(now));
  e.graphics.random_state = static_cast<std::uint32_t>(now);
  // The math command's generator takes the clock in milliseconds, wrapped to 32 bits.
  e.system.random.seed(static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) * 1000u +
                                                  static_cast<std::uint64_t>(wall.millisecond)));
}

void CreateNodeTrees(Engine &e) {
  InitLayerTree(e);
  InitTaskTree(e);
  InitTree(&e.sound_tree, "S0", 1, nullptr);
  InitTree(&e.menu_tree, "M0", 0, nullptr);
}

// A machine without a usable audio device (none installed, a remote session, a container, a
// driver that fails to open) plays the game silently: a missing speaker is no reason to stop a
// player at a dialog. The reason goes to standard error for whoever looks into it.
void CreateSoundDevice(Engine &e) {
  std::string why;
  if (SoundInit(e, &why)) return;
  std::fprintf(stderr, "zanove: no audio device (%s); the game runs without sound\n",
               why.empty() ? "no reason given" : why.c_str());
  if (e.platform) e.platform->JournalNote("no audio device: the game runs without sound");
}

void SetScriptTimers(Engine &e) {
  StartScriptTimers(e);
  if (e.platform) e.frame.last_frame_time = e.platform->Now();
}

int StartThreads(Engine &e) {
  if (!e.workers.Start(e.core.worker_count, &e.core.quit_requested)) return -1;
  StartSound(e);
  return 0;
}

// --timeout: a thread that waits out the run's real-time budget, then sets the quit flag (the
// script loops check it between instructions, so even a loop without a wait stops) and closes
// the dialogs that hold the main thread, as long as the run lasts (a box opened by the way out
// is closed too). A run that still has not ended a few seconds later (stuck outside the
// scripts) is ended on the spot.
class Watchdog {
public:
  Watchdog(Engine &e, double seconds) {
    if (seconds <= 0) return;
    thread_ = std::thread([this, &e, seconds] { Watch(e, seconds); });
  }
  ~Watchdog() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> g(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

private:
  void Watch(Engine &e, double seconds) {
    using namespace std::chrono;
    std::unique_lock<std::mutex> g(mutex_);
    if (wake_.wait_for(g, duration<double>(seconds), [this] { return ended_; })) return;
    e.core.timed_out.store(true);
    e.core.quit_requested.store(1);
    const auto give_up = steady_clock::now() + std::chrono::seconds(5);
    while (steady_clock::now() < give_up) {
      EndDialogs();
      if (wake_.wait_for(g, milliseconds(100), [this] { return ended_; })) return;
    }
    EndDialogs();
    std::fprintf(stderr, "zanove: --timeout: %g s passed and the run did not stop\n", seconds);
    std::fflush(stderr);
    _exit(3);
  }
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ended_ = false;
};

} // namespace

int StartupSequence(Engine &e) {
  // 1. Settings files, kernels, machine facts.
  if (ReadSettingsFiles(e) < 0) return 1;
  SelectPixelKernelsStep(e);
  ReadMachineFacts(e);
  // 2-3. (No system this engine runs on is too old to start, and the pack reader's tables are
  // constants.)
  // 4. Command-line switches ("/zncfg", "/info") end the process after their action.
  int sw = HandleCommandLineSwitches(e);
  if (sw != 0) {
    e.core.exit_code = 0;
    return sw < 0 ? 1 : 2;
  }
  // 5-6. Compressor plug-in and pack index.
  int plugin = LoadCompressorPlugin(e);
  if (BuildPackIndex(e) < 0 || plugin < 0) return 1;
  // 7. One copy per game folder (loose files) or per executable (single-file game).
  if (!e.core.single_file_game) {
    e.core.folder_guard = NamedGuard::TryAcquire(e.core.folder_guard_name);
    if (!e.core.folder_guard) {
      ActivateRunningCopy(e);
      e.core.path_guard.reset();
      e.core.startup_guard.reset();
      return 2;
    }
    e.core.path_guard.reset();
  }
  // 8. The data folder. In the development layout (the configuration not in a pack) the
  // script compiler runs first and says where the data is and whether to start at all.
  if (!e.core.single_file_game && !e.resource.config_in_pack && LinkToCompiler(e) != 0) return 1;
  TestBaseFolderWritable(e);
  // 9-10. Engine tables, random seeds, scramble key.
  InitEngineTables(e);
  // 11. Window records and the game's configuration.
  InitWindowRecords(e);
  if (ReadGameConfig(e) < 0 || e.errors.fatal_reported) return 1;
  // 13. Main frame buffer and main window.
  if (CreateMainWindow(e) < 0 || e.errors.fatal_reported) return 1;
  // 14. The screen saver stays off while a game runs (the platform's timers are fine-grained
  // and its cursor is shown from the start).
  if (e.platform) e.platform->SetScreenSaverAllowed(e.display.block_screen_saver == 0);
  // 15. Node trees and the task "SYSTEM".
  CreateNodeTrees(e);
  // 16. Sound device, joysticks, start time.
  if (e.settings.sound_enabled) CreateSoundDevice(e);
  DetectJoysticks(e);
  // 17-19. (Plug-ins and the environment report come with their subsystems.)
  // 20. Compiled scripts; "SYSTEM" starts at "SYSTEM_START".
  // A fatal report while the scripts load (a damaged declaration, a label) ends the start as
  // surely as a failed step: nothing after it could run.
  if (LoadCompiledScripts(e) < 0 || StartSystemTask(e) < 0 || e.errors.fatal_reported) {
    RequestQuit(e);
    return 1;
  }
  // 21. Worker pool, sound thread, frame thread.
  if (StartThreads(e) < 0) return 1;
  // 22. Script timers and the remaining display set-up.
  SetScriptTimers(e);
  return e.errors.fatal_reported ? 1 : 0;
}

int RunEngine(Engine &e) {
  EngineScope scope(e);
  CoreState &c = e.core;
  e.frame.max_frames = e.options.frames;
  c.drain_messages = DrainMessages;
  char cwd[4096];
  std::string folder = e.options.game_folder;
  if (folder.empty()) folder = getcwd(cwd, sizeof cwd) ? cwd : ".";
  char real[4096];
  if (!realpath(folder.c_str(), real)) {
    std::fprintf(stderr, "zanove: game folder not found: %s\n", folder.c_str());
    return 1;
  }
  c.game_folder = real;
  // A single-file game is unique per executable: its paths and guards depend on knowing it.
  c.single_file_game = ExecutableCarriesGame();
  ComputePaths(e);
  // 1. The start-up guard makes copies that start at the same moment take turns, so that the
  // later one sees the earlier one's path guard. A copy of another game waits its turn
  // instead of vanishing; only a guard held for seconds means a copy hangs in its start.
  c.startup_guard = NamedGuard::Acquire("zanove1", 5000);
  if (!c.startup_guard) return 0;
  // 3. Another copy of this executable running: bring it forward and leave.
  c.path_guard = NamedGuard::TryAcquire(c.path_guard_name);
  if (!c.path_guard) {
    ActivateRunningCopy(e);
    c.startup_guard.reset();
    return 0;
  }
  c.startup_guard.reset();
  InstallActivationHandler();
  // 4. The game folder is the working folder.
  if (chdir(c.game_folder.c_str()) != 0) {
    std::fprintf(stderr, "zanove: cannot enter %s\n", c.game_folder.c_str());
    return 1;
  }
  if (e.platform) {
    std::string err;
    if (!e.platform->Init(&err)) {
      std::fprintf(stderr, "zanove: %s platform: %s\n", e.platform->Name(), err.c_str());
      return 1;
    }
  }
  // 5. Data appended to the executable.
  if (CheckAppendedData(e) < 0) return 0;
  // 6-8. Start-up sequence, main loop, shutdown.
  int rc = 0;
  {
    Watchdog watchdog(e, e.options.timeout_seconds);
    rc = StartupSequence(e);
    if (rc == 0) {
      MainLoop(e);
    } else {
      c.startup_failed = rc == 1;
    }
    Shutdown(e);
  }
  if (c.timed_out.load()) {
    std::fprintf(stderr, "zanove: --timeout: %g s passed; stopped in %s\n",
                 e.options.timeout_seconds,
                 c.timeout_place.empty() ? "no script" : c.timeout_place.c_str());
    return 3;
  }
  if (rc == 2) return 0; // second copy, or a switch that ends the process after its action
  if (c.startup_failed || e.errors.fatal_reported) return 1;
  return c.exit_code;
}

} // namespace zn
