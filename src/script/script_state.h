// State of the script runtime: compiled files and the virtual machine.
#pragma once
#include "script/script_files.h"
#include "script/vm_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct ScriptState {
  // Names of the scripts' source files by script number (for error locations).
  std::vector<std::string> script_names;
  bool script_list_loaded = false;
  ScriptFiles files;
  VmState vm;
};

// The running task's script file name and line, for error locations. False outside a task.
bool CurrentScriptLocation(const ScriptState &s, std::string *file, int *line);

} // namespace zn
