// Flow-control commands: jumps, calls, conditional blocks, counted loops, waits and tasks.
#pragma once
#include "script/vm_state.h"

#include <cstdint>
#include <string>

namespace zn {

struct Engine;

std::int8_t CmdGoto();         // 33 GOTO
std::int8_t CmdCall();         // 34 CALL
std::int8_t CmdReturn();       // 67 RETURN
std::int8_t CmdIf();           // 35 IF
std::int8_t CmdElse();         // 11 ELSE
std::int8_t CmdBlockExit();    // 36 BLOCKEXIT
std::int8_t CmdBreak();        // 37 BREAK
std::int8_t CmdContinue();     // 38 CONTINUE
std::int8_t CmdBlockEnd();     // 39 BLOCKEND
std::int8_t CmdLoop();         // 46 LOOP
std::int8_t CmdLoopBreak();    // 47 LOOPBREAK
std::int8_t CmdLoopContinue(); // 48 LOOPCONTINUE
std::int8_t CmdLoopEnd();      // 49 LOOPEND
std::int8_t CmdLabelExists();  // 43 LABELEXISTS
std::int8_t CmdWait();         // 91 WAIT
std::int8_t CmdTask();         // 83 TASK
std::int8_t CmdTaskEnd();      // 84 TASKEND
std::int8_t CmdTaskInfo();     // 85 TASKINFO
std::int8_t CmdTextClear();    // 86 TEXTCLEAR
std::int8_t CmdExpr();         // 88 EXPR

// LOOPEND on task `t` whose body has `limit` instructions (-1 without a body), `next` being
// the instruction after it: the instruction to go on with (the loop's first again, or `next`
// once the count is reached), or -1 when the handler must report an error (nothing has
// changed then). Shared by the handler and the scheduler's inner loop.
inline std::int32_t LoopEndNext(ScriptTask &t, std::int32_t next, std::int64_t limit) {
  if (t.count_depth == 0) return -1;
  CountEntry *c = t.count_stack[t.count_depth - 1].get();
  if (c->count != -1 && c->counter >= c->count) {
    --t.count_depth;
    c->counter = 0;
    c->count = 0;
    c->first = 0;
    return next;
  }
  if (c->first < 0 || c->first > limit) return -1;
  ++c->counter;
  t.block_depth = c->block_depth;
  return c->first;
}

// A new task record as the task command creates it (cleared, run flags set, frame 0 and the
// first block and count entries allocated).
std::unique_ptr<ScriptTask> NewScriptTask();
// Allocates the block and count entries up to the task's current depths (after jumps and
// restores that set the depths directly). 0, or -1 after 100010.
int EnsureStackEntries(ScriptTask *t);
// Resets the shared text buffer as the scheduler does at a task's resume after MESSAGEEND.
void ClearTextBuffer(TextBuffer &tb);

} // namespace zn
