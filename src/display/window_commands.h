// The window and display commands: WINDOW, WINDOWHIDE, WINDOWINFO, SYSTEMSET.
#pragma once
#include "script/handler.h"

#include <cstdint>

namespace zn {

Step CmdWindow();     // 92
Step CmdWindowHide(); // 93
Step CmdWindowInfo(); // 94
Step CmdSystemSet();  // 81

} // namespace zn
