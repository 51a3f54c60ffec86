// Fuzzes the expression evaluator with random argument bytecode in all four modes (also in
// declaration and name mode) over a few typed variables, and the task state text reader.
// The first byte selects what the rest is.
#include "engine/engine.h"
#include "script/expression.h"
#include "script/scheduler.h"
#include "script/script_files.h"
#include "script/task_state.h"
#include "script/variables.h"
#include "script/vm_state.h"

#include <cstdint>
#include <string>

namespace {

struct Setup {
  zn::Engine e;
  Setup() {
    zn::EngineScope scope(e);
    auto &f = e.script.files;
    f.highest_variable = 1010;
    f.script_count = 2;
    f.script_table.resize(2);
    f.load_failed.assign(2, false);
    e.script.script_names = {"main.zns", "sub.zns"};
    zn::InitTaskTree(e);
    zn::InitVariableStore(e, f.highest_variable);
    auto &vars = e.script.vm.variables.vars;
    vars[1000].dim_count = 2;
    vars[1000].dims[0] = 3;
    vars[1000].dims[1] = 4;
    zn::CreateIntVar(vars[1000], 5);
    zn::CreateFloatVar(vars[1001], 2.5);
    vars[1002].dim_count = 1;
    vars[1002].dims[0] = 4;
    zn::CreateStringVar(vars[1002], "text", 4);
    // A body for the task state texts to name.
    for (int n = 0; n < 2; ++n) {
      auto img = std::make_unique<zn::ScriptImage>();
      img->script_number = n;
      img->instruction_count = 4;
      img->instructions.assign(5, zn::Instruction{0, 0, 0, 0});
      img->instructions[4].code = zn::kEndOfScriptCode;
      img->first_descriptor.assign(6, 0);
      img->line_table.assign(5, 1);
      f.script_table[static_cast<std::size_t>(n)] = std::move(img);
    }
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Setup setup;
  zn::Engine &e = setup.e;
  zn::EngineScope scope(e);
  e.errors.shown_once = true; // no dialogs (or stderr) for every report
  e.core.quit_requested = 0;
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const std::uint8_t *code = data + 1;
  const auto length = static_cast<std::uint32_t>(size - 1);
  zn::ExprState &s = e.script.vm.expr;
  if (selector >= 0xF0) {
    zn::ScriptTask t;
    zn::ReadTaskState(e, &t, std::string(reinterpret_cast<const char *>(code), length), "TASK");
    return 0;
  }
  const std::uint8_t mode = static_cast<std::uint8_t>(1 + (selector & 3));
  s.declaration_mode = (selector & 4) ? 1 : 0;
  char out[zn::kExprTextSize];
  if (selector & 8) {
    std::string text;
    zn::EvalConstantName(e, code, length, &text);
  } else if (mode >= 3) {
    zn::RunExpression(s, code, length, mode);
    if (s.slots[0] != 0) (void)zn::EvalString(s, code, length, out);
  } else {
    zn::RunExpression(s, code, length, mode);
  }
  s.declaration_mode = 0;
  return 0;
}
