// The platform journal: one text line per desktop action a player would see that no frame
// shows (windows shown, moved, retitled; message boxes and their answers; the cursor). Both
// backends write it from their window and dialog operations, so a test compares a run's
// journal with an expected file as it compares debug logs. Line format: docs/headless.md.
#pragma once
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace zn {

class Journal {
public:
  Journal() = default;
  Journal(const Journal &) = delete;
  Journal &operator=(const Journal &) = delete;
  ~Journal();

  // Creates (truncates) the journal file. Without a call, every method does nothing.
  bool Open(const std::string &path, std::string *error);
  bool IsOpen() const { return file_ != nullptr; }
  // The frame step whose actions follow.
  void SetFrame(std::int64_t frame);

  // Window actions: each writes a line only when it changes what the journal last recorded for
  // the window, so a repeated request a player can't see leaves no trace.
  void WindowCreated(int window, const WindowParams &params);
  void WindowDestroyed(int window);
  void WindowShown(int window, bool shown);
  void WindowMoved(int window, int x, int y);
  void WindowResized(int window, int width, int height);
  void WindowRetitled(int window, const std::string &title_utf8);
  void WindowFullscreen(int window, bool fullscreen, bool change_mode);
  void WindowFlag(int window, const char *name, int value); // borderless, resizable, opacity...
  void WindowEvent(int window, const char *name);           // raise, minimize, restore...
  void CursorShown(bool shown);
  // The icon and default button appear only when the box has them (an icon, a default other
  // than the first button), so the lines of plain boxes stay as they were.
  void MessageBoxShown(const std::string &caption, const std::string &text, MessageBoxKind kind,
                       MessageBoxAnswer answer, const MessageBoxStyle &style = {});
  void ClipboardSet(const std::string &text);
  // `found` false: the clipboard held no text.
  void ClipboardGet(bool found, const std::string &text);
  // `params` and `wait` appear only when given.
  void Opened(const std::string &target, const std::string &params, bool wait);
  void Note(const std::string &note);
  void ErrorDialogShown(const std::string &title, const std::string &text, bool edit_offered,
                        bool edit_chosen);

  // A journal string: double-quoted, with \\ \" \n \r \t and \xHH for other control bytes, so
  // that one action always stays one line.
  static std::string Quote(const std::string &text);

private:
  struct WindowState {
    bool shown = false, fullscreen = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::string title;
    std::map<std::string, int> flags;
  };
  void Line(const std::string &action);
  WindowState *Find(int window);

  std::mutex lock_;
  std::FILE *file_ = nullptr;
  std::int64_t frame_ = 0;
  std::map<int, WindowState> windows_;
  bool cursor_shown_ = true;
};

// Names used by the journal and the answers file.
const char *MessageBoxButtonsName(MessageBoxKind kind);    // ok, yesno, okcancel, yesnocancel
const char *MessageBoxAnswerName(MessageBoxAnswer answer); // ok, cancel, yes, no
const char *MessageBoxIconName(MessageBoxIcon icon); // information, question, exclamation, stop

// The box's button that `word` (yes, no, cancel, ok) names; the default button (1 = first)
// when the word is empty or names no button of this box (as Return would choose on the desktop).
MessageBoxAnswer ChooseMessageBoxAnswer(const std::string &word, MessageBoxKind kind,
                                        int default_button = 1);
// The answer of the box's `n`-th button (1 = first); the first button's for a number the box
// has no button for.
MessageBoxAnswer MessageBoxButton(MessageBoxKind kind, int n);

// The answers file of a headless run: one answer per line, taken in order by each dialog; the
// last one repeats when the file runs out. Empty lines are answers too (the default button, or
// empty text); a final line feed does not add one.
class DialogAnswers {
public:
  bool Load(const std::string &path, std::string *error);
  bool Empty() const { return lines_.empty(); }
  // The next answer; "" when no file was loaded.
  std::string Next();

private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

} // namespace zn
