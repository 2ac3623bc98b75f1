#pragma once

#include "System/Date.h"

#include <cstdint>
#include <string>
#include <string_view>

// English wordings of ordinals, durations and dates for the user interface, the same whatever the process locale;
// only a date with its time (`dateAndTime`) follows the user's locale, as LocalTime writes it.
// Dates are written in the local time zone (the TZ variable, else the system's zone).
namespace System::Formatters {

// A run of decimal digits with a comma between each group of three from the right: "1234567" gives "1,234,567".
std::string grouped(std::string_view digits);

// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", "112th", "1,000th"; negative numbers get a "-".
std::string ordinal(std::int64_t number);

// The units a duration may be written in.
enum class DurationUnits { seconds, minutes, hoursAndMinutes };

// A duration as one whole unit after the approximation phrase: "About 1 second", "About 5 minutes", "About 2 hours".
// It is cut down to whole seconds for `seconds`, whole minutes for `minutes`, and for `hoursAndMinutes` to whole
// hours from one hour on, else whole minutes. Negative and not-a-number durations count as 0, durations beyond the
// 64-bit range as its largest value.
std::string approximateDuration(double seconds, DurationUnits units);

// A date in words relative to `now`, the largest whole unit named in full: "now", "in 5 seconds", "3 minutes ago",
// "2 hours ago", "yesterday", "tomorrow", "4 days ago", "last week", "in 2 weeks", "last month", "next year" and
// so on. Months count as 30 days and years as 365.
std::string relativeDate(Date date, Date now);

// The abbreviated date with the short time, "Dec 19, 2026 at 3:07 PM" ("19. Dez. 2026, 15:07" in a German locale),
// in the local time zone.
std::string dateAndTime(Date date);

} // namespace System::Formatters
