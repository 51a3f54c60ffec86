// Fuzz target: the configuration files. The same bytes go through znbin\zncfg.zbn,
// zncfg.dat and znsfs.dat.
#include "engine/engine.h"
#include "resource/config.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zn;
  Engine e;
  EngineScope scope(e);
  e.core.game_folder = "/nonexistent-game";
  e.errors.shown_once = true; // reports are recorded, not printed: the log stays small
  e.core.desktop_width = 1280;
  e.core.desktop_height = 720;
  ApplyGameConfig(e, data, size);
  ApplyEngineSettings(e, data, size);
  ApplySaveFolderSettings(e, data, size);
  return 0;
}
