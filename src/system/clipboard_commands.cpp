// CLIPBOARDSET and CLIPBOARDGET: plain text, Shift-JIS for scripts and UTF-8 on the desktop.
#include "engine/engine.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/variables.h"
#include "system/service_commands.h"

namespace zn {

std::string ClipboardTextForScript(std::string_view sjis) {
  std::size_t n = 0;
  while (n < sjis.size()) {
    const std::size_t step = IsSjisLead(static_cast<unsigned char>(sjis[n])) ? 2 : 1;
    if (n + step > kClipboardTextLimit) break;
    n += step;
  }
  if (n > sjis.size()) n = sjis.size(); // a lead byte as the text's last byte
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Trail bytes are never below 0x40, so this drops control bytes only.
    if (static_cast<unsigned char>(sjis[i]) >= 0x20) out += sjis[i];
  }
  return out;
}

Step CmdClipboardSet() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kClipboardSet) < 0) return Step::kError;
  if (!Given(arg::clipboard_set::kFlag) || !Given(arg::clipboard_set::kText)) return Step::kNext;
  if (e.platform) e.platform->SetClipboardText(Utf8FromSjis(ArgText(arg::clipboard_set::kText)));
  return Step::kNext;
}

Step CmdClipboardGet() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kClipboardGet) < 0) return Step::kError;
  if (!Given(arg::clipboard_get::kFlag)) return Step::kNext;
  std::string utf8;
  // No text on the clipboard ends the task's turn without a report, as the command always has.
  if (!e.platform || !e.platform->ClipboardText(&utf8)) return Step::kError;
  ArgumentValue *r = Arg(arg::clipboard_get::kResult);
  if (!r) return Step::kNext;
  const std::string text = ClipboardTextForScript(SjisFromUtf8Lossy(utf8));
  if (VariableType(e, r->var) != 3) return StepOf(WriteStringBytes(e, r->var, r->elem, "", 0));
  WriteStringBytes(e, r->var, r->elem, text.data(), text.size());
  return Step::kNext;
}

} // namespace zn
