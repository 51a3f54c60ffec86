// Flow-control commands.
//
// Sections: helpers | GOTO, CALL, RETURN | blocks | counted loops | labels and waits |
// tasks | text and expressions.
#include "script/flow_commands.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/expression_cache.h"
#include "script/scheduler.h"
#include "script/script_files.h"
#include "script/task_state.h"

#include <cstring>

namespace zn {
namespace {
// Stack entries sit at indices 0..kStackLimit-1, and every push refuses a depth at or above
// kMaxDepth. So the deepest entry a push writes (CALL's frame at call_depth+1, or IF's and LOOP's
// entry at the current depth) stays inside the stack arrays.
constexpr int kMaxDepth = kStackLimit - 1;

VmState &Vm() {
  return Eng().script.vm;
}
ScriptTask *Task() {
  return Vm().current_task;
}

// Moves the task to label `number` (loading its script when it differs).
int JumpToLabel(Engine &e, ScriptTask *t, int number) {
  // The label number must already be valid: it is either range-checked against labels or returned
  // by FindLabel.
  const Label &l = e.script.files.labels[static_cast<std::size_t>(number)];
  // A rebind is also needed when the task has no image yet, as for a task that TASK has just
  // created.
  if (l.script != t->script_number || !t->image) {
    // A failed bind ends the jump with -1 before the program counter is touched.
    if (BindTaskScript(e, t, l.script) < 0) return -1;
  }
  return SetTaskPc(t, l.instruction);
}

int LabelNumberOf(Engine &e, const char *name) {
  int n = FindLabel(e, name, std::strlen(name));
  // A negative result goes back to the caller after the error has been reported, so callers only
  // return Step::kError.
  if (n < 0) ReportError(err::kLabelNotFound, 1, name);
  return n;
}

// Allocates the entry only on first use and keeps an existing one with its old contents. With
// nothrow allocation a failure is reported as out of memory and yields null, which callers turn
// into Step::kError.
template <typename T> T *Ensure(std::unique_ptr<T> &slot) {
  if (!slot) slot.reset(new (std::nothrow) T());
  if (!slot) ReportErrorNoLocation(err::kOutOfMemory, 1);
  return slot.get();
}

// For block and loop commands the descriptor's code_length field holds an instruction number
// rather than a code size. 0 means "no target", and IF and ELSE test for that.
std::int32_t Target(const ArgumentDescriptor &d) {
  return static_cast<std::int32_t>(d.code_length);
}

std::int64_t EvalDescriptor(const ArgumentDescriptor &d) {
  VmState &vm = Vm();
  const ScriptImage &img = *vm.current_task->image;
  CodeSpan c = ArgumentCode(img, d);
  // The descriptor's position in the image's descriptor array keys the cache, so `d` must be an
  // element of the current task's image descriptors.
  const std::size_t index = static_cast<std::size_t>(&d - img.descriptors.data());
  return CachedEvalInt(vm.expr, TaskExprCache(vm, *vm.current_task), index, d.EvalType(), c.data,
                       c.length);
}

// Task node named by argument `id` (the current task's node when absent or empty). Sets
// *path to the resolved path. Returns false after an error.
bool TaskNodeFor(Engine &e, int code, int id, Node **node, std::string *path) {
  *node = nullptr;
  // The path is cleared first so callers never report a stale path.
  path->clear();
  ArgumentValue *a = Arg(id);
  if (!a || !a->text || a->text[0] == 0) {
    *node = Vm().current_task_node;
    if (*node) *path = (*node)->name;
    return true;
  }
  int r = ResolvePath(path, a->text.get(), e.task_tree.base_name, false);
  // A failed resolve makes the caller return Step::kError without a further report here.
  if (r < 0) return false;
  if (r == kPathGroup) {
    ReportError(err::kTaskIsGroup, 1, CommandName(code), *path);
    return false;
  }
  *node = FindNode(e.task_tree.root.get(), *path, 0);
  return true;
}

// Fills slots 1..count, and slot 0 is never written. An integer argument wins over a floating one,
// which wins over a string one. With CALL's bases (0, 16, 32), slot 3 reads argument ids 3, 19 and
// 35. Slots above `count` keep their earlier contents.
void CopyValues(CallValues &to, int count, int int_base, int float_base, int string_base) {
  ExprState &s = Vm().expr;
  if (count > kCallValues) count = kCallValues;
  for (int i = 1; i <= count; ++i) {
    if (ArgumentValue *a = Arg(int_base + i)) {
      to.ints[i] = a->value;
      to.given[i] = 1;
    } else if (ArgumentValue *f = Arg(float_base + i)) {
      // A floating argument that still carries code is evaluated now in floating arithmetic rather
      // than taken from its integer value.
      to.floats[i] = f->code ? EvalFloat(s, f->code, f->code_size) : static_cast<double>(f->value);
      to.given[i] = 1;
    } else if (ArgumentValue *t = Arg(string_base + i)) {
      to.strings[i].assign(t->text ? t->text.get() : "");
      to.given[i] = 1;
    } else {
      to.ints[i] = 0;
      to.floats[i] = 0.0;
      to.strings[i].clear();
      to.given[i] = 0;
    }
  }
}

} // namespace

std::unique_ptr<ScriptTask> NewScriptTask() {
  // Entry 0 of each stack exists from the start, so depth-0 reads such as CALL's caller frame
  // never meet a null entry.
  auto t = std::make_unique<ScriptTask>();
  t->call_frames[0] = std::make_unique<CallFrame>();
  t->block_stack[0] = std::make_unique<BlockEntry>();
  t->count_stack[0] = std::make_unique<CountEntry>();
  return t;
}

int EnsureStackEntries(ScriptTask *t) {
  // Allocates through the depth itself (inclusive), because CALL writes the caller frame at
  // call_depth and GOTO sets depths without pushing. The kStackLimit bound keeps a corrupt depth
  // from indexing past the arrays.
  for (int i = 0; i <= t->block_depth && i < kStackLimit; ++i) {
    if (!Ensure(t->block_stack[i])) return -1;
  }
  for (int i = 0; i <= t->count_depth && i < kStackLimit; ++i) {
    if (!Ensure(t->count_stack[i])) return -1;
  }
  for (int i = 0; i <= t->call_depth && i < kStackLimit; ++i) {
    if (!Ensure(t->call_frames[i])) return -1;
  }
  return 0;
}

void ClearTextBuffer(TextBuffer &tb) {
  // Skipped unless the buffer was marked changed, so an untouched buffer costs nothing. TEXTCLEAR
  // sets the mark to force a clear.
  if (!tb.changed) return;
  tb.changed = 0;
  for (auto &c : tb.counters)
    c = 0;
  // Both buffers are cleared as 8192-byte areas, so they must hold at least that many bytes.
  std::memset(tb.text.get(), 0, 8192);
  std::memset(tb.kinds.get(), 0, 8192);
}

// ---- GOTO, CALL, RETURN ----------------------------------------------------------------------

Step CmdGoto() {
  Engine &e = Eng();
  ScriptTask *t = Task();
  std::uint8_t count = 0;
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  if (count < 1) return Fail(ReportError(err::kBadExpressionOp, 1, 0));
  int label;
  // A code length at or above kResolvedLabelBase carries an already resolved label number: base+5
  // means label 5. It is still checked against the label count.
  if (d[0].code_length >= kResolvedLabelBase) {
    label = static_cast<int>(d[0].code_length - kResolvedLabelBase);
    if (static_cast<std::size_t>(label) >= e.script.files.labels.size()) {
      return Fail(ReportError(err::kBadExpressionOp, 1, 0));
    }
  } else {
    char name[kExprTextSize];
    name[0] = 0;
    // Otherwise the descriptor's program is evaluated as text that names the label.
    CodeSpan c = DescriptorCode(d[0]);
    EvalString(Vm().expr, c.data, c.length, name);
    // A quit request after the evaluation means it failed, and it was already reported.
    if (e.core.quit_requested) return Step::kError;
    label = LabelNumberOf(e, name);
    if (label < 0) return Step::kError;
  }
  const Label &l = e.script.files.labels[static_cast<std::size_t>(label)];
  // A label's recorded depths count from the start of its subroutine. Inside a call, the depths
  // saved in the caller's frame are added. For example, label block depth 1 plus saved depth 2
  // gives block depth 3.
  int bd = l.block_depth, cd = l.count_depth;
  if (t->call_depth > 0) {
    const CallFrame *f = t->call_frames[t->call_depth - 1].get();
    bd += f->saved_block_depth;
    cd += f->saved_count_depth;
  }
  if (bd > kMaxDepth || cd > kMaxDepth) {
    // The error names IF when the block depth overflows and LOOP otherwise.
    const char *name = CommandName(bd > kMaxDepth ? cmd::kIf : cmd::kLoop);
    return Fail(ReportError(err::kNestingTooDeep, 1, name, name, 64));
  }
  t->block_depth = static_cast<std::uint8_t>(bd);
  t->count_depth = static_cast<std::uint8_t>(cd);
  // The depths were set directly, so their stack entries may not exist yet.
  if (EnsureStackEntries(t) < 0) return Step::kError;
  return StepOf(JumpToLabel(e, t, label));
}

Step CmdCall() {
  Engine &e = Eng();
  ScriptTask *t = Task();
  if (EvaluateCallArguments(cmd::kCall)) return Step::kError;
  const char *name = CommandName(cmd::kCall);
  if (t->call_depth >= kMaxDepth) return Fail(ReportError(err::kNestingTooDeep, 1, name, name, 64));
  const int level = t->call_depth + 1;
  // The new level's frame receives the call's values, while the caller's frame (at the old depth)
  // receives the return address below.
  CallFrame *f = Ensure(t->call_frames[level]);
  if (!f) return Step::kError;
  const auto i = static_cast<std::size_t>(Vm().current_instruction);
  const Instruction &ins = t->image->instructions[i];
  // The instruction's flag holds the number of values passed.
  f->args.count = ins.flag;
  // Copying is skipped when the label is the only argument, which leaves the previous values in
  // the frame.
  if (!(ins.arg_count == 1 && Arg(arg::call::kLabel))) CopyValues(f->args, ins.flag, 0, 16, 32);

  int label = -1;
  std::uint8_t count = 0;
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  for (int k = 0; k < count; ++k) {
    // A descriptor with id 0 and a nonzero word carries a resolved label number. When several do,
    // the last one wins.
    if (d[k].id == 0 && d[k].word != 0) label = d[k].word;
  }
  // An absent or out-of-range number falls back to looking the label up by its text.
  if (label < 0 || static_cast<std::size_t>(label) >= e.script.files.labels.size()) {
    label = LabelNumberOf(e, ArgText(arg::call::kLabel));
    if (label < 0) return Step::kError;
  }
  CallFrame *here = t->call_frames[t->call_depth].get();
  // The call resumes at the instruction after CALL, possibly in another script.
  here->return_instruction = Vm().current_instruction + 1;
  here->return_script = t->script_number;
  // The call line is 0 when the instruction lies beyond the line table. TASKINFO reads it as the
  // root line.
  here->call_line = i < t->image->line_table.size() ? t->image->line_table[i] : 0;
  // These saved depths are what GOTO adds to a label's depths and what RETURN's caller sees
  // restored implicitly.
  here->saved_block_depth = t->block_depth;
  here->saved_count_depth = t->count_depth;
  // The depth is raised before the jump, so the frames are in place for RETURN and for a GOTO
  // inside the callee.
  t->call_depth = static_cast<std::uint8_t>(level);
  return StepOf(JumpToLabel(e, t, label));
}

Step CmdReturn() {
  Engine &e = Eng();
  ScriptTask *t = Task();
  if (EvaluateArguments(cmd::kReturn)) return Step::kError;
  if (t->call_depth == 0) {
    // RETURN at depth 0 ends an ordinary task: its node is detached and the turn ends. A system
    // task cannot end this way, so there it is an error.
    if (t->is_system_task) {
      const char *name = CommandName(cmd::kReturn);
      return Fail(ReportError(err::kUnmatchedBlock, 1, name, name, CommandName(cmd::kCall)));
    }
    DetachNode(Vm().current_task_node, &e.task_tree);
    return Step::kEndTurn;
  }
  // This is the caller's frame, written by CALL, which holds the return address and receives the
  // results.
  CallFrame *f = t->call_frames[t->call_depth - 1].get();
  const Instruction &ins =
      t->image->instructions[static_cast<std::size_t>(Vm().current_instruction)];
  f->results.count = ins.flag;
  // With bases -1, 15 and 31, result slot 1 reads argument ids 0, 16 and 32.
  if (ins.arg_count > 0) CopyValues(f->results, ins.flag, -1, 15, 31);
  t->call_depth = static_cast<std::uint8_t>(t->call_depth - 1);
  // The script is rebound only when the call crossed into another script.
  if (f->return_script != t->script_number && BindTaskScript(e, t, f->return_script) < 0) {
    return Step::kError;
  }
  return StepOf(SetTaskPc(t, f->return_instruction));
}

// ---- blocks ----------------------------------------------------------------------------------

Step CmdIf() {
  ScriptTask *t = Task();
  std::uint8_t count = 0;
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  // IF needs three descriptors: the condition, the next-branch target and the end target.
  if (count < 3) return Fail(ReportError(err::kBadExpressionOp, 1, 0));
  if (t->block_depth >= kMaxDepth) {
    const char *name = CommandName(cmd::kIf);
    return Fail(ReportError(err::kNestingTooDeep, 1, name, name, 64));
  }
  BlockEntry *b = Ensure(t->block_stack[t->block_depth]);
  if (!b) return Step::kError;
  // The IF instruction itself is recorded, because CONTINUE jumps back to it to re-push the block
  // and re-test the condition.
  b->opening = Vm().current_instruction;
  // The loop depth is saved so that BREAK and CONTINUE can drop loops opened inside the block.
  b->count_depth = t->count_depth;
  b->end_target = Target(d[2]);
  // The block is pushed before the test, so both outcomes leave it open until BLOCKEND.
  ++t->block_depth;
  if (EvalDescriptor(d[0]) != 0) return Step::kNext;
  // A false condition goes to the next branch, or to the block's end when there is none (target
  // 0).
  const std::int32_t target = Target(d[1]) != 0 ? Target(d[1]) : b->end_target;
  return StepOf(SetTaskPc(t, target));
}

Step CmdElse() {
  ScriptTask *t = Task();
  if (t->block_depth == 0) {
    const char *name = CommandName(cmd::kElse);
    return Fail(ReportError(err::kUnmatchedBlock, 1, name, name, CommandName(cmd::kIf)));
  }
  const Instruction &ins =
      t->image->instructions[static_cast<std::size_t>(Vm().current_instruction)];
  // With flag 0 the ELSE has no condition, and execution simply continues into its branch.
  if (ins.flag == 0) return Step::kNext;
  std::uint8_t count = 0;
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  if (count < 2) return Fail(ReportError(err::kBadExpressionOp, 1, 0));
  // A conditional branch whose condition holds runs its body. Otherwise control skips to the next
  // branch or to the end of the innermost block.
  if (EvalDescriptor(d[0]) != 0) return Step::kNext;
  std::int32_t target = Target(d[1]);
  if (target == 0) target = t->block_stack[t->block_depth - 1]->end_target;
  return StepOf(SetTaskPc(t, target));
}

Step CmdBlockExit() {
  ScriptTask *t = Task();
  if (t->block_depth == 0) {
    const char *name = CommandName(cmd::kElse);
    return Fail(ReportError(err::kUnmatchedBlock, 1, name, name, CommandName(cmd::kIf)));
  }
  // Jumps to the end without popping. The BLOCKEND at the target does the pop.
  return StepOf(SetTaskPc(t, t->block_stack[t->block_depth - 1]->end_target));
}

Step CmdBreak() {
  ScriptTask *t = Task();
  if (EvaluateArguments(cmd::kBreak)) return Step::kError;
  const std::int64_t n = ArgInt(arg::break_::kLevels, 1);
  // A level count of zero or below does nothing.
  if (n <= 0) return Step::kNext;
  if (n > t->block_depth) {
    const char *name = CommandName(cmd::kBreak);
    return Fail(ReportError(err::kUnmatchedBlock, 1, name, name, CommandName(cmd::kIf)));
  }
  // Keeps the target block open so its BLOCKEND pops it. With depth 3 and n=1, b is 3, the entry
  // is index 2 (the innermost block) and the depth stays 3.
  const int b = t->block_depth - static_cast<int>(n) + 1;
  const BlockEntry *entry = t->block_stack[b - 1].get();
  t->block_depth = static_cast<std::uint8_t>(b);
  t->count_depth = entry->count_depth;
  return StepOf(SetTaskPc(t, entry->end_target));
}

Step CmdContinue() {
  ScriptTask *t = Task();
  if (EvaluateArguments(cmd::kContinue)) return Step::kError;
  const std::int64_t n = ArgInt(arg::continue_::kLevels, 1);
  if (n <= 0) return Step::kNext;
  if (n > t->block_depth) {
    const char *name = CommandName(0);
    return Fail(ReportError(err::kUnmatchedBlock, 1, name, name, CommandName(cmd::kIf)));
  }
  // Pops the target block itself, because its opening IF re-pushes it. With depth 3 and n=1, b is
  // 2 and the entry is index 2, so the depth becomes 2 and control goes back to that IF.
  const int b = t->block_depth - static_cast<int>(n);
  const BlockEntry *entry = t->block_stack[b].get();
  t->count_depth = entry->count_depth;
  t->block_depth = static_cast<std::uint8_t>(b);
  return StepOf(SetTaskPc(t, entry->opening));
}

Step CmdBlockEnd() {
  ScriptTask *t = Task();
  if (t->block_depth == 0) {
    const char *name = CommandName(cmd::kBlockEnd);
    return Fail(ReportError(err::kUnmatchedBlock, 1, name, name, CommandName(cmd::kIf)));
  }
  --t->block_depth;
  // The entry stays allocated for the next IF at this depth.
  t->block_stack[t->block_depth]->end_target = 0;
  return Step::kNext;
}

// ---- counted loops ---------------------------------------------------------------------------

Step CmdLoop() {
  ScriptTask *t = Task();
  if (EvaluateArguments(cmd::kLoop)) return Step::kError;
  std::uint8_t count = 0;
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  // LOOP needs two descriptors: the count program and the end target.
  if (count < 2) return Fail(ReportError(err::kBadExpressionOp, 1, 0));
  if (t->count_depth >= kMaxDepth) {
    const char *name = CommandName(cmd::kLoop);
    return Fail(ReportError(err::kNestingTooDeep, 1, name, name, 64));
  }
  CountEntry *c = Ensure(t->count_stack[t->count_depth]);
  if (!c) return Step::kError;
  // LOOPEND returns here, to the instruction after LOOP, rather than to LOOP, so the count is
  // evaluated only once.
  c->first = Vm().current_instruction + 1;
  // Saved so that each pass, and leaving the loop, restore the block depth that the loop started
  // at.
  c->block_depth = t->block_depth;
  c->end_target = Target(d[1]);
  // Counter 1 stands for the first pass. LoopEndNext ends the loop once the counter reaches the
  // count, and a count of -1 never ends there.
  c->counter = 1;
  c->count = EvalDescriptor(d[0]);
  ++t->count_depth;
  if (c->count != 0) return Step::kNext;
  // A zero count skips the body with the entry still pushed. At the end target, counter 0 reaches
  // count 0, so LoopEndNext pops it.
  c->counter = 0;
  return StepOf(SetTaskPc(t, c->end_target));
}

Step CmdLoopEnd() {
  ScriptTask *t = Task();
  // The task's pc serves as the instruction after LOOPEND, and the shared function does the whole
  // update when it succeeds.
  const std::int32_t next =
      LoopEndNext(*t, t->pc, t->image ? std::int64_t{t->image->instruction_count} : -1);
  if (next >= 0) {
    t->pc = next;
    return Step::kNext;
  }
  // Otherwise the shared function changed nothing, and the handler tells apart a missing loop from
  // an out-of-range first instruction.
  if (t->count_depth == 0) return Fail(ReportError(err::kLoopEndWithoutLoop, 1));
  // The jump back to a first instruction outside the body (a loop entered in another script)
  // fails there.
  CountEntry *c = t->count_stack[t->count_depth - 1].get();
  ++c->counter;
  t->block_depth = c->block_depth;
  return StepOf(SetTaskPc(t, c->first));
}

namespace {
Step LoopLeave(int code, bool clear) {
  ScriptTask *t = Task();
  if (EvaluateArguments(code)) return Step::kError;
  // Both commands read their level count from the same argument id.
  static_assert(arg::loop_break::kLevels == arg::loop_continue::kLevels);
  const std::int64_t n = ArgInt(arg::loop_break::kLevels, 1);
  if (n <= 0) return Step::kNext;
  if (n > t->count_depth) {
    const char *name = CommandName(code);
    return Fail(ReportError(err::kUnmatchedBlock, 1, name, name, CommandName(cmd::kLoop)));
  }
  // Keeps the target loop pushed and jumps to its LOOPEND. With count depth 2 and n=1, k is 1 (the
  // innermost loop) and the depth stays 2.
  const int k = t->count_depth - static_cast<int>(n);
  CountEntry *c = t->count_stack[k].get();
  t->count_depth = static_cast<std::uint8_t>(k + 1);
  t->block_depth = c->block_depth;
  // LOOPBREAK zeroes the counter and count, so the LOOPEND sees 0 ≥ 0 and pops. LOOPCONTINUE keeps
  // them, so LOOPEND counts the pass and either repeats or ends.
  if (clear) {
    c->counter = 0;
    c->count = 0;
  }
  return StepOf(SetTaskPc(t, c->end_target));
}
} // namespace

Step CmdLoopBreak() {
  return LoopLeave(cmd::kLoopBreak, true);
}
Step CmdLoopContinue() {
  return LoopLeave(cmd::kLoopContinue, false);
}

// ---- labels and waits ------------------------------------------------------------------------

Step CmdLabelExists() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kLabelExists)) return Step::kError;
  // Without the test argument or a result variable, nothing is written.
  if (!Arg(arg::label_exists::kTest)) return Step::kNext;
  ArgumentValue *result = Arg(arg::label_exists::kResult);
  if (!result) return Step::kNext;
  const char *name = ArgText(arg::label_exists::kLabel);
  const bool found = FindLabel(e, name, std::strlen(name)) >= 0;
  return StepOf(WriteInt(e, result->var, result->elem, found ? 1 : 0));
}

Step CmdWait() {
  Engine &e = Eng();
  ScriptTask *t = Task();
  if (EvaluateArguments(cmd::kWait)) return Step::kError;
  // A nonzero frame count takes precedence over milliseconds. A zero or absent wait continues at
  // once.
  if (ArgumentValue *f = Arg(arg::wait::kFrames); f && f->value != 0) {
    t->wait_frames = static_cast<std::int32_t>(f->value);
    return Step::kEndTurn;
  }
  if (ArgumentValue *ms = Arg(arg::wait::kMs); ms && ms->value != 0) {
    const std::uint32_t now = e.platform ? e.platform->Now() : e.frame.frame_time;
    // The deadline uses unsigned arithmetic, so it wraps with the clock.
    t->wait_until = now + static_cast<std::uint32_t>(ms->value);
    return Step::kEndTurn;
  }
  return Step::kNext;
}

// ---- tasks -----------------------------------------------------------------------------------

namespace {

std::int64_t TaskKey(const ArgumentValue *a, std::int64_t key) {
  // Operator 0 replaces the key, and 1 returns the wrapped sum as it is. The results of 2 to 4 are
  // clamped so that zero or below becomes 1: key 5 minus 7 gives -2, which becomes 1.
  switch (a->assign_op) {
  case 0:
    return a->value;
  case 1:
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(key) +
                                     static_cast<std::uint64_t>(a->value));
  case 2:
    key = static_cast<std::int64_t>(static_cast<std::uint64_t>(key) -
                                    static_cast<std::uint64_t>(a->value));
    break;
  case 3:
    key = static_cast<std::int64_t>(static_cast<std::uint64_t>(key) *
                                    static_cast<std::uint64_t>(a->value));
    break;
  case 4:
    // Division by zero leaves the key unchanged.
    if (a->value == 0) return key;
    // Dividing by -1 negates through unsigned arithmetic, so the lowest int64 value does not
    // overflow.
    key = a->value == -1 ? static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(key))
                         : key / a->value;
    break;
  default:
    return key;
  }
  return key <= 0 ? 1 : key;
}

} // namespace

Step CmdTask() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kTask)) return Step::kError;
  Node *node = nullptr;
  std::string path;
  // Argument 0 names the task, and when it is absent or empty the current task is used.
  if (!TaskNodeFor(e, cmd::kTask, 0, &node, &path)) return Step::kError;
  const ArgumentValue *key_arg = Arg(arg::task::kOrder);
  std::int64_t key = 1;
  if (key_arg) {
    // A new task's key is combined with 1 as its starting key.
    key = TaskKey(key_arg, node ? node->order_key : 1);
    if (node) Reorder(node, key);
  }
  ArgumentValue *start = Arg(arg::task::kLabel);
  if (!node && !start)
    return Fail(ReportError(err::kMissingTask, 1, CommandName(cmd::kTask), path));
  if (start) {
    // The label is resolved before any node is created, so a bad label leaves the tree unchanged.
    const int label = LabelNumberOf(e, ArgText(arg::task::kLabel));
    if (label < 0) return Step::kError;
    if (!node) {
      node = CreateNode(e.task_tree.root.get(), path.c_str(), false, key);
      if (!node) return Step::kError;
      node->payload = NewScriptTask();
    }
    auto *t = static_cast<ScriptTask *>(node->payload.get());
    if (JumpToLabel(e, t, label) < 0) return Step::kError;
    // Parameters are cleared up to kTaskParams, and then slots 1..10 are filled from the ids that
    // follow kOrder and kP10.
    for (int i = 1; i < kTaskParams; ++i) {
      t->int_params[i] = 0;
      t->float_params[i] = 0.0;
      t->string_params[i].clear();
    }
    ExprState &s = Vm().expr;
    for (int i = 1; i <= 10; ++i) {
      if (ArgumentValue *a = Arg(arg::task::kOrder + i)) t->int_params[i] = a->value;
      if (ArgumentValue *a = Arg(arg::task::kP10 + i)) {
        t->float_params[i] =
            a->code ? EvalFloat(s, a->code, a->code_size) : static_cast<double>(a->value);
      }
    }
  }
  auto *t = static_cast<ScriptTask *>(node->payload.get());
  // An existing node may carry no task record, and that is reported as a missing task.
  if (!t) return Fail(ReportError(err::kMissingTask, 1, CommandName(cmd::kTask), path));
  if (ArgumentValue *a = Arg(arg::task::kRun1)) t->run_flag1 = static_cast<std::uint8_t>(a->value);
  if (ArgumentValue *a = Arg(arg::task::kRun2)) t->run_flag2 = static_cast<std::uint8_t>(a->value);
  if (Arg(arg::task::kState) &&
      ReadTaskState(e, t, ArgText(arg::task::kState), CommandName(cmd::kTask)) < 0)
    return Step::kError;
  if (Arg(arg::task::kNow)) {
    // Asks the scheduler to run another pass this frame.
    e.frame.run_again = 1;
    // Sorting once more places a task created above; the key itself is not combined twice.
    if (key_arg) Reorder(node, key);
  }
  return Step::kNext;
}

Step CmdTaskEnd() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kTaskEnd)) return Step::kError;
  const char *name = CommandName(cmd::kTaskEnd);
  Node *current = Vm().current_task_node;
  ArgumentValue *a = Arg(arg::task_end::kPath);
  if (a && a->text && a->text[0] != 0) {
    std::string path;
    if (ResolvePath(&path, a->text.get(), e.task_tree.base_name, false) < 0) return Step::kError;
    // The comparison uses the resolved path, so any spelling that resolves to SYSTEM is refused.
    if (path == "SYSTEM") return Fail(ReportError(err::kEndSystemTask, 1, name));
    Node *node = FindNode(e.task_tree.root.get(), path, 0);
    if (!node) return Fail(ReportError(err::kMissingTask, 1, name, path));
    DetachNode(node, &e.task_tree);
    // The turn ends only when the detached task is the one running, matched by node name.
    return current && node->name == current->name ? Step::kEndTurn : Step::kNext;
  }
  if (Task()->is_system_task) return Fail(ReportError(err::kEndSystemTask, 1, name));
  DetachNode(current, &e.task_tree);
  return Step::kEndTurn;
}

namespace {

const std::string &ScriptName(Engine &e, std::size_t number) {
  // A static empty string keeps the returned reference valid for out-of-range numbers.
  static const std::string kEmpty;
  return number < e.script.script_names.size() ? e.script.script_names[number] : kEmpty;
}

std::int32_t LineOf(const ScriptTask *t, std::int32_t instruction) {
  if (!t->image || instruction < 0) return 0;
  const auto i = static_cast<std::size_t>(instruction);
  return i < t->image->line_table.size() ? t->image->line_table[i] : 0;
}

} // namespace

Step CmdTaskInfo() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kTaskInfo)) return Step::kError;
  Node *node = nullptr;
  std::string path;
  if (!TaskNodeFor(e, cmd::kTaskInfo, 0, &node, &path)) return Step::kError;
  ArgumentValue *r = Arg(arg::task_info::kResult);
  if (!r) return Step::kNext;
  // The result variable's type decides between numeric and text answers. put_text ignores
  // non-string results.
  const VarType rtype = VariableType(e, r->var);
  auto put = [&](std::int64_t v) -> Step { return StepOf(WriteInt(e, r->var, r->elem, v)); };
  auto put_text = [&](const std::string &s) -> Step {
    if (rtype != kVarString) return Step::kNext;
    // A failed string write counts as an error only when it also requested a quit.
    return WriteStringBytes(e, r->var, r->elem, s.data(), s.size()) < 0 && e.core.quit_requested
               ? Step::kError
               : Step::kNext;
  };
  auto *t = node ? static_cast<ScriptTask *>(node->payload.get()) : nullptr;
  if (!t) {
    // A missing task answers 0 or an empty string, so an "exists" query yields 0.
    if (rtype == kVarString) return put_text("");
    return rtype == kVarInt || rtype == kVarFloat ? put(0) : Step::kNext;
  }
  const bool running = t == Task();
  // The running task's position is the VM's current instruction, and another task's is its saved
  // last instruction.
  const std::int32_t line_here =
      LineOf(t, running ? Vm().current_instruction : t->last_instruction);
  // The script at call depth 0 is the one recorded as frame 0's return script. Without calls it is
  // the task's own script.
  const std::uint16_t level0 =
      t->call_depth > 0 && t->call_frames[0] ? t->call_frames[0]->return_script : t->script_number;
  // The first query present answers, in this order.
  if (Arg(arg::task_info::kExists)) {
    if (rtype == kVarString) return Fail(ReportError(err::kTypeMismatch, 1));
    return put(1);
  }
  if (Arg(arg::task_info::kRun1)) return put(t->run_flag1);
  if (Arg(arg::task_info::kRun2)) return put(t->run_flag2);
  if (Arg(arg::task_info::kOrder)) return put(node->order_key);
  if (Arg(arg::task_info::kFile)) return put_text(ScriptName(e, t->script_number));
  if (Arg(arg::task_info::kRootfile)) return put_text(ScriptName(e, level0));
  if (Arg(arg::task_info::kLine)) return put(line_here);
  if (Arg(arg::task_info::kRootline)) {
    return put(t->call_depth > 0 && t->call_frames[0] ? t->call_frames[0]->call_line : line_here);
  }
  if (Arg(arg::task_info::kMark1)) return put(t->marker[0]);
  if (Arg(arg::task_info::kMark2)) return put(t->marker[1]);
  if (Arg(arg::task_info::kBlockdepth)) return put(t->block_depth);
  if (Arg(arg::task_info::kCalldepth)) return put(t->call_depth);
  if (Arg(arg::task_info::kLoopdepth)) return put(t->count_depth);
  if (Arg(arg::task_info::kScript)) return put(t->script_number);
  // Ids 10 and 19 may come together: the number goes to a numeric result, the text to a
  // string result.
  if (Arg(arg::task_info::kRootscript) && rtype != kVarString && put(level0) != Step::kNext)
    return Step::kError;
  // This state text has the form that TASK's state argument accepts through ReadTaskState.
  if (Arg(arg::task_info::kState)) return put_text(WriteTaskState(e, *t));
  return Step::kNext;
}

// ---- text and expressions --------------------------------------------------------------------

Step CmdTextClear() {
  if (EvaluateArguments(cmd::kTextClear)) return Step::kError;
  // Only a value of exactly 1 clears. The changed mark is set first so that ClearTextBuffer does
  // not skip the clear.
  if (ArgInt(arg::text_clear::kClear, 0) == 1) {
    TextBuffer &tb = Vm().text_buffer;
    tb.changed = 1;
    ClearTextBuffer(tb);
  }
  return Step::kNext;
}

Step CmdExpr() {
  // Evaluating the arguments is the command's whole effect.
  return EvaluateArguments(cmd::kExpr) ? Step::kError : Step::kNext;
}

} // namespace zn
