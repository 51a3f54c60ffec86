// State of the script virtual machine: tasks, variables, evaluator.
#pragma once
#include <string>

namespace zn {

struct Engine;

struct VmState {};

// Creates the task tree ("" with the task "SYSTEM").
void InitTaskTree(Engine& e);
// Places the task "SYSTEM" at the label "SYSTEM_START". 0, or negative after reporting.
int StartSystemTask(Engine& e);
// One scheduler pass over the task tree. Nonzero when the engine must quit.
int RunSchedulerPass(Engine& e);
// The running task's script file name and line, for error locations. False outside a task.
bool CurrentScriptLocation(Engine& e, std::string* file, int* line);

} // namespace zn
