// The log writer: lines appended to a file in the game folder, LF endings, one header per run.
#include "devtools/log.h"

#include "engine/engine.h"
#include "platform/files.h"
#include "platform/safe_write.h"
#include "platform/text.h"

#include <cstdio>

namespace zn {
namespace {

// The log is appended to, never replaced; only its folder is mapped as for any written file.
std::string LogPath(Engine &e, const std::string &file_name) {
  std::string path;
  if (!ResolveWritePath(e.core.game_folder.empty() ? "." : e.core.game_folder, file_name, &path))
    return ResolveGamePath(e.core.game_folder.empty() ? "." : e.core.game_folder, file_name);
  return path;
}

// One write: open for appending (binary, so LF stays LF), append text + LF, close.
std::uint32_t WriteLine(Engine &e, const std::string &path, const std::string &text) {
  std::lock_guard<std::recursive_mutex> g(e.lock);
  std::FILE *f = std::fopen(path.c_str(), "ab");
  if (!f) return 0; // a log that can't be opened is skipped; the line is lost
  std::size_t n = std::fwrite(text.data(), 1, text.size(), f);
  n += std::fwrite("\n", 1, 1, f);
  std::fclose(f);
  return static_cast<std::uint32_t>(n);
}

} // namespace

std::uint32_t LogAppendText(const std::string &file_name, bool clear_first,
                            const std::string &text) {
  Engine &e = Eng();
  std::string path = LogPath(e, file_name);
  std::uint32_t written = 0;
  bool over_limit = e.log.bytes_written >= kLogWarnBytes;
  if (e.log.first_write) {
    if (clear_first) std::remove(path.c_str());
    WallTime now = e.platform ? e.platform->WallClock() : RealWallTime();
    char header[400];
    std::snprintf(header, sizeof header,
                  "//----------------------------------------------------------------------------\n"
                  "//%s%02d/%02d/%02d time=%02d:%02d:%02d\n"
                  "//----------------------------------------------------------------------------",
                  Sjis("■").c_str(), now.year % 100, now.month, now.day, now.hour, now.minute,
                  now.second);
    written += WriteLine(e, path, header);
    e.log.first_write = false;
  }
  written += WriteLine(e, path, text);
  if (over_limit) {
    std::string warning = FormatMessage(
        Sjis("log が 10MB "
             "を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。"
             "\n\n\t\t\t\t\t\t\t\t\t%s を削除していただくか、\n別の場所に待避させてください。"),
        {FormatArg(file_name)});
    written += WriteLine(e, path, warning);
    ShowMessageText(nullptr, warning);
  }
  e.log.bytes_written += written;
  return written;
}

void LogDelete(const std::string &file_name) {
  Engine &e = Eng();
  std::lock_guard<std::recursive_mutex> g(e.lock);
  std::remove(LogPath(e, file_name).c_str());
}

void DevTraceText(const char *channel, const std::string &text) {
  std::fprintf(stderr, "%s%s\n", channel ? channel : "", Utf8FromSjis(text).c_str());
}

} // namespace zn
