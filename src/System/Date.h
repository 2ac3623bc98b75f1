#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace System {

// A point in time, at millisecond precision.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

namespace Dates {

// The current date from the system clock.
Date now();

// ISO 8601 as written by JSON encoders: "2026-12-19T02:54:44Z", optionally with fractional seconds and an offset
// ("+01:00", "+0100") instead of "Z". Absent for anything else.
std::optional<Date> parseIso8601(std::string_view text);
// Whole-second UTC form "yyyy-MM-ddTHH:mm:ssZ" (milliseconds are dropped, rounding down).
std::string iso8601(Date date);
// With milliseconds: "yyyy-MM-ddTHH:mm:ss.SSSZ".
std::string iso8601Milliseconds(Date date);

// The HTTP IMF-fixdate "EEE, dd MMM yyyy HH:mm:ss zzz" (English names in any letter case; zone GMT, UTC, UT or a
// US zone abbreviation). The obsolete RFC 850 and asctime forms are not read.
std::optional<Date> parseHttpDate(std::string_view text);
std::string httpDate(Date date);

} // namespace Dates
} // namespace System
