// The `CommandTable`: the 108 command handlers indexed by command code.
#pragma once
#include "script/vm_state.h"

#include <cstdint>

namespace zn {

// The table, filled once (read-only afterwards).
const Handler *CommandTable();

// Handler of commands that exist in the language but not in this build: reports the
// command by name and code (fatal) instead of silently doing nothing.
std::int8_t NotAvailableHandler();

// Commands of the scheduler itself.
std::int8_t CmdErrorSwitch();   // 14 ERRORSWITCH
std::int8_t CmdArgumentsOnly(); // 15
std::int8_t CmdMessageEnd();    // 69 MESSAGEEND
std::int8_t CmdFrameRate();     // 28 FRAMERATE

} // namespace zn
