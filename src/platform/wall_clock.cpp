// The wall clock's two sources; see wall_clock.h.
#include "platform/wall_clock.h"

#include <ctime>
#include <sys/time.h>
#include <time.h>

namespace zn {
namespace {

// Converts struct tm's offsets: tm_year counts from 1900 and tm_mon from 0, so tm_year 100 and
// tm_mon 0 give year 2000, month 1. The weekday keeps tm's 0 = Sunday. unix_seconds and
// millisecond are passed through, not derived from tm.
WallTime FromTm(const std::tm &tm, std::int64_t unix_seconds, int millisecond) {
  WallTime w;
  w.year = tm.tm_year + 1900;
  w.month = tm.tm_mon + 1;
  w.day = tm.tm_mday;
  w.weekday = tm.tm_wday;
  w.hour = tm.tm_hour;
  w.minute = tm.tm_min;
  w.second = tm.tm_sec;
  w.millisecond = millisecond;
  w.unix_seconds = unix_seconds;
  return w;
}

} // namespace

WallTime RealWallTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  // Dividing tv_usec by 1000 truncates, so 999999 µs gives millisecond 999. localtime_r applies
  // the host's time zone.
  return FromTm(tm, tv.tv_sec, static_cast<int>(tv.tv_usec / 1000));
}

WallTime UtcWallTime(std::int64_t unix_seconds, int millisecond) {
  std::tm tm{};
  time_t t = static_cast<time_t>(unix_seconds);
  gmtime_r(&t, &tm);
  return FromTm(tm, unix_seconds, millisecond);
}

WallTime VirtualWallTime(std::uint64_t virtual_ms) {
  // Splits the virtual milliseconds: 61500 gives 61 seconds past the epoch and millisecond 500,
  // which is 2000-01-01 00:01:01.500 in UTC.
  return UtcWallTime(kVirtualEpochUnixSeconds + static_cast<std::int64_t>(virtual_ms / 1000),
                     static_cast<int>(virtual_ms % 1000));
}

} // namespace zn
