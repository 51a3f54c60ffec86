// The system-operation command (its debug-log operations) and the end command.
#pragma once
#include "script/handler.h"

#include <cstdint>

namespace zn {

Step CmdSyscall(); // 103 SYSCALL
Step CmdEnd();     // 13 END

} // namespace zn
