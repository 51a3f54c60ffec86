// Start-up steps of the game-file subsystem that are not part of one concern's file: the
// compressor plug-in and the pack index. (Settings files, switches and the game configuration
// are in config.cpp, appended data in appended_data.cpp.)
#include "resource/startup_steps.h"

#include "engine/engine.h"
#include "persist/compression.h"
#include "platform/process.h"
#include "resource/pack_archive.h"

namespace zn {

int LoadCompressorPlugin(Engine &e) {
  std::string folder = e.options.plugin_folder;
  if (folder.empty()) {
    std::string exe = ExecutablePath();
    std::size_t cut = exe.rfind('/');
    folder = cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
  }
  return LoadCompressorFrom(folder, &e.resource.compressor) == 0 ? 0 : -1;
}

int BuildPackIndex(Engine &e) {
  if (BuildIndex(e) != 0) return -1;
  // Save data needs the plug-in in this build: without it the start-up ends here.
  if (e.resource.compressor.load_failed) return -1;
  return 0;
}

} // namespace zn
