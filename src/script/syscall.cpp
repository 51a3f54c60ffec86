// The system-operation command and END. Operations whose subsystems are not built report
// that instead of doing nothing.
#include "script/syscall.h"

#include "core/engine.h"
#include "devtools/log.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/command_table.h"
#include "script/error_report.h"
#include "script/variables.h"

namespace zn {
namespace {
constexpr const char *kDebugLog = "debuglog.txt";

// Writes `value` into the optional result argument; when the script named none, the command simply
// moves on to the next instruction.
Step PutResult(Engine &e, std::int64_t value) {
  ArgumentValue *r = Arg(arg::syscall::kResult);
  if (!r) return Step::kNext;
  return StepOf(WriteInt(e, r->var, r->elem, value));
}

// Operation numbers in this list are answered with NotAvailableHandler by CmdSyscall's default
// case; any other unrecognised number is skipped without a message.
bool BuiltLater(std::int64_t op) {
  switch (op) {
  case 12:
  case 15:
  case 21:
  case 32:
  case 33:
  case 34:
  case 36:
  case 37:
  case 38:
  case 80:
  case 81:
  case 90:
  case 100:
  case 110:
  case 120:
  case 10102:
  case 10103:
  case 10104:
  case 10105:
  case 10201:
  case 10205:
  case 20005:
  case 20006:
  case 20011:
  case 20012:
  case 20013:
  case 20014:
  case 21000:
  case 21031:
    return true;
  default:
    return false;
  }
}

} // namespace

Step CmdSyscall() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kSyscall)) return Step::kError;
  const std::int64_t op = ArgInt(arg::syscall::kOp, 0);
  switch (op) {
  case 1:
    return PutResult(e, 502);
  case 2:
    ShowMessage("", "= %s", ArgText(arg::syscall::kT1));
    return Step::kNext;
  case 10:
  case 30:
  case 31:
    ShowMessage("", "COM:%d Deleted.", static_cast<int>(op));
    return Step::kNext;
  case 51: {
    // The recursive engine lock is held for the whole deletion of the log file, so the deletion
    // does not overlap other code that holds that lock.
    std::lock_guard<std::recursive_mutex> lock(e.lock);
    LogDelete(kDebugLog);
    return Step::kNext;
  }
  case 52:
    LogAppendText(kDebugLog, true, ArgText(arg::syscall::kT1));
    return Step::kNext;
  case 20021:
    return PutResult(e, 0);
  default:
    return BuiltLater(op) ? NotAvailableHandler() : Step::kNext;
  }
}

Step CmdEnd() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kEnd)) return Step::kError;
  // Any nonzero restart argument is stored as 1, and an absent one as 0. END then sets the quit
  // flag and ends the turn, leaving both flags for the engine to act on.
  e.core.restart_on_exit = ArgInt(arg::end::kRestart, 0) != 0 ? 1 : 0;
  e.core.quit_requested = 1;
  return Step::kEndTurn;
}

} // namespace zn
