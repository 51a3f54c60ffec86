// The game-file subsystem's start-up steps, called in order by the start-up sequence.
// Each returns 0 on success or a negative value after reporting its own message.
#pragma once

namespace zn {

struct Engine;

int CheckAppendedData(Engine &e);         // data appended to the executable
int ReadSettingsFiles(Engine &e);         // zncfg.dat and znsfs.dat
int HandleCommandLineSwitches(Engine &e); // "/zncfg", "/info": 1 = end the process now
int LoadCompressorPlugin(Engine &e);      // the block-compressor plug-in
int BuildPackIndex(Engine &e);            // pack archives and update archives
int ReadGameConfig(Engine &e);            // znbin\zncfg.zbn

} // namespace zn
