// Test support for the script machine: hand-assembled argument bytecode, script bodies built
// in memory, command definitions and an engine set up without files.
#pragma once
#include "base/hash.h"
#include "engine/engine.h"
#include "script/arguments.h"
#include "script/expression.h"
#include "script/flow_commands.h"
#include "script/scheduler.h"
#include "script/script_files.h"
#include "script/variables.h"
#include "script/vm_state.h"
#include "support/bytecode_builder.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace zn::test {

// One argument descriptor: bytecode, or a jump target in the code-length field.
struct A {
  // Argument id as the command definition numbers it, for example 0 for "frames" of WAIT (code
  // 91).
  std::uint8_t id = 0;
  std::vector<std::uint8_t> code;
  // Default 1 ends up in the low byte of the descriptor word unless `word` is set.
  std::uint8_t eval_type = 1;
  // Assign operator for the high byte of the word; the fixture's Assign helper passes it only on
  // the target argument.
  std::uint8_t assign_op = 0;
  // A value of 0 or more marks a jump target and no bytecode is stored; -1 means `code` is the
  // argument's program.
  std::int64_t target = -1;
  // When nonzero, BuildImage stores this word unchanged in place of the eval_type and assign_op
  // packing.
  std::uint16_t word = 0; // CALL label word
};
// Bytecode argument: target -1 and word 0, so BuildImage copies c.b into the image and packs `et`
// and `op` into the word.
inline A Ex(std::uint8_t id, const Code &c, std::uint8_t et = 1, std::uint8_t op = 0) {
  return A{id, c.b, et, op, -1, 0};
}
// Jump-target argument with empty code; BuildImage puts `target` in code_length, where flow
// handlers read their destination.
inline A Tgt(std::uint8_t id, std::int64_t target) {
  return A{id, {}, 1, 0, target, 0};
}

// One instruction to assemble: command code, its arguments in the order given, and the instruction
// flag byte.
struct In {
  std::uint8_t code;
  std::vector<A> args;
  std::uint8_t flag = 0;
};

// A body with the end-of-script sentinel, lines numbered 10, 20, 30 ...
inline std::unique_ptr<ScriptImage> BuildImage(int number, const std::vector<In> &ins) {
  // Filled the way a parsed body would be: instruction i's descriptors run from
  // first_descriptor[i] to first_descriptor[i + 1].
  auto img = std::make_unique<ScriptImage>();
  img->script_number = number;
  img->instruction_count = static_cast<std::uint32_t>(ins.size());
  for (const In &in : ins) {
    // Taken before this instruction's descriptors are appended, so it is the index of its first
    // one; an instruction with no arguments gets the same start as the next.
    img->first_descriptor.push_back(static_cast<std::uint32_t>(img->descriptors.size()));
    img->instructions.push_back(
        Instruction{in.code, static_cast<std::uint8_t>(in.args.size()), in.flag, 0});
    img->line_table.push_back(static_cast<std::int32_t>(img->line_table.size() + 1) * 10);
    for (const A &a : in.args) {
      ArgumentDescriptor d;
      d.id = a.id;
      // The shift binds tighter than `|`: eval_type 2 with assign_op 1 gives 0x0102 = 258.
      d.word = a.word ? a.word : static_cast<std::uint16_t>(a.eval_type | a.assign_op << 8);
      // Target 0 still counts as a target. No bytes are added, so code_offset just points at the
      // current end of arg_data.
      if (a.target >= 0) {
        d.code_length = static_cast<std::uint32_t>(a.target);
        d.code_offset = static_cast<std::uint32_t>(img->arg_data.size());
      } else {
        d.code_offset = static_cast<std::uint32_t>(img->arg_data.size());
        d.code_length = static_cast<std::uint32_t>(a.code.size());
        // Programs sit back to back in arg_data, and each descriptor records its own offset and
        // length.
        img->arg_data.insert(img->arg_data.end(), a.code.begin(), a.code.end());
      }
      img->descriptors.push_back(d);
    }
  }
  // Closing boundary, so the last instruction, and the sentinel with no arguments, both get an end
  // index for their descriptor range.
  img->first_descriptor.push_back(static_cast<std::uint32_t>(img->descriptors.size()));
  // The sentinel is not counted in instruction_count, which was set from ins.size() above.
  img->instructions.push_back(Instruction{kEndOfScriptCode, 0, 0, 0});
  // line_table holds n entries here, so the sentinel repeats the last line (2 instructions give
  // 10, 20, 20); an empty body gives 0.
  img->line_table.push_back(static_cast<std::int32_t>(img->line_table.size()) * 10);
  return img;
}

// Command definitions written "id:name:kind/class" (kinds N, S, C).
inline void Define(Engine &e, int code, const std::string &name, const std::string &layout) {
  // Definitions are indexed by command code, so slots 0 through 107 must exist.
  auto &defs = e.script.files.commands;
  // Only grows the table, so commands defined earlier are kept; a code of 108 or more would index
  // past the end.
  if (defs.size() < 108) defs.resize(108);
  CommandDefinition &c = defs[static_cast<std::size_t>(code)];
  c.name = name;
  // A repeated Define replaces the argument list rather than adding to it.
  c.args.clear();
  std::istringstream in(layout);
  std::string item;
  // Items are split on whitespace. Each is "id:name:kind" with an optional "/class", for example
  // "14:f1:C".
  while (in >> item) {
    // c1 and c2 are the two colons. For "14:f1:C" they are 2 and 5, giving id 14, name "f1" and
    // kind "C".
    const auto c1 = item.find(':'), c2 = item.find(':', c1 + 1);
    const int id = std::stoi(item.substr(0, c1));
    const std::string arg_name = item.substr(c1 + 1, c2 - c1 - 1);
    std::string kind = item.substr(c2 + 1);
    int range = 0;
    // A suffix like "N/28" sets range 28 and leaves kind "N"; without a slash the range stays 0.
    if (auto slash = kind.find('/'); slash != std::string::npos) {
      range = std::stoi(kind.substr(slash + 1));
      kind = kind.substr(0, slash);
    }
    // Ids need not be dense. TASK's id 37 grows args to 38 entries, and the gaps stay
    // default-constructed.
    if (c.args.size() <= static_cast<std::size_t>(id))
      c.args.resize(static_cast<std::size_t>(id) + 1);
    c.args[static_cast<std::size_t>(id)] =
        ArgumentDefinition{arg_name,
                           static_cast<std::uint8_t>(kind == "N"   ? 0
                                                     : kind == "S" ? 1
                                                                   : 2),
                           static_cast<std::uint8_t>(range)};
  }
}

// Fixture with an engine that loads no files: three empty script slots, the commands the VM tests
// use, a task tree and a variable store.
class VmTest : public ::testing::Test {
protected:
  Engine e;
  // Declared after `e`, so it is constructed after the engine and destroyed before it.
  EngineScope scope{e};

  void SetUp() override {
    auto &f = e.script.files;
    // The variable store is sized from this value by InitVariableStore at the end of SetUp.
    f.highest_variable = 1100;
    // Slots 0 to 2 get the names below. Install fills a slot with a body; load_failed marks none
    // as failed.
    f.script_count = 3;
    f.script_table.resize(3);
    f.load_failed.assign(3, false);
    e.script.script_names = {"main.zns", "sub.zns", "other.zns"};
    e.script.script_list_loaded = true;
    // Command codes here match the instruction builders at the end of this header, for example
    // WAIT 91, LOOP 46 and STRING 80.
    Define(e, 13, "END", "0:restart:N");
    Define(e, 25, "FLOAT", "0:decl:C 1:value:C");
    Define(e, 28, "FRAMERATE", "0:rate:N 1:skip:N");
    Define(e, 37, "BREAK", "0:levels:N");
    Define(e, 38, "CONTINUE", "0:levels:N");
    Define(e, 41, "INT", "0:decl:C 1:value:N");
    Define(e, 43, "LABELEXISTS", "0:label:S 1:result:N 2:test:N");
    Define(e, 46, "LOOP", "0:count:C 1:end:C");
    Define(e, 47, "LOOPBREAK", "0:levels:N");
    Define(e, 48, "LOOPCONTINUE", "0:levels:N");
    Define(e, 80, "STRING", "0:decl:C 1:value:S");
    Define(e, 83, "TASK",
           "0:path:S 1:run1:N 2:run2:N 3:order:N 4:p1:N 5:p2:N 14:f1:C 15:f2:C 34:label:S "
           "35:state:S 37:now:N");
    Define(e, 84, "TASKEND", "0:path:S");
    Define(e, 85, "TASKINFO",
           "0:path:S 1:result:N 2:exists:N 3:run1:N 5:order:N 6:file:N 7:script:N 8:line:N "
           "16:blockdepth:N 17:calldepth:N 18:loopdepth:N 19:state:N");
    Define(e, 89, "STROP",
           "0:src:N 1:dst:N 2:delete:N 3:substr:N 4:start:N 5:length:N 6:convert:N 7:upper:N "
           "8:upperall:N 9:lower:N 10:lowerall:N 11:wide:N 12:narrow:N 13:resize:N "
           "14:insert:N 15:remove:N");
    Define(e, 90, "VARINFO",
           "0:src:N 1:result:N 2:type:N 3:charwidth:N 4:dims:N 5:size1:N 6:size2:N "
           "13:length:N 14:find:N 15:min:N 16:int:N 17:float:N 18:text:S 19:from:N 20:to:N");
    Define(e, 91, "WAIT", "0:frames:N 1:ms:N");
    Define(e, 103, "SYSCALL", "0:op:N 1:result:N 22:t1:S");
    // Runs after the file tables are filled in, so the tree and the variable store are built on
    // this setup.
    InitTaskTree(e);
    InitVariableStore(e, f.highest_variable);
  }

  // Indexes with operator[], so the number must be within the store InitVariableStore created.
  Variable &V(int n) { return e.script.vm.variables.vars[static_cast<std::size_t>(n)]; }
  // Sets the dimensions before creating the variable; an empty `dims` makes a scalar. ASSERT_EQ in
  // a void helper ends only this helper on failure, not the test.
  void MakeInt(int n, std::int64_t v = 0, std::vector<int> dims = {}) {
    Variable &x = V(n);
    x.dim_count = static_cast<std::uint8_t>(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i)
      x.dims[i] = dims[i];
    ASSERT_EQ(CreateIntVar(x, v), 0);
  }
  void MakeFloat(int n, double v = 0, std::vector<int> dims = {}) {
    Variable &x = V(n);
    x.dim_count = static_cast<std::uint8_t>(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i)
      x.dims[i] = dims[i];
    ASSERT_EQ(CreateFloatVar(x, v), 0);
  }
  void MakeString(int n, const std::string &v = "", std::vector<int> dims = {}) {
    Variable &x = V(n);
    x.dim_count = static_cast<std::uint8_t>(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i)
      x.dims[i] = dims[i];
    ASSERT_EQ(CreateStringVar(x, v.data(), v.size()), 0);
  }
  // at() throws std::out_of_range for an element past the variable's storage, rather than reading
  // outside it.
  std::int64_t I(int n, std::int64_t idx = 0) {
    return V(n).ints.at(static_cast<std::size_t>(idx));
  }
  double F(int n, std::int64_t idx = 0) { return V(n).floats.at(static_cast<std::size_t>(idx)); }
  std::string S(int n, std::int64_t idx = 0) {
    return V(n).strings.at(static_cast<std::size_t>(idx));
  }

  void Install(int number, const std::vector<In> &ins) {
    e.script.files.script_table[static_cast<std::size_t>(number)] = BuildImage(number, ins);
    // Cleared along with the body, because pairs found for the old body would not fit the
    // replacement.
    e.script.vm.handler_pairs.clear(); // tables of a replaced body
  }
  void AddLabel(const std::string &name, int script, int instruction, int block = 0,
                int count = 0) {
    // Labels go straight into the file tables; FindLabel then looks them up by hash through the
    // buckets rebuilt below.
    auto &labels = e.script.files.labels;
    Label l;
    l.name = name;
    l.hash = LabelHash(name.data(), name.size());
    l.instruction = instruction;
    l.script = static_cast<std::uint16_t>(script);
    l.block_depth = static_cast<std::uint8_t>(block);
    l.count_depth = static_cast<std::uint8_t>(count);
    labels.push_back(l);
    // Keep the table sorted by hash with bucket starts, as the loader does.
    std::sort(labels.begin(), labels.end(),
              [](const Label &a, const Label &b) { return a.hash < b.hash; });
    auto &buckets = e.script.files.label_buckets;
    // bucket[t] becomes the index of the first label whose top hash byte is t or more, or
    // labels.size() if there is none. Top bytes 3 and 200 give 0 for buckets 0 to 3, 1 for 4 to
    // 200, and 2 above.
    for (int t = 255; t >= 0; --t) {
      buckets[static_cast<std::size_t>(t)] = static_cast<std::int32_t>(labels.size());
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if ((labels[i].hash >> 24) >= static_cast<std::uint32_t>(t)) {
          buckets[static_cast<std::size_t>(t)] = static_cast<std::int32_t>(i);
          break;
        }
      }
    }
    buckets[0] = 0;
  }
  int LabelNumber(const std::string &name) { return FindLabel(e, name); }

  // Runs the main script from its first instruction in the task "SYSTEM".
  void Start(const std::vector<In> &ins) {
    // The body goes in slot 0, and its entry label points at instruction 0 with no open blocks or
    // loops.
    Install(0, ins);
    AddLabel("SYSTEM_START", 0, 0);
    ASSERT_EQ(StartSystemTask(e), 0);
    ScriptTask *t = Task("SYSTEM");
    // Clearing both waits lets the first Frame() run the task at once.
    t->wait_frames = 0;
    t->wait_until = 0;
  }
  // One frame's passes, as the frame step runs them.
  void Frame() {
    do {
      e.frame.run_again = 0;
      ++e.frame.pass_counter;
      RunSchedulerPass(e);
    } while (e.frame.run_again && !e.core.quit_requested);
  }
  void Frames(int n) {
    // Stops early once a quit is requested, so fewer than n frames may run.
    for (int i = 0; i < n && !e.core.quit_requested; ++i)
      Frame();
  }
  ScriptTask *Task(const std::string &name) {
    // Searches the whole tree from its root by name. The payload is cast to ScriptTask without any
    // check, and nullptr comes back when no node matches.
    Node *n = FindNode(e.task_tree.root.get(), name, 0);
    return n ? static_cast<ScriptTask *>(n->payload.get()) : nullptr;
  }

  // Evaluates `c` in `mode`, as a handler would.
  std::int64_t EvalI(const Code &c) {
    // Runs the bytes of `c` through the VM's shared expression state.
    return EvalInt(e.script.vm.expr, c.b.data(), static_cast<std::uint32_t>(c.b.size()));
  }
  double EvalF(const Code &c) {
    return EvalFloat(e.script.vm.expr, c.b.data(), static_cast<std::uint32_t>(c.b.size()));
  }
  // kModeStringInt calls EvalString and any other mode calls EvalStringFloat; both write into
  // `buf`.
  std::string EvalS(const Code &c, std::uint8_t mode = kModeStringInt) {
    // Preset with a marker, so a call that writes nothing shows "<untouched>" in the result.
    char buf[kExprTextSize] = "<untouched>";
    std::uint32_t n =
        mode == kModeStringInt
            ? EvalString(e.script.vm.expr, c.b.data(), static_cast<std::uint32_t>(c.b.size()), buf)
            : EvalStringFloat(e.script.vm.expr, c.b.data(), static_cast<std::uint32_t>(c.b.size()),
                              buf);
    // A length of 0 reads `buf` only up to its first NUL, which yields the marker if nothing was
    // written.
    return n ? std::string(buf, n) : std::string(buf);
  }
  std::int32_t LastError() const { return e.errors.last_code; }
  bool Quit() const { return e.core.quit_requested != 0; }
};

// Common instructions.
inline In Assign(int var, const Code &value, std::uint8_t op = 0, std::uint8_t et = 1) {
  // Command 44: argument 0 is a reference to `var` and carries the assign operator, argument 1 is
  // the value with eval type `et`.
  return In{44, {Ex(0, Code().Ref(var), 1, op), Ex(1, value, et)}};
}
inline In AssignElem(const Code &target, const Code &value, std::uint8_t op = 0) {
  // Same layout as Assign, but the target is any program, such as an array element reference.
  return In{44, {Ex(0, target, 1, op), Ex(1, value)}};
}
inline In If(const Code &cond, std::int64_t false_target, std::int64_t end) {
  // Command 35: condition, then the false target as argument 1 and the end target as argument 2.
  return In{35, {Ex(0, cond), Tgt(1, false_target), Tgt(2, end)}};
}
inline In Levels(std::uint8_t code, std::int64_t n) {
  // Single argument 0 holding the level count, for BREAK, CONTINUE, LOOPBREAK or LOOPCONTINUE.
  return In{code, {Ex(0, Code().Int(n))}};
}
inline In Plain(std::uint8_t code) {
  return In{code, {}};
}
inline In Loop(const Code &count, std::int64_t end) {
  // Command 46 with the count as argument 0 and the end target as argument 1, matching the LOOP
  // definition.
  return In{46, {Ex(0, count), Tgt(1, end)}};
}
inline In WaitFrames(std::int64_t n) {
  // WAIT (91) with only "frames" (id 0).
  return In{91, {Ex(0, Code().Int(n))}};
}
inline In Goto(const std::string &label) {
  // Command 33 with the label name as a string program.
  return In{33, {Ex(0, Code().Str(label))}};
}
// A number as an argument program.
inline Code N(std::int64_t v) {
  return Code().Int(v);
}
// Parks the task for good, so the program's end is never reached.
inline In Halt() {
  // A wait of a million frames is far longer than any test runs.
  return WaitFrames(1000000);
}

} // namespace zn::test
