// Start-up steps of the game-file subsystem that are not part of one concern's file: the
// compressor plug-in (beside the engine, or the copy a single-file game carries) and the pack
// index. (Settings files, switches and the game configuration are in config.cpp, appended data
// in appended_data.cpp.)
#include "resource/startup_steps.h"

#include "devtools/compiler_link.h"
#include "engine/engine.h"
#include "persist/compression.h"
#include "platform/files.h"
#include "platform/process.h"
#include "resource/appended_data.h"
#include "resource/pack_archive.h"
#include "script/error_codes.h"

#include <sys/stat.h>
#include <vector>

namespace zn {

int LoadCompressorPlugin(Engine &e) {
  std::string folder = e.options.plugin_folder;
  if (folder.empty()) {
    std::string exe = ExecutablePath();
    std::size_t cut = exe.rfind('/');
    folder = cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
  }
  // The plug-in beside the engine is the one to use: a player or the author may have put a
  // newer one there. Only when there is none does a single-file game use the copy it carries
  // (written by znpack bundle from beside the engine it bundled: the game's own plug-in,
  // trusted as that file would be).
  ResourceState &r = e.resource;
  const std::string loose = folder + "/" + kCompressorPluginName;
  struct stat st {};
  if (r.appended && lstat(loose.c_str(), &st) != 0) {
    std::vector<std::uint8_t> bytes;
    switch (ReadAppendedPlugin(r.appended_path, EmbeddedResValue(), r.archive_base, &bytes)) {
    case AppendedPlugin::kFound:
      return LoadCompressorFromMemory(bytes.data(), bytes.size(), &r.compressor) == 0 ? 0 : -1;
    case AppendedPlugin::kDamaged:
      ReportCompressorLoadFailure(0, "the copy carried inside " + r.appended_path + " is damaged",
                                  &r.compressor);
      return -1;
    case AppendedPlugin::kNone:
      break;
    }
  }
  return LoadCompressorFrom(folder, &r.compressor) == 0 ? 0 : -1;
}

int BuildPackIndex(Engine &e) {
  if (BuildIndex(e) != 0) return -1;
  // A release game whose pack was damaged at its start looks like a development layout without
  // its compiler, which would show the licence notices: name the pack instead.
  const ResourceState &r = e.resource;
  std::string compiler;
  if (!r.skipped_packs.empty() && !r.config_in_pack && !r.appended &&
      !FindGameFile(e.core.game_folder.empty() ? std::string(".") : e.core.game_folder,
                    kCompilerProgram, &compiler)) {
    ReportErrorNoLocation(err::kPackVersion, 1, r.skipped_packs.front());
    return -1;
  }
  // Save data needs the plug-in in this build: without it the start-up ends here.
  if (e.resource.compressor.load_failed) return -1;
  return 0;
}

} // namespace zn
