// The task state text: a task's control stacks, marker word, position and script written as
// text (scripts keep it in save data) and read back. Reading checks every field: the text is
// outside data.
#pragma once
#include "script/vm_state.h"

#include <string>

namespace zn {

struct Engine;

// The text of `task` (header bytes 01..08, then 4-bit letters "a".."p" and the file name).
std::string WriteTaskState(Engine &e, const ScriptTask &task);
// Restores `task` from `text`; the task is unchanged on failure. 0, or -1 after reporting
// 900000 (malformed text) or 102130 (unknown script; `command` names the command).
int ReadTaskState(Engine &e, ScriptTask *task, const std::string &text, const char *command);

} // namespace zn
