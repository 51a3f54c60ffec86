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

} // namespace zn
