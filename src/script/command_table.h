// The `CommandTable`: the 108 command handlers indexed by command code.
#pragma once
#include "script/vm_state.h"

#include <cstdint>

namespace zn {

// The table, filled once (read-only afterwards).
const Handler *CommandTable();

// Handler of commands that exist in the language but not in this build: reports the
// command by name and code (fatal) instead of silently doing nothing.
Step NotAvailableHandler();

// Commands of the scheduler itself.
Step CmdErrorSwitch();   // 14 ERRORSWITCH
Step CmdArgumentsOnly(); // 15
Step CmdMessageEnd();    // 69 MESSAGEEND
Step CmdFrameRate();     // 28 FRAMERATE

} // namespace zn
