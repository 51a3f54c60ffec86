// The window and display commands: WINDOW, WINDOWHIDE, WINDOWINFO, SYSTEMSET.
#pragma once
#include <cstdint>

namespace zn {

std::int8_t CmdWindow();      // 92
std::int8_t CmdWindowHide();  // 93
std::int8_t CmdWindowInfo();  // 94
std::int8_t CmdSystemSet();   // 81

} // namespace zn
