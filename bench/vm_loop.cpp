// Script machine speed: counted loops of one million iterations run by the scheduler (integer
// assignment, floating expression, string concatenation), reported as instructions per second,
// beside the same loops in Lua 5.4 (the anchor) when it is available.
#include "base/hash.h"
#include "engine/engine.h"
#include "script/scheduler.h"
#include "script/script_files.h"
#include "script/variables.h"
#include "script/vm_state.h"
#include "support/bytecode_builder.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <string>
#include <vector>

#ifdef ZN_HAVE_LUA
#include <lua.hpp>
#endif

namespace zn {
namespace {

using test::Code;

// Each benchmark iteration runs the script loop kIterations times, and kX, kF, kS and kT are
// variable numbers that stay below highest_variable (1100), which RunLoop sets.
constexpr std::int64_t kIterations = 1000000;
constexpr int kX = 1000, kF = 1001, kS = 1002, kT = 1003;

// One argument of a hand-built instruction: eval_type and op are packed into the descriptor word,
// and a target of zero or more is stored as code_length in place of the code's size.
struct Desc {
  std::uint8_t id;
  std::vector<std::uint8_t> code;
  std::uint8_t eval_type = 1;
  std::uint8_t op = 0;
  std::int64_t target = -1;
};
struct Ins {
  std::uint8_t code;
  std::vector<Desc> args;
};

// Build appends one entry to first_descriptor per instruction, then a final entry and an
// end-of-script instruction. Instruction i's arguments are therefore descriptors
// first_descriptor[i] up to first_descriptor[i + 1], and instruction_count leaves out the end
// marker.
std::unique_ptr<ScriptImage> Build(const std::vector<Ins> &program) {
  auto img = std::make_unique<ScriptImage>();
  img->script_number = 0;
  img->instruction_count = static_cast<std::uint32_t>(program.size());
  for (const Ins &in : program) {
    img->first_descriptor.push_back(static_cast<std::uint32_t>(img->descriptors.size()));
    img->instructions.push_back({in.code, static_cast<std::uint8_t>(in.args.size()), 0, 0});
    img->line_table.push_back(1);
    for (const Desc &a : in.args) {
      ArgumentDescriptor d;
      d.id = a.id;
      // eval_type sits in the low byte and op in the high byte, so the defaults (1, 0) give a word
      // of 1.
      d.word = static_cast<std::uint16_t>(a.eval_type | a.op << 8);
      d.code_offset = static_cast<std::uint32_t>(img->arg_data.size());
      // The LOOP's second argument uses this to carry 2, the index of LOOPEND, and the GOTO uses
      // it to carry kResolvedLabelBase.
      d.code_length = a.target >= 0 ? static_cast<std::uint32_t>(a.target)
                                    : static_cast<std::uint32_t>(a.code.size());
      img->arg_data.insert(img->arg_data.end(), a.code.begin(), a.code.end());
      img->descriptors.push_back(d);
    }
  }
  img->first_descriptor.push_back(static_cast<std::uint32_t>(img->descriptors.size()));
  img->instructions.push_back({kEndOfScriptCode, 0, 0, 0});
  img->line_table.push_back(1);
  return img;
}

// loop N / body / end / WAIT: one scheduler pass runs the whole loop.
void RunLoop(benchmark::State &state, const Ins &body) {
  // The engine is set up by hand with one script, one label and only the WAIT command named, since
  // the program calls no other command by name.
  Engine e;
  EngineScope scope(e);
  auto &f = e.script.files;
  f.highest_variable = 1100;
  f.script_count = 1;
  f.script_table.resize(1);
  f.load_failed.assign(1, false);
  e.script.script_names = {"bench.zns"};
  f.commands.resize(108);
  f.commands[91].name = "WAIT";
  f.commands[91].args = {{"frames", 0, 0}, {"ms", 0, 0}};
  InitTaskTree(e);
  InitVariableStore(e, f.highest_variable);
  Variable &x = e.script.vm.variables.vars[kX];
  CreateIntVar(x, 0);
  CreateFloatVar(e.script.vm.variables.vars[kF], 1.0);
  CreateStringVar(e.script.vm.variables.vars[kS], "", 0);
  CreateStringVar(e.script.vm.variables.vars[kT], "abcdefgh", 8);
  f.script_table[0] = Build({
      {46, {{0, Code().Int(kIterations).b}, {1, {}, 1, 0, 2}}}, // 0: LOOP 1000000, end 2
      body,                                                     // 1
      {49, {}},                                                 // 2: LOOPEND
      {91, {{0, Code().Int(1).b}}},                             // 3: WAIT 1
      {33, {{0, {}, 1, 0, kResolvedLabelBase}}},                // 4: GOTO SYSTEM_START
  });
  Label l;
  l.name = "SYSTEM_START";
  l.hash = LabelHash(l.name.data(), l.name.size());
  f.labels.push_back(l);
  // A start failure skips the benchmark before any timed pass.
  if (StartSystemTask(e) != 0) {
    state.SkipWithError("start failed");
    return;
  }
  ScriptTask *t =
      static_cast<ScriptTask *>(FindNode(e.task_tree.root.get(), "SYSTEM", 0)->payload.get());
  for (auto _ : state) {
    // wait_frames is cleared and the pass counter advanced before every pass, so the task left at
    // WAIT 1 by the previous pass runs its loop again in this one.
    t->wait_frames = 0;
    ++e.frame.pass_counter;
    RunSchedulerPass(e);
    // A quit request means the script stopped, so later passes would time no work.
    if (e.core.quit_requested) {
      state.SkipWithError("script stopped");
      return;
    }
  }
  // Two instructions per iteration (the body and LOOPEND).
  state.counters["instr/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2.0 * kIterations, benchmark::Counter::kIsRate);
}

// Code 44 is the assignment the scheduler runs: argument 0 is a reference to the target, and
// argument 1 is the expression in postfix order.
Ins IntAssign() { // x = x + 3
  return {44, {{0, Code().Ref(kX).b}, {1, Code().Var(kX).Int(3).Op('+').b}}};
}
Ins FloatExpression() { // f = f * 1.0000001 + 0.5
  // Only this body passes eval_type 2 for its expression; the other bodies keep the default 1.
  return {
      44,
      {{0, Code().Ref(kF).b}, {1, Code().Var(kF).Flt(1.0000001).Op('*').Flt(0.5).Op('+').b, 2}}};
}
Ins StringConcat() { // s = t + "xyz"
  return {44, {{0, Code().Ref(kS).b}, {1, Code().Var(kT).Str("xyz").Op('+').b}}};
}

void BM_VmIntegerLoop(benchmark::State &s) {
  RunLoop(s, IntAssign());
}
void BM_VmFloatLoop(benchmark::State &s) {
  RunLoop(s, FloatExpression());
}
void BM_VmStringLoop(benchmark::State &s) {
  RunLoop(s, StringConcat());
}
BENCHMARK(BM_VmIntegerLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VmFloatLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VmStringLoop)->Unit(benchmark::kMillisecond);

#ifdef ZN_HAVE_LUA
// The chunk is compiled once outside the timed loop, so each iteration measures only the call.
void RunLua(benchmark::State &state, const char *chunk) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, chunk) != LUA_OK) {
    state.SkipWithError("lua chunk");
    lua_close(L);
    return;
  }
  // luaL_ref pops the compiled function and keeps it in the registry; lua_pcall consumes the
  // function each time, so lua_rawgeti pushes it back before every call.
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      state.SkipWithError("lua run");
      break;
    }
  }
  lua_close(L);
}
void BM_LuaIntegerLoop(benchmark::State &s) {
  RunLua(s, "local x = 0 for i = 1, 1000000 do x = x + 3 end");
}
void BM_LuaFloatLoop(benchmark::State &s) {
  RunLua(s, "local f = 1.0 for i = 1, 1000000 do f = f * 1.0000001 + 0.5 end");
}
void BM_LuaStringLoop(benchmark::State &s) {
  RunLua(s, "local t, s = 'abcdefgh', '' for i = 1, 1000000 do s = t .. 'xyz' end");
}
BENCHMARK(BM_LuaIntegerLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFloatLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaStringLoop)->Unit(benchmark::kMillisecond);
#endif

} // namespace
} // namespace zn

BENCHMARK_MAIN();
