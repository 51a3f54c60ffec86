// Error reports: text lookup, location prefix, safe formatting, the error dialog.
#include "base/error_report.h"

#include "base/licence.h"
#include "platform/text.h"
#include "script/error_codes.h"
#include "script/message_catalogue.h"

#include <cstdio>
#include <cstring>

namespace zn {
namespace {

// The text used when a code has neither a built-in entry nor a catalogue entry; ErrorText converts
// it to Shift-JIS once and keeps the result in a static.
constexpr const char *kInternalErrorText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
// The location header put before a report's text; its %s takes the script file and its %d the
// line, both passed as typed arguments by ReportWithText.
constexpr const char *kLocationPrefix = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

// Cuts `s` to at most `limit` bytes without splitting a double-byte character.
void CutSjis(std::string *s, std::size_t limit) {
  // A string that already fits is returned untouched, so the cut only ever shortens.
  if (s->size() <= limit) return;
  std::size_t i = 0;
  // The scan must start at byte 0, because only a walk from the start knows which bytes are lead
  // bytes. Example: limit 5 with "ab" followed by three two-byte characters: i goes 0, 1, 2, 4,
  // then 4 + 2 > 5 stops the walk, leaving 4 bytes.
  while (i < limit) {
    std::size_t step = IsSjisLead(static_cast<unsigned char>((*s)[i])) ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  s->resize(i);
}

// `directive` holds "%" with flags, width and precision but no letter; this adds the length and
// letter that match the argument's kind, so snprintf always gets the C type its format names.
void AppendFormatted(std::string *out, const std::string &directive, char conv,
                     const FormatArg *a) {
  if (!a) return; // a placeholder without its argument prints nothing
  // snprintf stops at the buffer size, so a longer result is cut rather than written past it.
  char buf[1100];
  std::string fmt = directive;
  switch (conv) {
  case 'd':
  case 'i':
  case 'u':
  case 'x':
  case 'X':
  case 'o':
  case 'c': {
    // An int argument is used as is; a double is truncated toward zero, so 3.9 under %d prints 3.
    long long v = 0;
    if (a)
      v = a->kind == FormatArg::kInt      ? a->i
          : a->kind == FormatArg::kDouble ? static_cast<long long>(a->d)
                                          : 0;
    // A text argument under a numeric placeholder is appended as it is, ignoring width and flags.
    if (a && a->kind == FormatArg::kText) {
      out->append(a->s);
      return;
    }
    if (conv == 'c') {
      fmt += 'c';
      std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<int>(v));
    } else {
      // Adding "ll" matches the long long passed, so "%5x" becomes "%5llx".
      fmt += "ll";
      fmt += conv;
      std::snprintf(buf, sizeof buf, fmt.c_str(), v);
    }
    break;
  }
  case 'f':
  case 'F':
  case 'g':
  case 'G':
  case 'e':
  case 'E': {
    // A double placeholder widens an int argument, so 7 under %.2f prints 7.00.
    double v = 0;
    if (a)
      v = a->kind == FormatArg::kDouble ? a->d
          : a->kind == FormatArg::kInt  ? static_cast<double>(a->i)
                                        : 0;
    if (a && a->kind == FormatArg::kText) {
      out->append(a->s);
      return;
    }
    fmt += conv;
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
    break;
  }
  case 's': {
    if (!a) return;
    if (a->kind == FormatArg::kText) {
      fmt += 's';
      // Width/precision apply; the text itself may be long, so format through a std::string.
      int n = std::snprintf(nullptr, 0, fmt.c_str(), a->s);
      if (n > 0) {
        std::string t(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(t.data(), t.size(), fmt.c_str(), a->s);
        t.resize(static_cast<std::size_t>(n));
        out->append(t);
      }
      return;
    }
    // A number under %s prints in plain form, without the directive's flags or width.
    if (a->kind == FormatArg::kInt)
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a->i));
    else
      std::snprintf(buf, sizeof buf, "%g", a->d);
    break;
  }
  // An unknown letter prints nothing, but the caller has already counted its argument as used.
  default:
    return;
  }
  out->append(buf);
}

} // namespace

// Copies the template byte by byte and hands each directive the next argument in order, so the
// arguments are consumed strictly left to right.
std::string FormatMessage(const std::string &format, const std::vector<FormatArg> &args,
                          std::size_t limit) {
  std::string out;
  std::size_t next_arg = 0;
  const std::size_t n = format.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(format[i]);
    // A Shift-JIS lead byte is copied with its follower, so a trail byte equal to '%' is never
    // read as a directive.
    if (IsSjisLead(c) && i + 1 < n) {
      out.push_back(format[i]);
      out.push_back(format[++i]);
      continue;
    }
    if (c != '%') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // "%%" prints one percent and uses no argument.
    if (i + 1 < n && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // %[flags][width][.precision][length]conv; '*' is not supported (no argument consumed).
    std::string directive = "%";
    std::size_t j = i + 1;
    while (j < n && std::strchr("-+ #0", format[j]))
      directive.push_back(format[j++]);
    int digits = 0;
    // Only three width digits are kept and the rest skipped, so "%12345d" becomes "%123d".
    while (j < n && format[j] >= '0' && format[j] <= '9' && digits < 3) {
      directive.push_back(format[j++]);
      ++digits;
    }
    while (j < n && format[j] >= '0' && format[j] <= '9')
      ++j; // absurd widths are cut
    // The precision is limited to three digits in the same way.
    if (j < n && format[j] == '.') {
      directive.push_back(format[j++]);
      digits = 0;
      while (j < n && format[j] >= '0' && format[j] <= '9' && digits < 3) {
        directive.push_back(format[j++]);
        ++digits;
      }
      while (j < n && format[j] >= '0' && format[j] <= '9')
        ++j;
    }
    // Length modifiers carry no meaning with typed arguments; "I64"/"I32" are the Windows ones.
    for (;;) {
      // Modifiers are dropped: "%I64d" and "%lld" both reach AppendFormatted as "%d".
      if (j < n && std::strchr("hlLqjzt", format[j])) {
        ++j;
      } else if (j < n && format[j] == 'I') {
        ++j;
        if (j + 1 < n && ((format[j] == '6' && format[j + 1] == '4') ||
                          (format[j] == '3' && format[j + 1] == '2')))
          j += 2;
      } else {
        break;
      }
    }
    // A directive cut off by the end of the template stops formatting and prints nothing.
    if (j >= n) break;
    char conv = format[j];
    i = j;
    // %n and %p skip their argument so later placeholders stay aligned; "%p %d" with (x, 5) prints
    // " 5".
    if (conv == 'n' || conv == 'p' || conv == '*') {
      if (conv != '*') ++next_arg;
      continue;
    }
    // A placeholder past the last argument gets null, which AppendFormatted turns into no output.
    const FormatArg *a = next_arg < args.size() ? &args[next_arg] : nullptr;
    ++next_arg;
    AppendFormatted(&out, directive, conv, a);
    // Formatting stops once the output is more than four bytes past the limit; CutSjis then trims
    // it to the limit on a character boundary.
    if (out.size() > limit + 4) break;
  }
  CutSjis(&out, limit);
  return out;
}

// The built-in table is scanned to its end, so a code listed twice takes its last entry. The order
// is: built-in text, licence notices, the loaded catalogue's first match, fallback text,
// internal-error text.
std::string ErrorText(std::int32_t code) {
  static const std::string kInternal = Sjis(kInternalErrorText);
  const MessageEntry *own = nullptr;
  for (std::size_t i = 0; i < kMessageCatalogueSize; ++i) {
    if (kMessageCatalogue[i].code == code) own = &kMessageCatalogue[i];
  }
  // Texts needed before or without the catalogue win over it.
  if (own && own->kind == MessageKind::kBuiltin) return Sjis(own->text);
  if (code == err::kLicenceNotices) return LicenceNotices();
  // Without a sink the loaded catalogue is out of reach, leaving only fallback or internal text.
  if (ErrorSink *sink = CurrentErrorSink()) {
    for (const auto &[c, text] : sink->Errors().catalogue) {
      if (c == code) return text;
    }
  }
  if (own && own->kind == MessageKind::kFallback) return Sjis(own->text);
  return kInternal;
}

namespace {

int ReportWithText(std::int32_t code, std::uint8_t fatal, bool with_location, bool plain,
                   const std::string &text, const std::vector<FormatArg> &args) {
  ErrorSink *sink = CurrentErrorSink();
  // Without a sink the report is only printed, in UTF-8: nothing is recorded and the quit flag is
  // untouched.
  if (!sink) {
    std::fprintf(stderr, "error %d: %s\n", code, Utf8FromSjis(text).c_str());
    return -1;
  }
  ErrorState &errors = sink->Errors();
  // The location fields are reset on every report, so a report without a location does not keep
  // the previous file.
  errors.report_has_file = false;
  errors.report_file.clear();
  errors.report_line = 1;
  std::string templ = text;
  std::string file;
  int line = 1;
  if (with_location && sink->ScriptLocation(&file, &line)) {
    // The file name is outside data: it goes through the formatter as an argument, never as
    // part of the format.
    static const std::string kPrefix = Sjis(kLocationPrefix);
    templ = FormatMessage(kPrefix, {FormatArg(file), FormatArg(line)}, 1023);
    // '%' in the prefix's file name must not become a placeholder of the text's template.
    std::string escaped;
    // Doubling turns a file "50%.txt" into "50%%.txt", which the second FormatMessage prints back
    // as "50%.txt" instead of using an argument.
    for (char ch : templ) {
      escaped.push_back(ch);
      if (ch == '%') escaped.push_back('%');
    }
    templ = escaped + text;
    errors.report_file = file;
    errors.report_has_file = true;
    errors.report_line = line;
  }
  // Every report stores its flag, so a non-fatal report writes 0 into the quit flag.
  sink->SetQuitFlag(fatal);
  if (fatal) errors.fatal_reported = true;
  // Plain reports format with no arguments: their placeholders print nothing, while "%%" still
  // prints one percent.
  std::string message = FormatMessage(templ, plain ? std::vector<FormatArg>{} : args, 1023);
  errors.last_code = code;
  errors.last_message = message;
  ++errors.report_count;
  // Only the first report opens the dialog; later ones only update the last code, the last message
  // and the count.
  if (!errors.shown_once) {
    errors.shown_once = true;
    sink->ShowErrorDialog(code, message);
  }
  return -1;
}

} // namespace

int ReportErrorArgs(std::int32_t code, std::uint8_t fatal, bool with_location, bool plain,
                    const std::vector<FormatArg> &args) {
  return ReportWithText(code, fatal, with_location, plain, ErrorText(code), args);
}

int ReportAllocationFailure(const std::string &name, int width, int height) {
  static const std::string kText = Sjis("メモリ確保エラーです。[%s](%d, %d)");
  // The name fills %s and the width and height fill the two %d, in that order.
  return ReportWithText(err::kFileReadMemory, 1, false, false, kText,
                        {FormatArg(name), FormatArg(width), FormatArg(height)});
}

void ShowMessageText(const char *caption, const std::string &text) {
  // A null caption gets the default caption; the text is cut to 1023 bytes before conversion.
  std::string cap = caption ? Utf8FromSjis(caption) : std::string("ZANOVE");
  std::string body = Utf8FromSjis(text.substr(0, 1023));
  if (ErrorSink *sink = CurrentErrorSink()) {
    sink->ShowMessageBox(cap, body);
  } else {
    std::fprintf(stderr, "[%s]\n%s\n", cap.c_str(), body.c_str());
  }
}

std::vector<std::string> EditorArguments(const std::string &program, const std::string &path,
                                         int line) {
  std::string name = program;
  // Matching uses the lowercase file name, so "C:\Tools\Editor.EXE" is compared as "editor.exe".
  std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char &ch : name)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string l = std::to_string(line);
  // Each editor's own way of being told the line; the quotes of a command line are not
  // needed in an argument vector.
  if (name == "apsaly.exe" || name == "oseditor2.exe") return {"/j" + l, path};
  if (name == "emeditor.exe") return {path, "/l", l};
  if (name == "ginnie.exe" || name == "ginniefe.exe" || name == "jcref.exe")
    return {path, "/r" + l};
  if (name == "jmedit2.exe") return {path + "/" + l};
  if (name == "k2editor.exe" || name == "wzeditor.exe") return {path, "/j" + l};
  if (name == "miw.exe") return {path + "+" + l};
  if (name == "otbedit.exe") return {path, "/r" + l};
  if (name == "qxw32.exe") return {"-J" + l, path};
  if (name == "tepa.exe" || name == "hidemaru.exe") return {"/j" + l, path};
  if (name == "terapad.exe") return {"/jl=" + l, path};
  if (name == "whinny.exe") return {path + "/" + l};
  if (name == "sakura.exe") return {path, "-Y=" + l};
  // Editors of this platform that take "+LINE FILE" (vi family, nano, emacs, gedit, kate...).
  static const char *kPlusLine[] = {"vi",    "vim",         "nvim",  "gvim",     "nano",
                                    "emacs", "emacsclient", "gedit", "mousepad", "pluma",
                                    "micro", "joe",         "kak"};
  // These names carry no ".exe" and must match the file name exactly.
  for (const char *p : kPlusLine) {
    if (name == p) return {"+" + l, path};
  }
  if (name == "code" || name == "codium") return {"--goto", path + ":" + l};
  if (name == "kate" || name == "kwrite") return {"--line", l, path};
  // An unknown editor gets only the path and opens the file without a line.
  return {path};
}

} // namespace zn
