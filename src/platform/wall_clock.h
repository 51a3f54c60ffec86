// The wall clock: calendar date and time of day. Real runs read the host's local time; runs
// under the virtual clock read a fixed epoch plus the virtual milliseconds, as UTC, so that two
// runs write the same bytes whatever the host's clock and time zone.
#pragma once
#include <cstdint>

namespace zn {

struct WallTime {
  int year = 0, month = 0, day = 0; // month 1..12, day 1..31
  int weekday = 0;                  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  std::int64_t unix_seconds = 0; // seconds since 1970-01-01 00:00:00 UTC
};

// The epoch of the virtual wall clock: 2000-01-01 00:00:00 UTC (a Saturday).
constexpr std::int64_t kVirtualEpochUnixSeconds = 946684800;

// The host's local time now.
WallTime RealWallTime();
// The virtual epoch plus `virtual_ms`, in UTC.
WallTime VirtualWallTime(std::uint64_t virtual_ms);
// Calendar fields of a UTC instant (no time zone, no leap seconds).
WallTime UtcWallTime(std::int64_t unix_seconds, int millisecond);

} // namespace zn
