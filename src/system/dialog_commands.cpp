/*
 * Shows a script's message box through the platform and stores the pressed button as 1, 2 or 3 in
 * the result variable, as a float or an integer to match its type. Skip returns at once, and the
 * input box reports an error.
 */
#include "system/dialog_commands.h"

#include "engine/engine.h"
#include "input/input.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/variables.h"

namespace zn {

Step CmdMessageBox() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kMessageBox) < 0) return Step::kError;
  if (Arg(arg::message_box::kSkip)) return Step::kNext;
  if (Arg(arg::message_box::kInputbox)) {
    // The input box needs a text-entry dialog that this build's platform layer lacks.
    return Fail(
        ReportError(err::kNotAvailable, 1, CommandName(cmd::kMessageBox), cmd::kMessageBox));
  }
  // The last given of 13..15 chooses the buttons.
  MessageBoxKind kind = MessageBoxKind::kOk;
  int last = 0;
  // Ids 13, 14 and 15 are checked in order, so with 13 and 15 both given, last ends as 15 and the
  // box gets Yes, No and Cancel.
  for (int id = 13; id <= 15; ++id) {
    if (Arg(id)) last = id;
  }
  if (last == 13) kind = MessageBoxKind::kOkCancel;
  if (last == 14) kind = MessageBoxKind::kYesNo;
  if (last == 15) kind = MessageBoxKind::kYesNoCancel;
  MessageBoxStyle style;
  switch (ArgInt(arg::message_box::kIcon, 0)) {
  case 1:
    style.icon = MessageBoxIcon::kInformation;
    break;
  case 2:
    style.icon = MessageBoxIcon::kQuestion;
    break;
  case 3:
    style.icon = MessageBoxIcon::kExclamation;
    break;
  case 4:
    style.icon = MessageBoxIcon::kStop;
    break;
  default:
    break;
  }
  const std::int64_t def = ArgInt(arg::message_box::kDefault, 1);
  // Any other default falls back to button 1: for example, 0 or 7 becomes 1.
  style.default_button = def == 2 || def == 3 ? static_cast<int>(def) : 1;
  ShowCursorRequest(e);
  ApplyCursorRequest(e);
  MessageBoxAnswer a = MessageBoxAnswer::kOk;
  // The script's texts are the box's texts, never a format.
  if (e.platform)
    a = e.platform->MessageBox(Utf8FromSjis(ArgText(arg::message_box::kTitle)),
                               Utf8FromSjis(ArgText(arg::message_box::kText)), kind, style);
  // Without a platform, the answer stays OK and is stored as 1.
  std::int64_t answer = 1;
  if (a == MessageBoxAnswer::kNo) answer = 2;
  // Cancel is 3 only in a Yes/No/Cancel box; in an OK/Cancel box it is 2, the same number as No.
  if (a == MessageBoxAnswer::kCancel) answer = kind == MessageBoxKind::kYesNoCancel ? 3 : 2;
  if (ArgumentValue *v = Arg(arg::message_box::kResult)) {
    if (VariableType(e, v->var) == 2)
      WriteFloat(e, v->var, v->elem, static_cast<double>(answer));
    else
      WriteInt(e, v->var, v->elem, answer);
  }
  return Step::kNext;
}

} // namespace zn
