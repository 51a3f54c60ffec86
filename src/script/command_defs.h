// The language's one table of commands: every command code with its name, the name used for it
// in C++ (`cmd::kLayerOp`, `arg::layer_op::...`), its arguments by id and a summary. The
// assembler writes znc.zbn and the language reference from it; the build generates
// `script/command_ids.h` from it, so the engine, the assembler and the tests share one set of
// codes and argument ids.
//
// Argument lists are written "id:name:kind" separated by spaces, with kind N (number),
// S (string), C (code: the handler evaluates the bytecode itself or the descriptor carries a
// jump target) or R (a variable the command reads or writes; numeric kind in znc.zbn), and an
// optional "/class" range class. Argument names are lower case and unique per command.
#pragma once
#include "script/script_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct ArgDef {
  int id = 0;
  std::string name;
  char kind = 'N'; // N numeric, S string, C code, R variable reference (numeric kind)
  int range_class = 0;
  bool numbered = false; // one of a numbered run (a0..a99, i1..i16): no C++ name of its own
};

struct CommandDef {
  int code = 0;
  std::string name;         // as scripts write it
  std::string ident;        // CamelCase, for generated C++ names
  std::vector<ArgDef> args; // sorted by id; ids without a named argument are absent
  std::string summary;
};

// All 108 commands, indexed by code.
const std::vector<CommandDef> &CommandDefinitions();

// `SYSCALL` operation numbers with their C++ names.
struct SyscallOpSpec {
  std::int32_t op;
  const char *ident;
  const char *summary;
};
const std::vector<SyscallOpSpec> &SyscallOperations();

} // namespace zn
