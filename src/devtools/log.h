// The log writer (scripts' debuglog.txt) and the developer trace sink.
#pragma once
#include "base/error_report.h"

#include <cstdint>
#include <string>

namespace zn {

constexpr std::uint32_t kLogWarnBytes = 10485760;

struct LogState {
  bool first_write = true;
  std::uint32_t bytes_written = 0;
};

// Appends one line (plus LF) to `file_name` in the game folder, with the run's header before
// the first line (deleting the old file first when `clear_first`). Returns bytes written.
std::uint32_t LogAppendText(const std::string &file_name, bool clear_first,
                            const std::string &text);
template <typename... A>
std::uint32_t LogAppend(const std::string &file_name, bool clear_first, const std::string &format,
                        const A &...args) {
  return LogAppendText(file_name, clear_first,
                       FormatMessage(format, {FormatArg(args)...}, 1u << 20));
}
// Deletes a log file in the game folder under the engine lock.
void LogDelete(const std::string &file_name);

// The developer trace: release builds discard what it is given; a build compiled with
// ZN_DEV_TRACE writes it to stderr.
template <typename... A>
inline void DevTrace(const char *channel, const char *format, const A &...args) {
#ifdef ZN_DEV_TRACE
  DevTraceText(channel, FormatMessage(format, {FormatArg(args)...}));
#else
  (void)channel;
  (void)format;
  ((void)args, ...);
#endif
}
void DevTraceText(const char *channel, const std::string &text);

} // namespace zn
