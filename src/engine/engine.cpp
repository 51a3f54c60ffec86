#include "engine/engine.h"

#include "platform/process.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>

namespace zn {

void detail::NoEngineOnThisThread() {
  std::fputs("zanove: Eng() called on a thread without an engine (workers and the sound thread "
             "get what they need from their job)\n",
             stderr);
  std::abort();
}

EngineScope::EngineScope(Engine &e)
    : previous_(detail::g_current_engine), previous_sink_(CurrentErrorSink()) {
  detail::g_current_engine = &e;
  SetCurrentErrorSink(&e.error_sink);
}
EngineScope::~EngineScope() {
  detail::g_current_engine = previous_;
  SetCurrentErrorSink(previous_sink_);
}

void RequestQuit(Engine &e) {
  e.core.quit_requested.store(1);
  e.core.close_requested = true;
  e.display.windows[0].close_mode = 2;
  if (e.platform) {
    e.platform->PostMessage(Message{e.display.windows[0].platform_id, kWmClose, 0, 0});
  }
}

void StopAfterError(Engine &e) {
  e.errors.fatal_reported = true;
  e.core.quit_requested.store(1);
}

bool PumpMessages(Engine &e) {
  if (e.core.drain_messages) return e.core.drain_messages(e);
  return e.core.running.load() != 0;
}

ErrorState &EngineErrorSink::Errors() {
  return e_.errors;
}

bool EngineErrorSink::ScriptLocation(std::string *file, int *line) {
  return e_.script.script_list_loaded && CurrentScriptLocation(e_.script, file, line);
}

void EngineErrorSink::SetQuitFlag(std::uint8_t fatal) {
  e_.core.quit_requested.store(fatal);
}

namespace {

// The dialog's edit button: the user's editor at the reported line, or the desktop's program for
// the file.
void RunEditor(Engine &e) {
  if (!e.errors.report_has_file) return;
  std::string path = e.core.game_folder + "/" + e.errors.report_file;
  for (char &ch : path) {
    if (ch == '\\') ch = '/';
  }
  std::string program = TextEditorProgram();
  if (program.empty()) {
    OpenWithAssociatedProgram(path);
    return;
  }
  std::vector<std::string> argv = {program};
  for (std::string &a : EditorArguments(program, path, e.errors.report_line))
    argv.push_back(a);
  StartProcess(argv);
}

} // namespace

void EngineErrorSink::ShowErrorDialog(std::int32_t code, const std::string &message) {
  Engine &e = e_;
  std::string text_utf8 = Utf8FromSjis(message);
  if (!e.platform || !e.platform->HasDisplay()) {
    // Without a screen the report goes to standard error, with its code for whoever reads it.
    std::fprintf(stderr, "[%s] error %d\n%s\n", Utf8FromSjis(e.errors.dialog_title).c_str(), code,
                 text_utf8.c_str());
    return;
  }
  e.platform->ShowCursor(true);
  bool dev = e.settings.debug_mode != 0;
  bool edit_enabled = dev && e.errors.report_has_file;
  while (
      e.platform->ErrorDialog(Utf8FromSjis(e.errors.dialog_title), text_utf8, edit_enabled, dev)) {
    RunEditor(e);
  }
  // Exit is the dialog's only way out, and the player took it: the run ends, whatever the
  // report's own flag said. Closing the main window outright keeps a later report that is not
  // fatal from taking the quit request back.
  StopAfterError(e);
  if (e.display.windows[0].platform_id != 0) RequestQuit(e);
}

void EngineErrorSink::ShowMessageBox(const std::string &caption, const std::string &text) {
  if (e_.platform) {
    e_.platform->MessageBox(caption, text, MessageBoxKind::kOk);
  } else {
    std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
  }
}

} // namespace zn
