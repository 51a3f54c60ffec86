// The system-operation command and END. Operations whose subsystems are not built report
// that instead of doing nothing.
#include "system/system_commands.h"

#include "base/error_report.h"
#include "devtools/log.h"
#include "engine/engine.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/command_table.h"
#include "script/variables.h"

namespace zn {
namespace {
constexpr const char *kDebugLog = "debuglog.txt";
// What SYSCALL reports as the engine's version number.
constexpr std::int64_t kEngineVersion = 502;

Step PutResult(Engine &e, std::int64_t value) {
  ArgumentValue *r = Arg(arg::syscall::kResult);
  if (!r) return Step::kNext;
  return StepOf(WriteInt(e, r->var, r->elem, value));
}

bool BuiltLater(std::int64_t op) {
  switch (op) {
  case sysop::kExtractFile:
  case sysop::kWriteLine:
  case sysop::kListFolder:
  case sysop::kChangeFolder:
  case sysop::kDeleteUserKey:
  case sysop::kFreeSpace:
  case sysop::kDeleteMachineValue:
  case sysop::kDeleteMachineKey:
  case sysop::kIsAdministrator:
  case sysop::kCaptureOn:
  case sysop::kCaptureOff:
  case sysop::kRedrawDesktop:
  case sysop::kHideMainWindow:
  case sysop::kShowMainWindow:
  case sysop::kOpenInBrowser:
  case sysop::kEditCreate:
  case sysop::kEditClose:
  case sysop::kEditSetText:
  case sysop::kEditGetText:
  case sysop::kCommentDialog:
  case sysop::kCommentText:
  case sysop::kEditFocus:
  case sysop::kEditUnfocus:
  case sysop::kResumeOnActivateOn:
  case sysop::kResumeOnActivateOff:
  case sysop::kHoldTimers:
  case sysop::kReleaseTimers:
  case sysop::kSelectFolder:
  case sysop::kSystemFolder:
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
  case sysop::kVersion:
    return PutResult(e, kEngineVersion);
  case sysop::kShowText:
    ShowMessage("", "= %s", ArgText(arg::syscall::kT1));
    return Step::kNext;
  case sysop::kWithdrawn10:
  case sysop::kWithdrawn30:
  case sysop::kWithdrawn31:
    ShowMessage("", "COM:%d Deleted.", static_cast<int>(op));
    return Step::kNext;
  case sysop::kDeleteDebugLog: {
    std::lock_guard<std::recursive_mutex> lock(e.lock);
    LogDelete(kDebugLog);
    return Step::kNext;
  }
  case sysop::kAppendDebugLog:
    LogAppendText(kDebugLog, true, ArgText(arg::syscall::kT1));
    return Step::kNext;
  case sysop::kZero:
    return PutResult(e, 0);
  default:
    return BuiltLater(op) ? NotAvailableHandler() : Step::kNext;
  }
}

Step CmdEnd() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kEnd)) return Step::kError;
  e.core.restart_on_exit = ArgInt(arg::end::kRestart, 0) != 0 ? 1 : 0;
  e.core.quit_requested = 1;
  return Step::kEndTurn;
}

} // namespace zn
