// The system-operation command and END. Operations that need a dialog this build lacks
// report that instead of doing nothing. What each operation means on Linux: docs/system.md.
#include "system/system_commands.h"

#include "base/error_report.h"
#include "devtools/log.h"
#include "display/display_state.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/safe_write.h"
#include "platform/text.h"
#include "resource/resource_lookup.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/command_table.h"
#include "script/scheduler.h"
#include "script/variables.h"
#include "system/folder_listing.h"
#include "system/service_commands.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace zn {
namespace {
constexpr const char *kDebugLog = "debuglog.txt";
// What SYSCALL reports as the engine's version number.
constexpr std::int64_t kEngineVersion = 502;

// What a script gets for the system's own folder: the closest Linux counterpart.
constexpr const char *kSystemFolderStandIn = "/usr/share";

std::string T1() {
  return ArgText(arg::syscall::kT1);
}

Step PutText(Engine &e, const std::string &text) {
  return StepOf(ResultVariable{e, Arg(arg::syscall::kResult)}.Text(text));
}

Step PutResult(Engine &e, std::int64_t value) {
  ArgumentValue *r = Arg(arg::syscall::kResult);
  if (!r) return Step::kNext;
  return StepOf(WriteInt(e, r->var, r->elem, value));
}

// The operations whose dialogs this build's platform layer lacks.
bool BuiltLater(std::int64_t op) {
  switch (op) {
  case sysop::kEditCreate:
  case sysop::kEditClose:
  case sysop::kEditSetText:
  case sysop::kEditGetText:
  case sysop::kCommentDialog:
  case sysop::kCommentText:
  case sysop::kEditFocus:
  case sysop::kEditUnfocus:
  case sysop::kSelectFolder:
    return true;
  default:
    return false;
  }
}

// The disk path of a name a script gives: below the working folder, or below the root for
// an absolute name; each component found without regard to case.
std::string DiskPath(const std::string &name) {
  return ResolveGamePath(!name.empty() && name[0] == '/' ? "/" : ".", name);
}
bool WritePath(const std::string &name, std::string *path) {
  return ResolveWritePath(!name.empty() && name[0] == '/' ? "/" : ".", name, path);
}

void ExtractFile(Engine &e, const std::string &member, const std::string &target) {
  std::vector<std::uint8_t> bytes;
  std::string path;
  if (LoadResourceFile(e, member, &bytes) != 0 || !WritePath(target, &path)) return;
  ReplaceFileAtomically(path, bytes.data(), bytes.size());
}

void WriteLineFile(const std::string &name, const std::string &text) {
  std::string path;
  if (!WritePath(name, &path)) return;
  const std::string bytes = text + "\r\n";
  ReplaceFileAtomically(path, bytes.data(), bytes.size());
}

void ListFolderIntoFileList(Engine &e, const std::string &folder, bool with_folders,
                            const std::string &extension) {
  FolderListing listing;
  if (!ListFolderForScript(DiskPath(folder), with_folders, extension, &listing)) return;
  if (e.platform) {
    for (const std::string &name : listing.skipped)
      e.platform->JournalNote("file list: no Shift-JIS form, left out: " + name);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(e.lock);
    e.input.file_list = std::move(listing.names);
    e.input.file_count = e.input.file_list.size();
  }
  if (listing.limit_reached)
    ShowMessage("", Sjis("リストが %d 個に達しました. 取得を中断します。"),
                static_cast<int>(kMaxFileListNames));
}

// Free bytes for this user on the file system of `name`; the working folder's when the name
// leads nowhere on this machine (a drive letter).
bool FreeSpace(const std::string &name, std::int64_t *bytes) {
  struct statvfs st;
  if (statvfs(DiskPath(name).c_str(), &st) != 0 && statvfs(".", &st) != 0) return false;
  *bytes = static_cast<std::int64_t>(static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize);
  return true;
}

void ShowMainWindow(Engine &e, bool show) {
  WindowRecord &r = e.display.windows[0];
  if (e.platform && r.platform_id) e.platform->ShowWindow(r.platform_id, show);
  // Also before the first frame, which shows the main window unless it was hidden.
  r.visible = r.shown = show ? 1 : 0;
}

// A web address or other URI goes to the opener as it is; a file name is found first.
std::string OpenTarget(const std::string &t) {
  if (t.find(':') != std::string::npos) return Utf8FromSjis(t);
  return DiskPath(t);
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
  case sysop::kExtractFile:
    ExtractFile(e, T1(), ArgText(arg::syscall::kT2));
    return Step::kNext;
  case sysop::kWriteLine:
    WriteLineFile(T1(), ArgText(arg::syscall::kT2));
    return Step::kNext;
  case sysop::kListFolder:
    ListFolderIntoFileList(e, T1(), ArgInt(arg::syscall::kN1, 0) != 0, ArgText(arg::syscall::kT2));
    return Step::kNext;
  case sysop::kChangeFolder:
    if (chdir(DiskPath(T1()).c_str()) != 0) {
      // Folder failures are silent.
    }
    return Step::kNext;
  case sysop::kDeleteUserKey: {
    const std::string value = ArgText(arg::syscall::kT2);
    RegistryDelete(e, "HKEY_CURRENT_USER", T1(), &value, true);
    return Step::kNext;
  }
  case sysop::kDeleteMachineValue: {
    const std::string value = ArgText(arg::syscall::kT2);
    RegistryDelete(e, "HKEY_LOCAL_MACHINE", T1(), &value, false);
    return Step::kNext;
  }
  case sysop::kDeleteMachineKey:
    RegistryDelete(e, "HKEY_LOCAL_MACHINE", T1(), nullptr, true);
    return Step::kNext;
  case sysop::kFreeSpace: {
    std::int64_t bytes = 0;
    return FreeSpace(T1(), &bytes) ? PutResult(e, bytes) : Step::kNext;
  }
  case sysop::kIsAdministrator:
    return PutResult(e, geteuid() == 0 ? 1 : 0);
  case sysop::kCaptureOn:
  case sysop::kCaptureOff:
  case sysop::kRedrawDesktop:
    // No GPU presenter to capture from; the desktop redraws itself.
    return Step::kNext;
  case sysop::kHideMainWindow:
  case sysop::kShowMainWindow:
    ShowMainWindow(e, op == sysop::kShowMainWindow);
    return Step::kNext;
  case sysop::kOpenInBrowser:
    if (e.platform) e.platform->OpenOnDesktop(OpenTarget(T1()), "", false);
    return Step::kNext;
  case sysop::kResumeOnActivateOn:
  case sysop::kResumeOnActivateOff:
    e.input.pause_while_dragging = op == sysop::kResumeOnActivateOn ? 1 : 0;
    return Step::kNext;
  case sysop::kHoldTimers:
    HoldScriptTimers(e);
    return Step::kNext;
  case sysop::kReleaseTimers:
    ReleaseScriptTimers(e);
    return Step::kNext;
  case sysop::kSystemFolder:
    return PutText(e, kSystemFolderStandIn);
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
