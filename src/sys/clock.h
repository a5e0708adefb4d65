// The wall clock.
#pragma once

#include <cstdint>

namespace sys {

// Whole milliseconds since 1970-01-01 00:00 UTC.
int64_t NowMillis();

// Whole seconds since 1970-01-01 00:00 UTC.
int64_t NowSeconds();

}  // namespace sys
