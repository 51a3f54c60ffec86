// MESSAGEBOX: message boxes for scripts.
#pragma once
#include <cstdint>

#include "script/handler.h"

namespace zn {

Step CmdMessageBox();  // 10

} // namespace zn
