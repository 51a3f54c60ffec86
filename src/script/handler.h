// The command handler contract shared by every subsystem's commands.
#pragma once
#include <cstdint>

namespace zn {

// What a command handler asks of the scheduler. The values are the signed byte the scheduler
// keeps as the last handler result: 0 goes on with the task's next instruction, anything else
// ends the task's turn. An error has been reported (and its fatal flag stored into the quit
// flag) before a handler returns kError.
enum class Step : std::int8_t {
  kNext = 0,    // go on with the task's next instruction
  kEndTurn = 1, // end this task's turn (a wait, a task switch, the end)
  kError = -1,  // an error was reported; the turn ends
};

// The step after a routine that returns 0 on success and a negative value after it reported.
constexpr Step StepOf(int status) {
  return status < 0 ? Step::kError : Step::kNext;
}
// The step after a report (the report routines return -1): `return Fail(ReportError(...));`.
constexpr Step Fail(int /*reported*/) {
  return Step::kError;
}

// A command handler: no parameters; says what the scheduler does next.
using Handler = Step (*)();

} // namespace zn
