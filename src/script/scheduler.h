// The task scheduler: passes over the task tree, dispatch through the handler tables, the
// pause while the main window is inactive and the developer's corner escape.
#pragma once
#include "script/vm_state.h"

#include <cstdint>

namespace zn {

struct Engine;

// Runs one pass over `node` (the task root or a group); always 0.
int RunPassOver(Engine &e, Node *node);

// Loads script `number` (first use) and copies its per-script fields into the task.
// 0, or -1 after reporting.
int BindTaskScript(Engine &e, ScriptTask *task, int number);
// Sets the task's program counter after checking it against its script (targets that come
// from task state texts are outside data). 0, or -1 after fatal error 900000.
int SetTaskPc(ScriptTask *task, std::int64_t target);
// Fills the command and pause tables of the VM (idempotent) and the loader hooks.
void InitVmTables(Engine &e);

// Pause decision of the frame pre-step: pauses or resumes by the main window's active flag.
void PauseDecision(Engine &e);
void PauseEngine(Engine &e);
void ResumeEngine(Engine &e);
// A script's hold of the running script timers: the time between hold and release does not
// count for them. A second hold keeps the first start; a release without a hold does nothing.
void HoldScriptTimers(Engine &e);
void ReleaseScriptTimers(Engine &e);
// Sets the four script timers to the current time (start-up).
void StartScriptTimers(Engine &e);
// The corner check of development mode (every 1024 instructions).
void CornerEscape(Engine &e);

// Handlers of the scheduler itself.
Step PauseHandler();
Step UnknownCommandHandler();
Step EndOfScriptHandler();
Step NoOperationHandler();

} // namespace zn
