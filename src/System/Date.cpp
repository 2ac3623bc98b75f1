/*
 * Converts between text and UTC time points in two forms, ISO 8601 and the HTTP date. Both parsers
 * check fixed positions, read numbers through digits(), validate them with timeOk() and civil(),
 * then add the parts up as durations and take the zone offset away; text that does not fit gives
 * an absent result, not an exception. The writers split a date into a day and a time of day by
 * rounding down, which keeps times before 1970 right. Names come from the tables here, so the
 * process locale plays no part.
 */
#include "System/Date.h"

#include "System/Ascii.h"

#include <array>
#include <cstdio>

namespace System::Dates {
namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits. Signs and spaces fail, and so does a range past the end,
// so callers may probe without checking the length first. `out` is written only on success.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// Refuses days the calendar lacks, such as 29 February 2026, which the conversion to sys_days
// would otherwise carry into March.
std::optional<sys_days> civil(int year, int month, int day) {
    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date);
}

// Second 60 passes as a leap second. parseIso8601 refuses it separately, while parseHttpDate lets
// it roll into the next minute.
bool timeOk(int hour, int minute, int second) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 61;
}

// Starts on Sunday to match weekday::c_encoding(), where Sunday is 0. The entries are whole
// literals and so end in a NUL, which lets httpDate hand data() to %s.
constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string format(Date date, bool withMilliseconds) {
    // Rounding down matters before 1970: -1 ms falls on day -1 with 86,399,999 ms left over, and
    // prints as 1969-12-31T23:59:59.999Z rather than with a negative time.
    auto days = floor<std::chrono::days>(date);
    year_month_day ymd{days};
    hh_mm_ss<milliseconds> time{date - days};
    char buffer[40];
    if (withMilliseconds) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
    }
    return buffer;
}

} // namespace

Date now() {
    // The system clock may tick finer than a millisecond, and a conversion that loses precision
    // has to be spelled out.
    return floor<milliseconds>(system_clock::now());
}

std::optional<Date> parseIso8601(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss[.fraction](Z|±HH:mm|±HHmm)
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order of the tests matters: the size test comes before the first direct index. Twenty is
    // the shortest form, 19 characters up to the seconds plus "Z".
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second) || !timeOk(hour, minute, second) || second == 60) {
        return std::nullopt;
    }
    auto days = civil(year, month, day);
    if (!days) {
        return std::nullopt;
    }
    std::size_t i = 19;
    milliseconds fraction{0};
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t begin = i;
        // The weight of the next digit in milliseconds: ".5" gives 500 and ".1239" gives 100 + 20
        // + 3 = 123. After three digits it is 0 and the rest are skipped, so a long fraction
        // cannot overflow.
        int scale = 100;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (scale > 0) {
                value += (text[i] - '0') * scale;
                scale /= 10;
            }
            ++i;
        }
        if (i == begin) {
            return std::nullopt;
        }
        fraction = milliseconds(value);
    }
    minutes offset{0};
    if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        int sign = text[i] == '-' ? -1 : 1;
        int offsetHours = 0, offsetMinutes = 0;
        if (!digits(text, i + 1, 2, offsetHours)) {
            return std::nullopt;
        }
        // Just past the sign and the two hour digits; the colon is optional. The minutes are not,
        // so "+01" alone is refused by the bounds check in digits().
        std::size_t at = i + 3;
        if (at < text.size() && text[at] == ':') {
            ++at;
        }
        if (!digits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = minutes(sign * (offsetHours * 60 + offsetMinutes));
        i = at + 2;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone, even a space, makes the whole text invalid.
    if (i != text.size()) {
        return std::nullopt;
    }
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 00:30+01:00 becomes
    // 23:30Z on the day before.
    return Date(*days) + hours(hour) + minutes(minute) + seconds(second) + fraction - offset;
}

std::string iso8601(Date date) {
    return format(floor<seconds>(date), false);
}

std::string iso8601Milliseconds(Date date) {
    return format(date, true);
}

std::optional<Date> parseHttpDate(std::string_view text) {
    // "EEE, dd MMM yyyy HH:mm:ss zzz": exactly 29 characters with a three-letter zone, or longer zones below.
    if (text.size() < 27 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text[25] != ' ') {
        return std::nullopt;
    }
    // The name only has to be one of the seven; it is not compared with the weekday of the date.
    bool weekdayKnown = false;
    for (auto name : weekdays) {
        weekdayKnown = weekdayKnown || Ascii::equalIgnoringCase(text.substr(0, 3), name);
    }
    // Stays 0 when no name matches, which the test below takes as a failure.
    int month = 0;
    for (std::size_t m = 0; m < months.size(); ++m) {
        if (Ascii::equalIgnoringCase(text.substr(8, 3), months[m])) {
            month = static_cast<int>(m) + 1;
        }
    }
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!weekdayKnown || month == 0 || !digits(text, 5, 2, day) || !digits(text, 12, 4, year) ||
        !digits(text, 17, 2, hour) || !digits(text, 20, 2, minute) || !digits(text, 23, 2, second) ||
        !timeOk(hour, minute, second)) {
        return std::nullopt;
    }
    auto days = civil(year, month, day);
    if (!days) {
        return std::nullopt;
    }
    struct Zone {
        std::string_view name;
        int offsetHours;
    };
    static constexpr std::array<Zone, 11> zones{{{"GMT", 0},
                                                 {"UTC", 0},
                                                 {"UT", 0},
                                                 {"EST", -5},
                                                 {"EDT", -4},
                                                 {"CST", -6},
                                                 {"CDT", -5},
                                                 {"MST", -7},
                                                 {"MDT", -6},
                                                 {"PST", -8},
                                                 {"PDT", -7}}};
    // The whole remainder is compared, so a known zone followed by anything else matches nothing.
    std::string_view zoneText = text.substr(26);
    for (const auto& zone : zones) {
        if (Ascii::equalIgnoringCase(zoneText, zone.name)) {
            // The hour may pass 23 here and carries as a duration: 22:00 PST is 22 + 8 = 30 hours,
            // 06:00 GMT on the next day.
            return Date(*days) + hours(hour - zone.offsetHours) + minutes(minute) + seconds(second);
        }
    }
    return std::nullopt;
}

std::string httpDate(Date date) {
    auto days = floor<std::chrono::days>(date);
    year_month_day ymd{days};
    weekday wd{days};
    // Milliseconds are dropped, since this form has no place for them.
    hh_mm_ss<seconds> time{floor<seconds>(date - days)};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT", weekdays[wd.c_encoding()].data(),
                  static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1].data(),
                  static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return buffer;
}

} // namespace System::Dates
