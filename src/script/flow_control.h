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

// A new task record as the task command creates it (cleared, run flags set, frame 0 and the
// first block and count entries allocated).
std::unique_ptr<ScriptTask> NewScriptTask();
// Allocates the block and count entries up to the task's current depths (after jumps and
// restores that set the depths directly). 0, or -1 after 100010.
int EnsureStackEntries(ScriptTask *t);
// Resets the shared text buffer as the scheduler does at a task's resume after MESSAGEEND.
void ClearTextBuffer(TextBuffer &tb);

} // namespace zn
