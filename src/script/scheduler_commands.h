// Commands of the scheduler itself.
#pragma once
#include "script/handler.h"

namespace zn {

Step CmdErrorSwitch();   // ERRORSWITCH
Step CmdArgumentsOnly(); // ARGS
Step CmdMessageEnd();    // MESSAGEEND

} // namespace zn
