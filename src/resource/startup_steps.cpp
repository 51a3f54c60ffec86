// Start-up steps of the game-file subsystem. Steps not built yet succeed and do nothing.
#include "resource/startup_steps.h"

#include "core/engine.h"

namespace zn {

int CheckAppendedData(Engine&) { return 0; }
int ReadSettingsFiles(Engine&) { return 0; }
int HandleCommandLineSwitches(Engine&) { return 0; }
int LoadCompressorPlugin(Engine&) { return 0; }
int BuildPackIndex(Engine&) { return 0; }
int ReadGameConfig(Engine&) { return 0; }

} // namespace zn
