// The `CommandTable`: every command code of the language and its handler, in one place.
// Commands of subsystems that are not built yet point at NotAvailableHandler, which reports
// them by name; the unused codes report an unknown command (900050).
#include "script/command_table.h"

#include "core/engine.h"
#include "core/frame_step.h"
#include "core/input_commands.h"
#include "display/window_commands.h"
#include "graphics/layer_commands.h"
#include "script/arguments.h"
#include "script/error_report.h"
#include "script/flow_control.h"
#include "script/script_info.h"
#include "script/scheduler.h"
#include "script/syscall.h"
#include "script/variables.h"
#include "system/dialog_commands.h"

#include <array>

namespace zn {
namespace {

// Reported by NotAvailableHandler with the command's name and code.
constexpr std::int32_t kErrNotAvailable = 900051;
// Reported by CmdFrameRate when the rate is below its minimum; the call passes the command name,
// the argument name, the given value and the minimum 1.
constexpr std::int32_t kErrMinimum = 101010;

// One row of kCommands; `code` must equal the row's index, which the static_assert below enforces
// at compile time.
struct CommandEntry {
  int code;
  const char *name; // for readers of this table; messages use the command definitions
  Handler handler;
};

// Short aliases keep each row on one line; kLater rows report themselves through
// NotAvailableHandler instead of doing nothing.
constexpr Handler kNop = NoOperationHandler;
constexpr Handler kUnknown = UnknownCommandHandler;
constexpr Handler kLater = NotAvailableHandler;

// Codes whose whole work is evaluating their arguments (a menu, a movie and a mathematics code
// kept for old scripts): an argument's failure still stops the task.
template <int kCode> std::int8_t CmdEvaluateOnly() {
  // A nonzero result from EvaluateArguments becomes -1; otherwise 0, the value the other handlers
  // here return after doing their work.
  return EvaluateArguments(kCode) ? -1 : 0;
}

// clang-format off
constexpr CommandEntry kCommands[kCommandTableSize] = {
    {0, "", kNop},                    {1, "LAYER", CmdLayer},
    {2, "LAYEROP", CmdLayerOp},       {3, "LAYERDEL", CmdLayerDel},
    {4, "LAYERINFO", CmdLayerInfo},     {5, "CLIPBOARDSET", kLater},
    {6, "CLIPBOARDGET", kLater},      {7, "CSVREAD", kLater},
    {8, "CSVCOUNT", kLater},          {9, "", kNop},
    {10, "MESSAGEBOX", CmdMessageBox},       {11, "ELSE", CmdElse},
    {12, "EMOTE", kLater},            {13, "END", CmdEnd},
    {14, "ERRORSWITCH", CmdErrorSwitch}, {15, "(arguments only)", CmdArgumentsOnly},
    {16, "", kUnknown},               {17, "", kUnknown},
    {18, "", kUnknown},               {19, "", kUnknown},
    {20, "FILE", kLater},             {21, "FILEQUERY", kLater},
    {22, "FLASH", kLater},            {23, "FLASHCLOSE", kLater},
    {24, "FLASHINFO", kLater},        {25, "(declare floating)", CmdDeclareFloat},
    {26, "FONT", kLater},             {27, "TEXTINFO", kLater},
    {28, "FRAMERATE", CmdFrameRate},  {29, "", kUnknown},
    {30, "", kUnknown},               {31, "", kUnknown},
    {32, "", kUnknown},               {33, "GOTO", CmdGoto},
    {34, "CALL", CmdCall},            {35, "IF", CmdIf},
    {36, "BLOCKEXIT", CmdBlockExit},  {37, "BREAK", CmdBreak},
    {38, "CONTINUE", CmdContinue},    {39, "BLOCKEND", CmdBlockEnd},
    {40, "INPUTSET", CmdInputSet},         {41, "(declare integer)", CmdDeclareInt},
    {42, "", kNop},                   {43, "LABELEXISTS", CmdLabelExists},
    {44, "(assignment)", CmdAssign},  {45, "LOAD", kLater},
    {46, "LOOP", CmdLoop},            {47, "LOOPBREAK", CmdLoopBreak},
    {48, "LOOPCONTINUE", CmdLoopContinue}, {49, "LOOPEND", CmdLoopEnd},
    {50, "", kUnknown},               {51, "MATH", kLater},
    {52, "PROJECT", kLater},          {53, "MENU", kLater},
    {54, "MENUPOPUP", kLater},        {55, "MENUDEL", kLater},
    {56, "MENUINFO", kLater},         {57, "(menus)", CmdEvaluateOnly<57>},
    {58, "(menus)", CmdEvaluateOnly<58>},          {59, "(menus)", CmdEvaluateOnly<59>},
    {60, "CURSOR", kLater},           {61, "MOVIE", kLater},
    {62, "MOVIECLOSE", kLater},       {63, "MOVIEINFO", kLater},
    {64, "(movies)", CmdEvaluateOnly<64>},         {65, "", kNop},
    {66, "REGREAD", kLater},          {67, "RETURN", CmdReturn},
    {68, "", kNop},                   {69, "MESSAGEEND", CmdMessageEnd},
    {70, "", kNop},                   {71, "", kNop},
    {72, "", kNop},                   {73, "", kUnknown},
    {74, "SAVE", kLater},             {75, "SAVECLEAR", kLater},
    {76, "(mathematics)", CmdEvaluateOnly<76>},    {77, "SOUND", kLater},
    {78, "SOUNDDEL", kLater},         {79, "SOUNDINFO", kLater},
    {80, "(declare string)", CmdDeclareString}, {81, "SYSTEMSET", CmdSystemSet},
    {82, "SCRIPTINFO", CmdScriptInfo},       {83, "TASK", CmdTask},
    {84, "TASKEND", CmdTaskEnd},      {85, "TASKINFO", CmdTaskInfo},
    {86, "TEXTCLEAR", CmdTextClear},  {87, "TRAYICON", kLater},
    {88, "EXPR", CmdExpr},            {89, "(string utility)", CmdStringUtil},
    {90, "VARINFO", CmdVarInfo},      {91, "WAIT", CmdWait},
    {92, "WINDOW", CmdWindow},           {93, "WINDOWHIDE", CmdWindowHide},
    {94, "WINDOWINFO", CmdWindowInfo},       {95, "TEXTADD", kLater},
    {96, "CELLIMAGE", CmdCellImage}, {97, "CELLFREE", CmdCellFree},
    {98, "CELLINFO", CmdCellInfo},         {99, "TEXTVALUE", kLater},
    {100, "", kUnknown},              {101, "", kUnknown},
    {102, "", kUnknown},              {103, "SYSCALL", CmdSyscall},
    {104, "", kUnknown},              {105, "", kUnknown},
    {106, "", kUnknown},              {107, "", kUnknown},
};
// clang-format on

constexpr bool TableInOrder() {
  // Every row's code is compared with its position, so inserting, dropping or swapping a row fails
  // the build rather than dispatching a code to the wrong handler.
  for (int i = 0; i < kCommandTableSize; ++i) {
    if (kCommands[i].code != i) return false;
  }
  return true;
}
static_assert(TableInOrder(), "command table rows must be in code order");

// Copies only the handlers into a flat array so the dispatcher can index it directly by command
// code; built once by the static in CommandTable.
struct Table {
  std::array<Handler, kCommandTableSize> handlers{};
  Table() {
    for (const CommandEntry &c : kCommands)
      handlers[static_cast<std::size_t>(c.code)] = c.handler;
  }
};

} // namespace

const Handler *CommandTable() {
  // A function-local static is initialised on the first call only, and that initialisation is
  // thread-safe in C++11 and later.
  static const Table table;
  return table.handlers.data();
}

std::int8_t NotAvailableHandler() {
  VmState &vm = Eng().script.vm;
  // Stays 0 when there is no current task or image, so the report then names row 0.
  int code = 0;
  if (vm.current_task && vm.current_task->image) {
    code =
        vm.current_task->image->instructions[static_cast<std::size_t>(vm.current_instruction)].code;
  }
  const char *name = CommandName(code);
  // Falls back to this table's row name when the command definitions give an empty name; the bound
  // check keeps the index inside kCommands.
  if (!*name && code < kCommandTableSize) name = kCommands[code].name;
  // The handler returns -1 whatever ReportError returns.
  ReportError(kErrNotAvailable, 1, name, code);
  return -1;
}

// ---- commands of the scheduler ---------------------------------------------------------------

std::int8_t CmdErrorSwitch() {
  if (EvaluateArguments(14)) return -1;
  VmState &vm = Eng().script.vm;
  // Argument k is stored in entry k-2; for example, argument 3 sets missing_target_errors[1].
  // Arguments that are absent leave their entries unchanged.
  for (int k = 3; k <= 99; ++k) {
    if (ArgumentValue *a = Arg(k))
      vm.missing_target_errors[k - 2] = static_cast<std::uint8_t>(a->value);
  }
  return 0;
}

std::int8_t CmdArgumentsOnly() {
  return EvaluateArguments(15) ? -1 : 0;
}

std::int8_t CmdMessageEnd() {
  VmState &vm = Eng().script.vm;
  ScriptTask *t = vm.current_task;
  std::uint8_t count = 0;
  // With no descriptors, both markers keep their previous values.
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  if (count > 0) {
    // The first descriptor's id, reserved and word fields are packed, shifted by 0, 8 and 16 bits;
    // marker[1] keeps its code length.
    t->marker[0] = static_cast<std::uint32_t>(d[0].id) |
                   static_cast<std::uint32_t>(d[0].reserved) << 8 |
                   static_cast<std::uint32_t>(d[0].word) << 16;
    t->marker[1] = d[0].code_length;
  }
  TextBuffer &tb = vm.text_buffer;
  tb.changed = 1;
  // The bound keeps the write inside `kinds`: at counter 8190 the last slot is written and the
  // counter becomes 8191, after which further entries are dropped.
  if (tb.counters[1] >= 0 && tb.counters[1] < 8191) {
    tb.kinds[static_cast<std::size_t>(tb.counters[1])] = 69;
    ++tb.counters[1];
  }
  t->clear_text_on_resume = 1;
  // Returns -1 unconditionally, unlike the handlers here that return 0 after doing their work.
  return -1;
}

std::int8_t CmdFrameRate() {
  constexpr int kCode = 28;
  Engine &e = Eng();
  if (EvaluateArguments(kCode)) return -1;
  // Arg gives null for an omitted argument, so presence is passed to SetFrameRate as a separate
  // flag, and an omitted rate passes 0.
  ArgumentValue *rate = Arg(0);
  ArgumentValue *skip = Arg(1);
  const std::int32_t r = rate ? static_cast<std::int32_t>(rate->value) : 0;
  // Only a given rate is checked; for example, a rate of 0 reports kErrMinimum with 0 and 1, and
  // the handler returns ReportError's result narrowed to int8.
  if (rate && r < 1) {
    return static_cast<std::int8_t>(
        ReportError(kErrMinimum, 1, CommandName(kCode), ArgumentName(kCode, 0), r, 1));
  }
  SetFrameRate(e, rate != nullptr, r, skip != nullptr, skip ? skip->value : 0);
  return 0;
}

} // namespace zn
