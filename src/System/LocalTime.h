#pragma once

#include "System/Date.h"

#include <string>

// Dates written for people in the local time zone (TZ, else the system's), in English and independent of the
// process locale. A date the time-zone rules can't place is written in UTC.
namespace System::LocalTime {

// "HH:mm:ss.SSS" on a 24-hour clock: "02:54:44.250".
std::string clock(Date date);

// The abbreviated date and the standard time: "Dec 19, 2026 at 2:54:44 AM"; without seconds, the short time:
// "Dec 19, 2026 at 2:54 AM". "?" for a date the calendar fields can't hold.
std::string abbreviatedDateTime(Date date, bool withSeconds = true);

} // namespace System::LocalTime
