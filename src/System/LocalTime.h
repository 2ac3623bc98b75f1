#pragma once

#include "System/Date.h"

#include <string>

// Dates written for people in the local time zone (TZ, else the system's). A date the time-zone rules can't place
// is written in UTC.
namespace System::LocalTime {

// "HH:mm:ss.SSS" on a 24-hour clock: "02:54:44.250".
std::string clock(Date date);

// The abbreviated date and the standard time: "Dec 19, 2026 at 2:54:44 AM"; without seconds, the short time:
// "Dec 19, 2026 at 2:54 AM". In the user's locale (LC_ALL, else LC_TIME, else LANG; read from the environment, not
// the process locale) its own order, month names and clock through ICU: "19. Dez. 2026, 02:54:44" for de_DE. The C
// and POSIX locales and US English get the form above. "?" for a date the calendar fields can't hold.
std::string abbreviatedDateTime(Date date, bool withSeconds = true);

} // namespace System::LocalTime
