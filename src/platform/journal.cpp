// The platform journal and the dialog answers; see journal.h.
#include "platform/journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zn {

Journal::~Journal() {
  if (file_) std::fclose(file_);
}

// Any previous file is closed first, even when the new one then fails to open. Mode "wb"
// truncates. On failure `file_` stays null, so every journal method after it writes nothing.
bool Journal::Open(const std::string &path, std::string *error) {
  std::lock_guard<std::mutex> g(lock_);
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot write journal " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The frame is only stored here. Each later `Line` stamps it, until the next call.
void Journal::SetFrame(std::int64_t frame) {
  std::lock_guard<std::mutex> g(lock_);
  frame_ = frame;
}

// Bytes of 0x80 and above pass through unchanged, so UTF-8 titles stay readable. For example,
// `a<TAB>b` becomes `"a\tb"`.
std::string Journal::Quote(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // Other control bytes and DEL become two hex digits. For example, byte 0x01 gives 0x01 >> 4
      // = 0 and 0x01 & 15 = 1, so it is written as `\x01`.
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

// Called with lock_ held. Each line is flushed: a run that ends abruptly keeps what it showed.
void Journal::Line(const std::string &action) {
  // A line reads, for example, `frame 12 window 3 show`. Flushing on every line costs a write per
  // action, but it keeps the file whole if the process dies.
  std::string line = "frame " + std::to_string(frame_) + " " + action + "\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

// It returns null for a window never created or already destroyed, so the callers drop actions on
// such windows without writing anything.
Journal::WindowState *Journal::Find(int window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

namespace {
// A negative coordinate is written as `centre`. For example, -1 gives `x=centre`, while 40 gives
// `x=40`.
std::string Coordinate(int v) {
  return v < 0 ? std::string("centre") : std::to_string(v);
}
std::string WindowPrefix(int window) {
  return "window " + std::to_string(window) + " ";
}
} // namespace

void Journal::WindowCreated(int window, const WindowParams &p) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  // Creating an id that already exists resets its recorded state instead of merging into it.
  WindowState &w = windows_[window];
  w = WindowState{};
  w.shown = p.visible;
  w.x = p.x;
  w.y = p.y;
  w.width = p.width;
  w.height = p.height;
  w.title = p.title_utf8;
  // Seeding the flags here makes a later `WindowFlag` with the same value a no-op. For example,
  // setting `opacity` to 255 right after creation writes no line.
  w.flags["borderless"] = p.borderless;
  w.flags["resizable"] = p.resizable;
  // What a new window shows before anyone changes it: opaque, not above the others.
  w.flags["opacity"] = 255;
  w.flags["topmost"] = 0;
  Line(WindowPrefix(window) + "create x=" + Coordinate(p.x) + " y=" + Coordinate(p.y) +
       " width=" + std::to_string(p.width) + " height=" + std::to_string(p.height) +
       " title=" + Quote(p.title_utf8) + " shown=" + (p.visible ? "1" : "0") +
       " borderless=" + (p.borderless ? "1" : "0") + " resizable=" + (p.resizable ? "1" : "0"));
}

void Journal::WindowDestroyed(int window) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  // `erase` returns 0 for an unknown window, so only a recorded window gets a `destroy` line.
  if (windows_.erase(window)) Line(WindowPrefix(window) + "destroy");
}

void Journal::WindowShown(int window, bool shown) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  WindowState *w = Find(window);
  // Comparing with the recorded state drops repeats. The first state comes from
  // `WindowParams::visible`.
  if (!w || w->shown == shown) return;
  w->shown = shown;
  Line(WindowPrefix(window) + (shown ? "show" : "hide"));
}

void Journal::WindowMoved(int window, int x, int y) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  WindowState *w = Find(window);
  // The raw values are compared. A move to the same x and y writes nothing, even if the caller
  // meant it as "centre".
  if (!w || (w->x == x && w->y == y)) return;
  w->x = x;
  w->y = y;
  Line(WindowPrefix(window) + "move x=" + Coordinate(x) + " y=" + Coordinate(y));
}

void Journal::WindowResized(int window, int width, int height) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  WindowState *w = Find(window);
  if (!w || (w->width == width && w->height == height)) return;
  w->width = width;
  w->height = height;
  Line(WindowPrefix(window) + "size width=" + std::to_string(width) +
       " height=" + std::to_string(height));
}

void Journal::WindowRetitled(int window, const std::string &title) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  WindowState *w = Find(window);
  if (!w || w->title == title) return;
  w->title = title;
  Line(WindowPrefix(window) + "title " + Quote(title));
}

void Journal::WindowFullscreen(int window, bool fullscreen, bool change_mode) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  WindowState *w = Find(window);
  // `change_mode` is only written when fullscreen turns on. A mode change while the window is
  // already fullscreen leaves no line.
  if (!w || w->fullscreen == fullscreen) return;
  w->fullscreen = fullscreen;
  Line(WindowPrefix(window) +
       (fullscreen ? std::string("fullscreen on mode=") + (change_mode ? "change" : "keep")
                   : std::string("fullscreen off")));
}

void Journal::WindowFlag(int window, const char *name, int value) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  WindowState *w = Find(window);
  if (!w) return;
  auto it = w->flags.find(name);
  // A flag the window has never recorded is always written, even when its value is 0.
  if (it != w->flags.end() && it->second == value) return;
  w->flags[name] = value;
  Line(WindowPrefix(window) + name + " " + std::to_string(value));
}

void Journal::WindowEvent(int window, const char *name) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  // Events have no state, so every event on a known window is written, repeats included.
  if (Find(window)) Line(WindowPrefix(window) + name);
}

void Journal::CursorShown(bool shown) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  // `cursor_shown_` starts true, so a first request to show the cursor writes nothing.
  if (cursor_shown_ == shown) return;
  cursor_shown_ = shown;
  Line(shown ? "cursor show" : "cursor hide");
}

void Journal::MessageBoxShown(const std::string &caption, const std::string &text,
                              MessageBoxKind kind, MessageBoxAnswer answer,
                              const MessageBoxStyle &style) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  std::string line = "messagebox caption=" + Quote(caption) + " text=" + Quote(text) +
                     " buttons=" + MessageBoxButtonsName(kind);
  if (style.icon != MessageBoxIcon::kNone)
    line += std::string(" icon=") + MessageBoxIconName(style.icon);
  // The default is written only when it names a different answer from button 1. For example,
  // kYesNo with default 2 gives kNo, not kYes, so `default=2` is written. kOk with default 2 gives
  // kOk, so nothing is added.
  if (MessageBoxButton(kind, style.default_button) != MessageBoxButton(kind, 1))
    line += " default=" + std::to_string(style.default_button);
  Line(line + " answer=" + MessageBoxAnswerName(answer));
}

void Journal::ClipboardSet(const std::string &text) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  Line("clipboard set " + Quote(text));
}

void Journal::ClipboardGet(bool found, const std::string &text) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  // The words `none` (unquoted) and `"none"` (quoted) tell an empty clipboard apart from the text
  // "none".
  Line(found ? "clipboard get " + Quote(text) : std::string("clipboard get none"));
}

void Journal::Opened(const std::string &target, const std::string &params, bool wait) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  std::string line = "open " + Quote(target);
  // An empty `params` cannot be told apart from no params.
  if (!params.empty()) line += " params=" + Quote(params);
  if (wait) line += " wait";
  Line(line);
}

void Journal::Note(const std::string &note) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  Line("note " + Quote(note));
}

void Journal::ErrorDialogShown(const std::string &title, const std::string &text, bool edit_offered,
                               bool edit_chosen) {
  if (!file_) return;
  std::lock_guard<std::mutex> g(lock_);
  // The buttons list names only what was offered. If `edit_chosen` is true while `edit_offered` is
  // false, the line still says `answer=edit`.
  Line("errordialog title=" + Quote(title) + " text=" + Quote(text) + " buttons=" +
       (edit_offered ? "edit,exit" : "exit") + " answer=" + (edit_chosen ? "edit" : "exit"));
}

const char *MessageBoxButtonsName(MessageBoxKind kind) {
  switch (kind) {
  case MessageBoxKind::kOk:
    return "ok";
  case MessageBoxKind::kYesNo:
    return "yesno";
  case MessageBoxKind::kOkCancel:
    return "okcancel";
  case MessageBoxKind::kYesNoCancel:
    return "yesnocancel";
  }
  // A value outside the four kinds falls back to `ok`, the same as a plain box.
  return "ok";
}

const char *MessageBoxAnswerName(MessageBoxAnswer answer) {
  switch (answer) {
  case MessageBoxAnswer::kOk:
    return "ok";
  case MessageBoxAnswer::kCancel:
    return "cancel";
  case MessageBoxAnswer::kYes:
    return "yes";
  case MessageBoxAnswer::kNo:
    return "no";
  }
  // A value outside the enum is written as `ok`.
  return "ok";
}

const char *MessageBoxIconName(MessageBoxIcon icon) {
  switch (icon) {
  case MessageBoxIcon::kInformation:
    return "information";
  case MessageBoxIcon::kQuestion:
    return "question";
  case MessageBoxIcon::kExclamation:
    return "exclamation";
  case MessageBoxIcon::kStop:
    return "stop";
  // This covers kNone too, although `MessageBoxShown` never writes the icon for kNone.
  default:
    return "none";
  }
}

MessageBoxAnswer MessageBoxButton(MessageBoxKind kind, int n) {
  switch (kind) {
  case MessageBoxKind::kOkCancel:
    // Any number other than 2 gives the first button, including 0 and negative numbers.
    return n == 2 ? MessageBoxAnswer::kCancel : MessageBoxAnswer::kOk;
  case MessageBoxKind::kYesNo:
    return n == 2 ? MessageBoxAnswer::kNo : MessageBoxAnswer::kYes;
  case MessageBoxKind::kYesNoCancel:
    // For example, n=3 gives kCancel, while n=4 falls through to kYes, the first button.
    return n == 2   ? MessageBoxAnswer::kNo
           : n == 3 ? MessageBoxAnswer::kCancel
                    : MessageBoxAnswer::kYes;
  default:
    return MessageBoxAnswer::kOk;
  }
}

MessageBoxAnswer ChooseMessageBoxAnswer(const std::string &word, MessageBoxKind kind,
                                        int default_button) {
  // The words are compared case-sensitively. `ok` counts only on boxes without yes/no, and
  // `cancel` only on boxes that have it. For example, `ok` on kYesNo with default 2 falls through
  // to kNo.
  bool yes_no = kind == MessageBoxKind::kYesNo || kind == MessageBoxKind::kYesNoCancel;
  bool cancel = kind == MessageBoxKind::kOkCancel || kind == MessageBoxKind::kYesNoCancel;
  if (yes_no && word == "yes") return MessageBoxAnswer::kYes;
  if (yes_no && word == "no") return MessageBoxAnswer::kNo;
  if (cancel && word == "cancel") return MessageBoxAnswer::kCancel;
  if (!yes_no && word == "ok") return MessageBoxAnswer::kOk;
  return MessageBoxButton(kind, default_button);
}

bool DialogAnswers::Load(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  // The check comes before the clear, so a failed load keeps the answers loaded earlier.
  if (!in) {
    *error = "cannot read answers file " + path;
    return false;
  }
  lines_.clear();
  next_ = 0;
  std::string line;
  // `getline` gives no empty entry after a final line feed. Dropping the trailing carriage return
  // makes CRLF files load the same as LF files.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
  return true;
}

std::string DialogAnswers::Next() {
  // An empty loaded file also returns "", the same as no file.
  if (lines_.empty()) return "";
  if (next_ < lines_.size()) return lines_[next_++];
  // Once the answers run out, the last one repeats. For example, {yes, no} gives yes, no, no, no.
  return lines_.back();
}

} // namespace zn
