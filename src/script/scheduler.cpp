// The task scheduler and dispatch.
//
// Sections: binding scripts to tasks | passes | pause | corner escape.
#include "script/scheduler.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "script/command_table.h"
#include "script/error_codes.h"
#include "script/flow_commands.h"
#include "script/script_files.h"
#include "script/system_variables.h"
#include "script/variable_commands.h"
#include "script/variables.h"

#include <cstring>

namespace zn {
namespace {

// Builds the two handler tables for one script the first time any task binds to it and caches them
// in vm.handler_pairs by script number, so every later task on the same script shares them. The
// table grows to cover the number: script 5 with three slots present gives six.
HandlerPair *HandlersFor(Engine &e, const ScriptImage &img) {
  VmState &vm = e.script.vm;
  const auto n = static_cast<std::size_t>(img.script_number);
  if (vm.handler_pairs.size() <= n) vm.handler_pairs.resize(n + 1);
  if (vm.handler_pairs[n]) return vm.handler_pairs[n].get();
  auto pair = std::make_unique<HandlerPair>();
  const std::size_t count = img.instructions.size();
  // Table 0 is the pause table, with every entry PauseHandler, so any instruction dispatched while
  // paused waits first.
  pair->table[0].assign(count, PauseHandler);
  pair->table[1].resize(count);
  // count includes the end sentinel that ParseScriptBody appends, so that slot gets
  // EndOfScriptHandler and running past the last instruction reports instead of reading outside
  // the table.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t code = img.instructions[i].code;
    pair->table[1][i] = code == kEndOfScriptCode   ? EndOfScriptHandler
                        : code < kCommandTableSize ? CommandTable()[code]
                                                   : UnknownCommandHandler;
  }
  // The pointers address the vectors inside the heap-held pair, and moving the unique_ptr into
  // handler_pairs does not move them. Tasks keep these pointers through handler_tables.
  pair->ptrs[0] = pair->table[0].data();
  pair->ptrs[1] = pair->table[1].data();
  vm.handler_pairs[n] = std::move(pair);
  return vm.handler_pairs[n].get();
}

// 1 selects the normal command table. 0 selects the pause table, and only while the engine is
// paused and not told to keep running in the background.
inline int TableIndex(const VmState &vm) {
  return (vm.keep_running_in_background || !vm.engine_paused) ? 1 : 0;
}

// These are the only two handlers that RunQuickSteps can stand in for. The scheduler enters the
// quick path only when the instruction at pc has one of them.
inline bool IsQuickHandler(Handler h) {
  return h == CmdAssign || h == CmdLoopEnd;
}

// Runs the current task `t` from its pc through loop ends and planned assignments without
// their handlers, with what they cannot change (command table `tab`, body, variable table,
// evaluator mode) held in locals. Stops before the first instruction that needs its handler,
// leaving it at t.pc, and after a quit request (true then). vm.current_instruction is the
// last instruction run, as the handlers would have left it.
bool RunQuickSteps(Engine &e, VmState &vm, ScriptTask &t, const Handler *tab) {
  const ScriptImage &img = *t.image;
  BodyExprCache *cache = TaskExprCache(vm, t);
  const AssignPlan *plans = nullptr;
  std::size_t plan_count = 0;
  ExprState &s = vm.expr;
  // Planned assignments are used only outside declaration and name modes. Otherwise plan_count
  // stays 0, and each assignment goes through RunAssignPlan, or stops the run when there is no
  // cache.
  if (cache && !(s.declaration_mode | s.name_mode)) {
    plans = cache->plans.data();
    plan_count = cache->plan_count;
  }
  Variable *vars = vm.variables.vars.data();
  const std::size_t var_count = vm.variables.vars.size();
  const std::int64_t limit = img.instruction_count;
  std::int32_t pc = t.pc;
  bool quit = false;
  for (;;) {
    const Handler h = tab[pc];
    std::int32_t next;
    if (h == CmdLoopEnd) {
      // A -1 from LoadEndNext leaves pc on the loop end, so the real CmdLoopEnd handler runs it
      // next and reports the error.
      next = LoopEndNext(t, pc + 1, limit);
      if (next < 0) break;
    } else if (h == CmdAssign) {
      const auto at = static_cast<std::uint32_t>(pc);
      // The unsigned index bounds the lookup into plans. When QuickAssign declines, the general
      // plan runner is tried.
      if (at < plan_count && QuickAssign(s, vars, var_count, plans[at])) {
        next = pc + 1;
      } else if (cache && (vm.current_instruction = pc, RunAssignPlan(e, *cache, img, at) == 0)) {
        next = pc + 1;
      } else {
        // Stopping here hands the assignment to the real CmdAssign handler at pc.
        break;
      }
    } else {
      break;
    }
    vm.current_instruction = pc;
    pc = next;
    // The quit request is checked after every step, as the scheduler's own loop does between
    // handlers.
    if (e.core.quit_requested.load(std::memory_order_relaxed) != 0) {
      quit = true;
      break;
    }
  }
  // pc is written back once, at the stop, so t.pc names the instruction still to run.
  t.pc = pc;
  return quit;
}

} // namespace

// ---- binding scripts to tasks ----------------------------------------------------------------

int BindTaskScript(Engine &e, ScriptTask *task, int number) {
  // LoadScriptBody reports its own failures; null means the bind fails with nothing in the task
  // changed.
  const ScriptImage *img = LoadScriptBody(e, number);
  if (!img) return -1;
  HandlerPair *pair = HandlersFor(e, *img);
  task->image = img;
  // The task points at the shared pair's two table pointers rather than copying them.
  task->handler_tables = pair->ptrs;
  task->expr_cache = ExprCacheFor(e.script.vm, *img); // checks the cache is this body's
  // The narrowing keeps every value, because LoadScriptBody accepts only numbers below
  // script_table's size, which ParseScriptList caps at 0x10000.
  task->script_number = static_cast<std::uint16_t>(number);
  return 0;
}

int SetTaskPc(ScriptTask *task, std::int64_t target) {
  // A target equal to instruction_count is allowed. It is the end sentinel, which reports
  // past-script-end when it runs.
  if (!task->image || target < 0 || target > task->image->instruction_count) {
    return ReportErrorNoLocation(err::kDataDamaged, 1);
  }
  task->pc = static_cast<std::int32_t>(target);
  return 0;
}

void InitVmTables(Engine &e) {
  InitExpressionState(e);
  // ConstantName uses this hook while labels are resolved, and LoadScriptBody calls
  // create_variables after each body load. Bodies loaded before this call use only the
  // literal-name subset.
  e.script.files.hooks.eval_constant_name = EvalConstantName;
  e.script.files.hooks.create_variables = CreateVariables;
  e.script.vm.tables_ready = true;
}

// ---- passes ----------------------------------------------------------------------------------

int RunPassOver(Engine &e, Node *node) {
  VmState &vm = e.script.vm;
  const std::int64_t pass = e.frame.pass_counter;
  const bool debug = e.settings.debug_mode != 0;
  // The quick steps stand for handlers, which act on the current engine.
  const bool quick = !debug && vm.quick_steps && CurrentEngine() == &e;
  // Children are visited from the last to the first. Groups recurse into their own children in the
  // same pass.
  for (int k = node->child_count; k >= 1; --k) {
    Node *child = FindChildAt(node, k);
    if (!child) continue;
    auto *t = static_cast<ScriptTask *>(child->payload.get());
    // A payload whose two run flags share no set bit is skipped, and for a group its whole subtree
    // is skipped.
    if (t && (t->run_flag1 & t->run_flag2) == 0) continue;
    if (child->IsGroup()) {
      RunPassOver(e, child);
      continue;
    }
    if (!t) continue;
    vm.current_task = t;
    vm.current_task_node = child;
    // last_pass ensures that a task already run in this pass is not run a second time.
    if (t->last_pass == pass) continue;
    t->last_pass = pass;
    // The flag set by MESSAGEEND clears the text only at the task's next turn, after the message
    // has been shown for a frame.
    if (t->clear_text_on_resume) {
      t->clear_text_on_resume = 0;
      ClearTextBuffer(vm.text_buffer);
    }
    // A frame wait of 2 is decremented to 1 and skipped on the first pass. On the next pass it
    // reaches 0 and the task runs in that same pass.
    if (t->wait_frames > 0) --t->wait_frames;
    if (t->wait_until != 0) {
      const std::uint32_t now = e.platform ? e.platform->Now() : e.frame.frame_time;
      if (now >= t->wait_until) t->wait_until = 0;
    }
    // The task runs only when both its frame wait and its time wait are zero.
    if (t->wait_frames + static_cast<std::int64_t>(t->wait_until) != 0) continue;
    if (!t->handler_tables) continue; // a task that was never placed at a label
    Step result = Step::kNext;
    while (e.core.quit_requested.load(std::memory_order_relaxed) == 0) {
      // The table is chosen again before every instruction, so a pause that starts during a turn
      // sends the next instruction to PauseHandler.
      const int table = TableIndex(vm);
      const Handler *tab = t->handler_tables[table];
      // The quick path also requires that no handler has made another task current. A true result
      // means a quit request, and the turn ends as kNext.
      if (quick && table == 1 && t->image && vm.current_task == t && IsQuickHandler(tab[t->pc]) &&
          RunQuickSteps(e, vm, *t, tab)) {
        break;
      }
      const std::int32_t i = t->pc;
      // pc moves past the instruction before its handler runs, so a handler that jumps simply
      // overwrites t->pc.
      t->pc = i + 1;
      vm.current_instruction = i;
      result = tab[i]();
      // In debug mode the corner check runs when the counter's low ten bits are zero, which is
      // once every 1024 instructions.
      if (debug && (++vm.instruction_counter & 1023) == 0) CornerEscape(e);
      if (result != Step::kNext) break;
    }
    vm.last_result = static_cast<std::int8_t>(result);
    t->last_instruction = vm.current_instruction;
  }
  return 0;
}

// ---- handlers of the scheduler ---------------------------------------------------------------

Step NoOperationHandler() {
  return Step::kNext;
}

Step UnknownCommandHandler() {
  VmState &vm = Eng().script.vm;
  const ScriptImage *img = vm.current_task ? vm.current_task->image : nullptr;
  int code = img ? img->instructions[static_cast<std::size_t>(vm.current_instruction)].code : 0;
  ReportErrorNoLocation(err::kUnknownCommand, 1, code);
  return Step::kError;
}

Step EndOfScriptHandler() {
  ReportError(err::kPastScriptEnd, 1);
  return Step::kError;
}

Step PauseHandler() {
  Engine &e = Eng();
  VmState &vm = e.script.vm;
  // PauseDecision can resume the engine from inside this loop when the main window becomes active
  // again. The loop rechecks every 10 ms.
  while (vm.engine_paused == 1) {
    PauseDecision(e);
    // The turn ends if message pumping fails or a quit is requested.
    if (!PumpMessages(e) || e.core.quit_requested) return Step::kEndTurn;
    if (vm.engine_paused != 1) break;
    if (e.platform) e.platform->SleepMs(10);
  }
  // The same instruction is dispatched again through whichever table TableIndex now selects, and
  // its result becomes this handler's result.
  return vm.current_task->handler_tables[TableIndex(vm)][vm.current_instruction]();
}

// ---- pause -----------------------------------------------------------------------------------

void PauseDecision(Engine &e) {
  VmState &vm = e.script.vm;
  // Keeping running in the background overrides the window state and clears any pause, under the
  // engine lock.
  if (vm.keep_running_in_background) {
    std::lock_guard<std::recursive_mutex> lock(e.lock);
    vm.engine_paused = 0;
    return;
  }
  const bool active = e.display.windows[0].active != 0;
  if (!active && !vm.engine_paused) PauseEngine(e);
  if (active && vm.engine_paused) ResumeEngine(e);
}

// The running timers' starts move by the time they stood still, so that it does not count.
// Called under the engine lock once neither a pause nor a hold remains.
static void ThawTimers(Engine &e) {
  VmState &vm = e.script.vm;
  const std::uint32_t now = e.platform ? e.platform->Now() : e.frame.frame_time;
  // Unsigned subtraction gives the right span even across a counter wrap: frozen at 0xFFFFFF00
  // with now at 0x100 gives 0x200.
  const std::uint32_t elapsed = now - vm.timers_frozen_since;
  for (int k = 0; k < 4; ++k) {
    // Only running timers are shifted. A stopped timer's start is left as it was.
    if (vm.timers.running[k]) vm.timers.start[k] += elapsed;
  }
  vm.timers_frozen_since = 0;
}

void PauseEngine(Engine &e) {
  std::lock_guard<std::recursive_mutex> lock(e.lock);
  VmState &vm = e.script.vm;
  if (vm.engine_paused) return;
  vm.pause_start = e.platform ? e.platform->Now() : e.frame.frame_time;
  // When a hold is active, its earlier freeze time is kept. That way, hold at 100, pause at 150,
  // resume at 200 and release at 300 shift the starts by 200.
  if (!vm.timers_held) vm.timers_frozen_since = vm.pause_start;
  vm.engine_paused = 1;
}

void ResumeEngine(Engine &e) {
  std::lock_guard<std::recursive_mutex> lock(e.lock);
  VmState &vm = e.script.vm;
  if (!vm.engine_paused) return;
  vm.engine_paused = 0;
  // Under a hold, the thaw waits for ReleaseScriptTimers.
  if (!vm.timers_held) ThawTimers(e);
  vm.pause_start = 0;
}

void HoldScriptTimers(Engine &e) {
  std::lock_guard<std::recursive_mutex> lock(e.lock);
  VmState &vm = e.script.vm;
  if (vm.timers_held) return;
  // A pause has already recorded the freeze time, so a hold during a pause keeps it.
  if (!vm.engine_paused)
    vm.timers_frozen_since = e.platform ? e.platform->Now() : e.frame.frame_time;
  vm.timers_held = 1;
}

void ReleaseScriptTimers(Engine &e) {
  std::lock_guard<std::recursive_mutex> lock(e.lock);
  VmState &vm = e.script.vm;
  if (!vm.timers_held) return;
  vm.timers_held = 0;
  // Under a pause, the thaw waits for ResumeEngine.
  if (!vm.engine_paused) ThawTimers(e);
}

void StartScriptTimers(Engine &e) {
  const std::uint32_t now = e.platform ? e.platform->Now() : e.frame.frame_time;
  // Every start is set to now. The running flags are left untouched.
  for (auto &s : e.script.vm.timers.start)
    s = now;
}

// ---- corner escape ---------------------------------------------------------------------------

void CornerEscape(Engine &e) {
  if (!e.platform) return;
  int x = 0, y = 0;
  e.platform->CursorPosition(&x, &y);
  const int w = e.core.desktop_width, h = e.core.desktop_height;
  VmState &vm = e.script.vm;
  // Each corner band is nine pixels wide. With a width of 1920, the right band is x from 1911 to
  // 1919. The bits accumulate across calls: 1 is top-left, 2 bottom-left, 4 top-right and 8
  // bottom-right.
  if (x <= 8 && y <= 8) {
    vm.corner_flags |= 1;
  } else if (x <= 8 && y >= h - 9) {
    vm.corner_flags |= 2;
  } else if (x >= w - 9 && y <= 8) {
    vm.corner_flags |= 4;
  } else if (x >= w - 9 && y >= h - 9) {
    vm.corner_flags |= 8;
  }
  if (vm.corner_flags != 15) return;
  // The flags are cleared before the question is asked, so either answer starts the four-corner
  // sequence again.
  vm.corner_flags = 0;
  MessageBoxAnswer a = e.platform->MessageBox(
      "[デバッグ機能]",
      "マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？",
      MessageBoxKind::kYesNo);
  if (a == MessageBoxAnswer::kYes) e.core.quit_requested = 1;
}

} // namespace zn
