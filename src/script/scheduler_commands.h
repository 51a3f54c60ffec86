// Commands of the scheduler itself.
#pragma once
#include "script/arguments.h"
#include "script/handler.h"

namespace zn {

Step CmdErrorSwitch();   // ERRORSWITCH
Step CmdArgumentsOnly(); // ARGS
Step CmdMessageEnd();    // MESSAGEEND

// Codes whose whole work is evaluating their arguments (a menu, a movie and a mathematics code
// kept for old scripts): an argument's failure still stops the task.
template <int kCode> Step CmdEvaluateOnly() {
  return EvaluateArguments(kCode) ? Step::kError : Step::kNext;
}

} // namespace zn
