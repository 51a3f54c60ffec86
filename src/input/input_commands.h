// INPUTSET and the system variables of the input state and window events.
#pragma once
#include "script/handler.h"

#include <cstdint>

namespace zn {

struct SystemVariableProvider;

Step CmdInputSet(); // 40
// Installs the providers of numbers 107-110, 122-132, 134-537 into a table of 1000 entries.
void RegisterInputVariables(SystemVariableProvider *entries);

} // namespace zn
