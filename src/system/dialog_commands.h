// MESSAGEBOX: message boxes for scripts.
#pragma once
#include <cstdint>

namespace zn {

std::int8_t CmdMessageBox();  // 10

} // namespace zn
