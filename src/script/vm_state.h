// State of the script virtual machine: tasks and their control stacks, the argument frame,
// the evaluator, the variable store and the scheduler's globals (Engine::script.vm).
#pragma once
#include "base/node_tree.h"
#include "script/expression.h"
#include "script/expression_cache.h"
#include "script/handler.h"
#include "script/variables.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zn {

struct Engine;
struct ScriptImage;

constexpr int kCommandTableSize = 108;
constexpr int kStackLimit = 64; // blocks, loops and calls per task (63 usable)
constexpr int kCallValues = 16; // arguments / results per call frame
constexpr int kTaskParams = 17; // task parameters, 1-based (entry 0 unused)

// Open conditional block.
struct BlockEntry {
  std::uint8_t count_depth = 0;
  std::int32_t opening = 0;
  std::int32_t end_target = 0;
};

// Open counted loop.
struct CountEntry {
  std::uint8_t block_depth = 0;
  std::int32_t first = 0;
  std::int32_t end_target = 0;
  std::int64_t counter = 0;
  std::int64_t count = 0; // -1: forever
};

// Arguments and results of the values passed to or returned from one call level (1-based).
struct CallValues {
  std::int64_t ints[kCallValues + 1] = {};
  double floats[kCallValues + 1] = {};
  std::string strings[kCallValues + 1];
  std::uint8_t given[kCallValues + 1] = {};
  std::uint8_t count = 0;
};

// One call level: the routine's arguments, the return information of the call made from it
// and the results that call returned.
struct CallFrame {
  std::uint8_t saved_block_depth = 0;
  std::uint8_t saved_count_depth = 0;
  std::int32_t return_instruction = 0;
  std::uint16_t return_script = 0;
  std::int32_t call_line = 0;
  CallValues args;
  CallValues results;
};

// `ScriptTask`: payload of a task node (group nodes carry one with both run flags set).
struct ScriptTask : NodePayload {
  std::int64_t last_pass = -1;
  std::uint8_t is_system_task = 0;
  std::uint8_t clear_text_on_resume = 0;
  std::uint32_t marker[2] = {};
  std::uint8_t run_flag1 = 1;
  std::uint8_t run_flag2 = 1;
  std::int32_t wait_frames = 0;
  std::uint32_t wait_until = 0;
  std::int32_t pc = 0;
  // The per-script fields, copied together from the body of script_number.
  const Handler *const *handler_tables = nullptr; // [0] pause table, [1] command table
  const ScriptImage *image = nullptr;
  std::uint16_t script_number = 0;
  std::int32_t last_instruction = 0;   // last executed instruction (line of another task)
  BodyExprCache *expr_cache = nullptr; // decoded programs of the body; see TaskExprCache

  std::uint8_t block_depth = 0;
  std::unique_ptr<BlockEntry> block_stack[kStackLimit];
  std::uint8_t call_depth = 0;
  std::unique_ptr<CallFrame> call_frames[kStackLimit];
  std::uint8_t count_depth = 0;
  std::unique_ptr<CountEntry> count_stack[kStackLimit];
  std::int64_t int_params[kTaskParams] = {};
  double float_params[kTaskParams] = {};
  std::string string_params[kTaskParams];
};

// The two handler tables of one script body: [0] the pause handler in every entry, [1] the
// command table's handler of each instruction's code; the body's decoded argument programs.
struct HandlerPair {
  std::vector<Handler> table[2];
  const Handler *ptrs[2] = {};
  BodyExprCache expr_cache;
};

// One evaluated argument position of the `ArgumentFrame`.
struct ArgumentValue {
  std::int32_t id = 0;
  std::int32_t eval_type = 0;
  std::int32_t assign_op = 0;
  std::int32_t code_length = 0;
  std::int32_t code_offset = 0;
  std::int64_t value = 0;
  std::unique_ptr<char[]> text; // 4096 bytes, allocated on first use of the position
  std::uint32_t text_length = 0;
  const std::uint8_t *code = nullptr;
  std::uint32_t code_size = 0; // bytes of `code` inside the body (clamped)
  std::int32_t var = 0;
  std::int32_t elem = 0;
  std::uint8_t is_ref = 0;
};

constexpr int kMaxPositions = 256; // the descriptor count is a byte

// `ArgumentFrame` and `PositionOf` (256 ids so that any id byte indexes safely; scripts use 0-99).
struct ArgumentFrame {
  ArgumentValue pos[kMaxPositions];
  std::uint8_t position_of[256] = {};
  int count = 0; // positions of the last evaluation (their ids are cleared by the next)
};

// The engine's one text record as far as the script machine touches it (changed flag, text
// and kinds buffers, the four counters; the second counts characters).
struct TextBuffer {
  std::uint8_t changed = 0;
  std::int32_t counters[4] = {};
  std::unique_ptr<char[]> text{new char[8192]()};
  std::unique_ptr<char[]> kinds{new char[8192]()};
};

// Four script timers: start times (shifted on resume from a pause), running flags and the
// stop times of stopped timers.
struct ScriptTimers {
  std::uint32_t start[4] = {};
  std::uint8_t running[4] = {1, 1, 1, 1};
  std::int64_t stop[4] = {};
};

struct VmState {
  ExprState expr;
  VariableStore variables;
  ArgumentFrame args;
  TextBuffer text_buffer;
  ScriptTimers timers;
  // Handler tables per script number (built on the first use of a body).
  std::vector<std::unique_ptr<HandlerPair>> handler_pairs;
  // Scheduler globals.
  ScriptTask *current_task = nullptr;
  Node *current_task_node = nullptr;
  std::int32_t current_instruction = 0;
  std::int8_t last_result = 0;
  std::uint8_t engine_paused = 0;
  std::uint32_t pause_start = 0;
  // A script's hold of the script timers (like a pause, but asked for by the script), and
  // since when the running timers stand still for a pause or a hold: where both overlap, the
  // time counts once.
  std::uint8_t timers_held = 0;
  std::uint32_t timers_frozen_since = 0;
  std::int64_t instruction_counter = 0;
  std::uint8_t corner_flags = 0;
  std::uint8_t keep_running_in_background = 0;
  std::uint8_t main_window_active = 1;
  // Loop ends and planned assignments run inside the scheduler's loop; false sends every
  // instruction through its handler (development mode always does, for its corner check).
  bool quick_steps = true;
  // `MissingTargetErrors` (ERRORSWITCH): every command reports a missing target at start.
  std::array<std::uint8_t, kCommandTableSize> missing_target_errors = [] {
    std::array<std::uint8_t, kCommandTableSize> a{};
    a.fill(1);
    return a;
  }();
  std::int32_t start_time_fields[8] = {}; // year, month, day, weekday, hour, min, s, ms
  bool tables_ready = false;
  std::string work; // scratch text for commands
};

// The decoded programs of the task's body (null when the body has no handler tables): the
// one found at binding while it is still the body's, else looked up again.
inline BodyExprCache *TaskExprCache(VmState &vm, ScriptTask &t) {
  BodyExprCache *c = t.expr_cache;
  if (c && c->image == t.image) return c;
  return t.expr_cache = t.image ? ExprCacheFor(vm, *t.image) : nullptr;
}

// Creates the task tree ("" with the task "SYSTEM").
void InitTaskTree(Engine &e);
// Places the task "SYSTEM" at the label "SYSTEM_START". 0, or negative after reporting.
int StartSystemTask(Engine &e);
// One scheduler pass over the task tree. Nonzero when the engine must quit.
int RunSchedulerPass(Engine &e);

} // namespace zn
