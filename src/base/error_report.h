// Error reporting: every failure the engine reports has a six-digit code. Texts come from the
// message catalogue (znbin\zne.zbn) or the built-in table; reports may carry the script
// location and printf-style arguments, and their fatal flag becomes the engine's quit flag.
//
// Arguments are typed (FormatArg), not C varargs: catalogue texts are outside data, and a
// placeholder that does not match its argument must never read a wrong type off the stack.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zn {

// One printf argument with its type.
struct FormatArg {
  enum Kind { kInt, kDouble, kText } kind;
  std::int64_t i = 0;
  double d = 0;
  const char *s = nullptr;
  FormatArg(int v) : kind(kInt), i(v) {}
  FormatArg(unsigned v) : kind(kInt), i(v) {}
  FormatArg(long v) : kind(kInt), i(v) {}
  FormatArg(unsigned long v) : kind(kInt), i(static_cast<std::int64_t>(v)) {}
  FormatArg(long long v) : kind(kInt), i(v) {}
  FormatArg(unsigned long long v) : kind(kInt), i(static_cast<std::int64_t>(v)) {}
  FormatArg(double v) : kind(kDouble), d(v) {}
  FormatArg(const char *v) : kind(kText), s(v ? v : "") {}
  FormatArg(const std::string &v) : kind(kText), s(v.c_str()) {}
};

// printf-style formatting driven by the argument types: %d %i %u %x %X %c %s %f %g %e %%, with
// flags, width and precision. A placeholder without an argument prints nothing; %n prints
// nothing. The result is cut at `limit` bytes (never inside a double-byte character).
std::string FormatMessage(const std::string &format, const std::vector<FormatArg> &args,
                          std::size_t limit = 1023);

constexpr int kCatalogueCapacity = 256;

struct ErrorState {
  // Message catalogue, filled by the compiled-script loader.
  std::vector<std::pair<std::int32_t, std::string>> catalogue;
  bool catalogue_loaded = false;
  // Location of the last report, for the editor button.
  std::string report_file;
  bool report_has_file = false;
  int report_line = 1;
  std::string dialog_title = "ZANOVE Debug Info.";
  bool shown_once = false;
  // Every report, for tests and the headless log.
  std::string last_message;
  std::int32_t last_code = 0;
  int report_count = 0;
  bool fatal_reported = false;
};

// Where reports go. The running engine installs its sink for the thread that runs it (together
// with its current-engine scope); without a sink, reports and message boxes go to stderr.
class ErrorSink {
public:
  virtual ~ErrorSink() = default;
  virtual ErrorState &Errors() = 0;
  // The file and line of the running script instruction, when a script is running.
  virtual bool ScriptLocation(std::string *file, int *line) = 0;
  // A report stores its fatal flag into the engine's quit flag.
  virtual void SetQuitFlag(std::uint8_t fatal) = 0;
  // The error dialog of the first report (texts Shift-JIS).
  virtual void ShowErrorDialog(std::int32_t code, const std::string &message) = 0;
  // A plain message box (texts UTF-8).
  virtual void ShowMessageBox(const std::string &caption, const std::string &text) = 0;
};

namespace detail {
inline thread_local ErrorSink *g_error_sink = nullptr;
} // namespace detail
inline ErrorSink *CurrentErrorSink() {
  return detail::g_error_sink;
}
inline void SetCurrentErrorSink(ErrorSink *sink) {
  detail::g_error_sink = sink;
}

// Looks a code's text up: catalogue first, built-in text for the built-in codes, else the
// internal-error text. The result is Shift-JIS.
std::string ErrorText(std::int32_t code);

int ReportErrorArgs(std::int32_t code, std::uint8_t fatal, bool with_location, bool plain,
                    const std::vector<FormatArg> &args);

// The four report routines; each returns -1 so callers can `return ReportError(...)`.
template <typename... A> int ReportError(std::int32_t code, std::uint8_t fatal, const A &...args) {
  return ReportErrorArgs(code, fatal, true, false, {FormatArg(args)...});
}
template <typename... A>
int ReportErrorNoLocation(std::int32_t code, std::uint8_t fatal, const A &...args) {
  return ReportErrorArgs(code, fatal, false, false, {FormatArg(args)...});
}
inline int ReportErrorPlain(std::int32_t code, std::uint8_t fatal) {
  return ReportErrorArgs(code, fatal, true, true, {});
}
inline int ReportErrorPlainNoLocation(std::int32_t code, std::uint8_t fatal) {
  return ReportErrorArgs(code, fatal, false, true, {});
}

// Error 104030 for a pixel buffer that could not be allocated: fatal, no location, and its own
// text "メモリ確保エラーです。[name](width, height)" instead of the catalogue's, which speaks of a
// file.
int ReportAllocationFailure(const std::string &name, int width, int height);

// A plain message box (caption and text Shift-JIS); does not touch the quit flag.
template <typename... A>
void ShowMessage(const char *caption, const std::string &format, const A &...args);
void ShowMessageText(const char *caption, const std::string &text);

template <typename... A>
void ShowMessage(const char *caption, const std::string &format, const A &...args) {
  ShowMessageText(caption, FormatMessage(format, {FormatArg(args)...}));
}

// Parameters for the user's editor to open `path` at `line`, by the editor's file name.
std::vector<std::string> EditorArguments(const std::string &program, const std::string &path,
                                         int line);

} // namespace zn
