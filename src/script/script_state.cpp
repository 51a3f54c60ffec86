/*
 * Maps the VM's current task and instruction to a script source name and line, used for error
 * locations.
 */
#include "script/script_state.h"

namespace zn {

bool CurrentScriptLocation(const ScriptState &s, std::string *file, int *line) {
  const VmState &vm = s.vm;
  const ScriptTask *t = vm.current_task;
  if (!t || !t->image) return false;
  const auto i = static_cast<std::size_t>(vm.current_instruction);
  const auto n = static_cast<std::size_t>(t->script_number);
  file->assign(n < s.script_names.size() ? s.script_names[n] : std::string());
  *line = i < t->image->line_table.size() ? t->image->line_table[i] : 0;
  return true;
}

} // namespace zn
