#include "script/script_commands.h"

#include "engine/engine.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/variables.h"

namespace zn {

Step CmdScriptInfo() {
  if (EvaluateArguments(cmd::kScriptInfo) < 0) return Step::kError;
  Engine &e = Eng();
  ArgumentValue *dest = Arg(arg::script_info::kResult);
  // The destination is required; without it there is nowhere to put the answer.
  if (!dest) return Step::kNext;
  const auto &f = e.script.files;
  const std::int64_t count = f.script_count;
  const ArgumentValue *n_arg = Arg(arg::script_info::kNo);
  const std::int64_t n = n_arg ? n_arg->value : 0;
  const bool n_ok = n_arg && n >= 1 && n <= count;
  std::int64_t number = 0;
  if (Arg(arg::script_info::kCount)) {
    number = count;
  } else if (Arg(arg::script_info::kValue)) {
    // Values are kept in list order; n counts entries from 1.
    if (n_ok && static_cast<std::size_t>(n - 1) < f.script_values.size())
      number = f.script_values[static_cast<std::size_t>(n - 1)];
  } else if (Arg(arg::script_info::kName)) {
    const auto &names = e.script.script_names;
    if (!n_ok || static_cast<std::size_t>(n - 1) >= names.size()) {
      WriteString(e, dest->var, dest->elem, "");
      return Step::kNext;
    }
    const std::string &name = names[static_cast<std::size_t>(n - 1)];
    if (!name.empty()) {
      WriteString(e, dest->var, dest->elem, name.c_str());
      return Step::kNext;
    }
    number = 0; // a script number without a name in the list
  } else if (Arg(arg::script_info::kEmote)) {
    number = 0; // the animation plug-in is a Windows library; this build has none
  }
  WriteInt(e, dest->var, dest->elem, number);
  return Step::kNext;
}

} // namespace zn
