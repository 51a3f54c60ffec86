// The `CommandTable`: every command code of the language, its handler and the file that
// defines it, in one place. Each subsystem's command handlers live in its
// `src/<subsystem>/*_commands.cpp` files. Commands of subsystems that are not built yet point
// at NotAvailableHandler, which reports them by name; the unused codes report an unknown
// command (900050).
#include "script/command_table.h"

#include "app/frame_commands.h"
#include "base/error_report.h"
#include "display/window_commands.h"
#include "engine/engine.h"
#include "graphics/layer_commands.h"
#include "input/input_commands.h"
#include "persist/save_commands.h"
#include "script/arguments.h"
#include "script/command_defs.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/flow_commands.h"
#include "script/scheduler.h"
#include "script/scheduler_commands.h"
#include "script/script_commands.h"
#include "script/variable_commands.h"
#include "sound/sound_commands.h"
#include "system/dialog_commands.h"
#include "system/file_commands.h"
#include "system/math_commands.h"
#include "system/service_commands.h"
#include "system/system_commands.h"
#include "text/text_commands.h"

#include <array>

namespace zn {
namespace {

// One row per command code: its handler and the file that defines it (null for the
// scheduler's own no-operation, unknown-command and not-yet-built handlers).
struct CommandEntry {
  // Must equal the row's index in kCommands, as TableInOrder checks.
  int code;
  Handler handler;
  // The source that defines the handler. CmdEvaluateOnly rows name a header because that template
  // is defined there.
  const char *file;
};

// Short aliases, so each row of the table fits on one line.
constexpr Handler kNop = NoOperationHandler;
constexpr Handler kUnknown = UnknownCommandHandler;
constexpr Handler kLater = NotAvailableHandler;

// clang-format off
constexpr CommandEntry kCommands[kCommandTableSize] = {
    {cmd::kNop, kNop, nullptr},
    {cmd::kLayer, CmdLayer, "graphics/layer_commands.cpp"},
    {cmd::kLayerOp, CmdLayerOp, "graphics/layer_op_commands.cpp"},
    {cmd::kLayerDel, CmdLayerDel, "graphics/layer_commands.cpp"},
    {cmd::kLayerInfo, CmdLayerInfo, "graphics/layer_info_commands.cpp"},
    {cmd::kClipboardSet, CmdClipboardSet, "system/clipboard_commands.cpp"},
    {cmd::kClipboardGet, CmdClipboardGet, "system/clipboard_commands.cpp"},
    {cmd::kCsvRead, CmdCsvRead, "system/csv_commands.cpp"},
    {cmd::kCsvCount, CmdCsvCount, "system/csv_commands.cpp"},
    {cmd::kNop9, kNop, nullptr},
    {cmd::kMessageBox, CmdMessageBox, "system/dialog_commands.cpp"},
    {cmd::kElse, CmdElse, "script/flow_commands.cpp"},
    {cmd::kEmote, kLater, nullptr},
    {cmd::kEnd, CmdEnd, "system/system_commands.cpp"},
    {cmd::kErrorSwitch, CmdErrorSwitch, "script/scheduler_commands.cpp"},
    {cmd::kArgs, CmdArgumentsOnly, "script/scheduler_commands.cpp"},
    {cmd::kUnused16, kUnknown, nullptr},
    {cmd::kUnused17, kUnknown, nullptr},
    {cmd::kUnused18, kUnknown, nullptr},
    {cmd::kUnused19, kUnknown, nullptr},
    {cmd::kFile, CmdFile, "system/file_commands.cpp"},
    {cmd::kFileQuery, CmdFileQuery, "system/file_commands.cpp"},
    {cmd::kFlash, kLater, nullptr},
    {cmd::kFlashClose, kLater, nullptr},
    {cmd::kFlashInfo, kLater, nullptr},
    {cmd::kFloat, CmdDeclareFloat, "script/variable_commands.cpp"},
    {cmd::kFont, CmdFont, "text/text_commands.cpp"},
    {cmd::kTextInfo, CmdTextInfo, "text/text_commands.cpp"},
    {cmd::kFrameRate, CmdFrameRate, "app/frame_commands.cpp"},
    {cmd::kUnused29, kUnknown, nullptr},
    {cmd::kUnused30, kUnknown, nullptr},
    {cmd::kUnused31, kUnknown, nullptr},
    {cmd::kUnused32, kUnknown, nullptr},
    {cmd::kGoto, CmdGoto, "script/flow_commands.cpp"},
    {cmd::kCall, CmdCall, "script/flow_commands.cpp"},
    {cmd::kIf, CmdIf, "script/flow_commands.cpp"},
    {cmd::kBlockExit, CmdBlockExit, "script/flow_commands.cpp"},
    {cmd::kBreak, CmdBreak, "script/flow_commands.cpp"},
    {cmd::kContinue, CmdContinue, "script/flow_commands.cpp"},
    {cmd::kBlockEnd, CmdBlockEnd, "script/flow_commands.cpp"},
    {cmd::kInputSet, CmdInputSet, "input/input_commands.cpp"},
    {cmd::kInt, CmdDeclareInt, "script/variable_commands.cpp"},
    {cmd::kNop42, kNop, nullptr},
    {cmd::kLabelExists, CmdLabelExists, "script/flow_commands.cpp"},
    {cmd::kLet, CmdAssign, "script/variable_commands.cpp"},
    {cmd::kLoad, CmdLoad, "persist/save_commands.cpp"},
    {cmd::kLoop, CmdLoop, "script/flow_commands.cpp"},
    {cmd::kLoopBreak, CmdLoopBreak, "script/flow_commands.cpp"},
    {cmd::kLoopContinue, CmdLoopContinue, "script/flow_commands.cpp"},
    {cmd::kLoopEnd, CmdLoopEnd, "script/flow_commands.cpp"},
    {cmd::kUnused50, kUnknown, nullptr},
    {cmd::kMath, CmdMath, "system/math_commands.cpp"},
    {cmd::kProject, CmdProject, "system/math_commands.cpp"},
    {cmd::kMenu, kLater, nullptr},
    {cmd::kMenuPopup, kLater, nullptr},
    {cmd::kMenuDel, kLater, nullptr},
    {cmd::kMenuInfo, kLater, nullptr},
    {cmd::kMenuArgs57, CmdEvaluateOnly<cmd::kMenuArgs57>, "script/scheduler_commands.h"},
    {cmd::kMenuArgs58, CmdEvaluateOnly<cmd::kMenuArgs58>, "script/scheduler_commands.h"},
    {cmd::kMenuArgs59, CmdEvaluateOnly<cmd::kMenuArgs59>, "script/scheduler_commands.h"},
    {cmd::kCursor, kLater, nullptr},
    {cmd::kMovie, kLater, nullptr},
    {cmd::kMovieClose, kLater, nullptr},
    {cmd::kMovieInfo, kLater, nullptr},
    {cmd::kMovieArgs, CmdEvaluateOnly<cmd::kMovieArgs>, "script/scheduler_commands.h"},
    {cmd::kNop65, kNop, nullptr},
    {cmd::kRegRead, CmdRegRead, "system/registry_commands.cpp"},
    {cmd::kReturn, CmdReturn, "script/flow_commands.cpp"},
    {cmd::kNop68, kNop, nullptr},
    {cmd::kMessageEnd, CmdMessageEnd, "script/scheduler_commands.cpp"},
    {cmd::kNop70, kNop, nullptr},
    {cmd::kNop71, kNop, nullptr},
    {cmd::kNop72, kNop, nullptr},
    {cmd::kUnused73, kUnknown, nullptr},
    {cmd::kSave, CmdSave, "persist/save_commands.cpp"},
    {cmd::kSaveClear, CmdSaveClear, "persist/save_commands.cpp"},
    {cmd::kEval, CmdEvaluateOnly<cmd::kEval>, "script/scheduler_commands.h"},
    {cmd::kSound, CmdSound, "sound/sound_commands.cpp"},
    {cmd::kSoundDel, CmdSoundDel, "sound/sound_commands.cpp"},
    {cmd::kSoundInfo, CmdSoundInfo, "sound/sound_commands.cpp"},
    {cmd::kString, CmdDeclareString, "script/variable_commands.cpp"},
    {cmd::kSystemSet, CmdSystemSet, "display/window_commands.cpp"},
    {cmd::kScriptInfo, CmdScriptInfo, "script/script_commands.cpp"},
    {cmd::kTask, CmdTask, "script/flow_commands.cpp"},
    {cmd::kTaskEnd, CmdTaskEnd, "script/flow_commands.cpp"},
    {cmd::kTaskInfo, CmdTaskInfo, "script/flow_commands.cpp"},
    {cmd::kTextClear, CmdTextClear, "script/flow_commands.cpp"},
    {cmd::kTrayIcon, kLater, nullptr},
    {cmd::kExpr, CmdExpr, "script/flow_commands.cpp"},
    {cmd::kStrOp, CmdStringUtil, "script/variable_commands.cpp"},
    {cmd::kVarInfo, CmdVarInfo, "script/variable_commands.cpp"},
    {cmd::kWait, CmdWait, "script/flow_commands.cpp"},
    {cmd::kWindow, CmdWindow, "display/window_commands.cpp"},
    {cmd::kWindowHide, CmdWindowHide, "display/window_commands.cpp"},
    {cmd::kWindowInfo, CmdWindowInfo, "display/window_commands.cpp"},
    {cmd::kTextAdd, CmdTextAdd, "text/text_commands.cpp"},
    {cmd::kCellImage, CmdCellImage, "graphics/cell_commands.cpp"},
    {cmd::kCellFree, CmdCellFree, "graphics/cell_commands.cpp"},
    {cmd::kCellInfo, CmdCellInfo, "graphics/cell_commands.cpp"},
    {cmd::kTextValue, CmdTextValue, "text/text_commands.cpp"},
    {cmd::kUnused100, kUnknown, nullptr},
    {cmd::kUnused101, kUnknown, nullptr},
    {cmd::kUnused102, kUnknown, nullptr},
    {cmd::kSyscall, CmdSyscall, "system/system_commands.cpp"},
    {cmd::kUnused104, kUnknown, nullptr},
    {cmd::kUnused105, kUnknown, nullptr},
    {cmd::kUnused106, kUnknown, nullptr},
    {cmd::kUnused107, kUnknown, nullptr},
};
// clang-format on

constexpr bool TableInOrder() {
  // Compares every row's code with its position. A dropped row shifts every later code one place
  // too low. Rows missing at the end are value-initialized with code 0, which fails at any index
  // above 0.
  for (int i = 0; i < kCommandTableSize; ++i) {
    if (kCommands[i].code != i) return false;
  }
  return true;
}
// Evaluated at compile time, so a misordered table does not build.
static_assert(TableInOrder(), "command table rows must be in code order");

// Copies only the handlers into a contiguous array indexed by command code, so dispatch is a
// single index.
struct Table {
  std::array<Handler, kCommandTableSize> handlers{};
  Table() {
    for (const CommandEntry &c : kCommands)
      handlers[static_cast<std::size_t>(c.code)] = c.handler;
  }
};

} // namespace

// Returns kCommandTableSize handlers, indexed by command code; the caller must keep the code in
// that range. The static table is built on the first call and kept for the life of the process.
const Handler *CommandTable() {
  static const Table table;
  return table.handlers.data();
}

Step NotAvailableHandler() {
  VmState &vm = Eng().script.vm;
  int code = 0;
  // Without a current task or a loaded image, the code stays 0.
  if (vm.current_task && vm.current_task->image) {
    // Takes the code of the instruction being run, the one that dispatched to this handler.
    code =
        vm.current_task->image->instructions[static_cast<std::size_t>(vm.current_instruction)].code;
  }
  // A game compiled without the command's name still gets a message that names it.
  const char *name = CommandName(code);
  // The fallback applies only to codes inside the table, because CommandDefinitions is indexed by
  // code.
  if (!*name && code >= 0 && code < kCommandTableSize)
    name = CommandDefinitions()[static_cast<std::size_t>(code)].name.c_str();
  ReportError(err::kNotAvailable, 1, name, code);
  // kError hands the failure to the scheduler after ReportError has reported it.
  return Step::kError;
}

} // namespace zn
