// The wall clock.
#pragma once

#include <cstdint>

namespace sys {

// Whole milliseconds since 1970-01-01 00:00 UTC.
int64_t NowMillis();

// Whole seconds since 1970-01-01 00:00 UTC.
int64_t NowSeconds();

// A moment on the local calendar (TZ, else the system's zone).
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
};

// `ms` (milliseconds since 1970) in local time; a moment the system cannot
// convert gives 1970-01-01 00:00.
LocalTime LocalTimeOf(int64_t ms);

}  // namespace sys
