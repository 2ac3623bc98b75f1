#include "System/LocalTime.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace System::LocalTime {
namespace {

constexpr std::array<const char*, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Parts {
    std::tm fields{};
    int milliseconds = 0;
    bool placed = false;
};

Parts split(Date date) {
    Parts parts;
    // Split by hand: chrono's floor multiplies back, which overflows at the ends of the range.
    const long long count = date.time_since_epoch().count();
    long long seconds = count / 1000;
    long long milliseconds = count % 1000;
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    parts.milliseconds = static_cast<int>(milliseconds);
    const std::time_t time = static_cast<std::time_t>(seconds);
    // localtime_r fails only for years that don't fit the calendar fields.
    parts.placed = ::localtime_r(&time, &parts.fields) != nullptr || ::gmtime_r(&time, &parts.fields) != nullptr;
    return parts;
}

} // namespace

std::string clock(Date date) {
    Parts parts = split(date);
    if (!parts.placed) {
        return "??:??:??.???";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", parts.fields.tm_hour, parts.fields.tm_min,
                  parts.fields.tm_sec, parts.milliseconds);
    return buffer;
}

std::string abbreviatedDateTime(Date date, bool withSeconds) {
    Parts parts = split(date);
    if (!parts.placed || parts.fields.tm_mon < 0 || parts.fields.tm_mon > 11) {
        return "?";
    }
    int hour = parts.fields.tm_hour % 12;
    char seconds[8] = "";
    if (withSeconds) {
        std::snprintf(seconds, sizeof seconds, ":%02d", parts.fields.tm_sec);
    }
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s %d, %lld at %d:%02d%s %s", monthNames[parts.fields.tm_mon],
                  parts.fields.tm_mday, static_cast<long long>(parts.fields.tm_year) + 1900, hour == 0 ? 12 : hour,
                  parts.fields.tm_min, seconds, parts.fields.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

} // namespace System::LocalTime
