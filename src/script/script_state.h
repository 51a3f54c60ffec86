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

} // namespace zn
