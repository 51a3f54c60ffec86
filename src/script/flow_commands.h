// Flow-control commands: jumps, calls, conditional blocks, counted loops, waits and tasks.
#pragma once
#include "script/vm_state.h"

#include <cstdint>
#include <string>

namespace zn {

struct Engine;

Step CmdGoto();         // 33 GOTO
Step CmdCall();         // 34 CALL
Step CmdReturn();       // 67 RETURN
Step CmdIf();           // 35 IF
Step CmdElse();         // 11 ELSE
Step CmdBlockExit();    // 36 BLOCKEXIT
Step CmdBreak();        // 37 BREAK
Step CmdContinue();     // 38 CONTINUE
Step CmdBlockEnd();     // 39 BLOCKEND
Step CmdLoop();         // 46 LOOP
Step CmdLoopBreak();    // 47 LOOPBREAK
Step CmdLoopContinue(); // 48 LOOPCONTINUE
Step CmdLoopEnd();      // 49 LOOPEND
Step CmdLabelExists();  // 43 LABELEXISTS
Step CmdWait();         // 91 WAIT
Step CmdTask();         // 83 TASK
Step CmdTaskEnd();      // 84 TASKEND
Step CmdTaskInfo();     // 85 TASKINFO
Step CmdTextClear();    // 86 TEXTCLEAR
Step CmdExpr();         // 88 EXPR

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
