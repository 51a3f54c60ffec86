// znasm's link mode ("znasm zn"): the compiler side of the engine's development layout.
#pragma once

namespace zn::znasm {

// Run from the game folder by the engine: compiles the sources that
// system/DODud/sources.txt lists and hands the compiled files over through the engine's
// shared blocks. Returns the process exit status.
int RunLinkMode();

} // namespace zn::znasm
