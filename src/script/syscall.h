// The system-operation command (its debug-log operations) and the end command.
#pragma once
#include <cstdint>

namespace zn {

std::int8_t CmdSyscall(); // 103 SYSCALL
std::int8_t CmdEnd();     // 13 END

} // namespace zn
