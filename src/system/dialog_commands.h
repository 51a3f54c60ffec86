// MESSAGEBOX: message boxes for scripts.
#pragma once
#include "script/handler.h"

#include <cstdint>

namespace zn {

Step CmdMessageBox(); // 10

} // namespace zn
