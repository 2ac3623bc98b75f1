/*
 * Turns numbers and dates into the wording shown to people. Counts run through one path: a
 * duration or date difference in seconds is cut down to whole units and clamped by `wholeUnits`,
 * then `counted` groups its digits and adds the unit with its plural. `ordinal` shares only the
 * digit grouping, and `dateAndTime` leaves the wording to LocalTime. The one piece of state kept
 * between calls is the time of the last zone lookup, an atomic shared by the threads that call
 * `dateAndTime`.
 */
#include "System/Formatters.h"

#include "System/LocalTime.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace System::Formatters {

// A comma goes in where the digits still to come, this one included, are a multiple of three: in
// "1234567" that is at i = 1 (six left) and i = 4 (three left). A sign would be counted as a
// digit, "-123" giving "-,123", so callers pass magnitudes.
std::string grouped(std::string_view digits) {
    std::string text;
    text.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

namespace {

// The count must not be negative, as the cast would turn -1 into a huge number; `wholeUnits` gives
// 0 or more. Zero takes the plural: "0 seconds".
std::string counted(std::int64_t count, const char* unit) {
    std::string text = grouped(std::to_string(static_cast<std::uint64_t>(count))) + " " + unit;
    if (count != 1) {
        text += 's';
    }
    return text;
}

// Whole units, cut down, kept inside the 64-bit range whatever the double holds.
std::int64_t wholeUnits(double seconds, double unit) {
    // Written as a negated test so that not-a-number, which fails every comparison, ends here with
    // zero and negatives.
    if (!(seconds > 0)) {
        return 0;
    }
    const double units = std::floor(seconds / unit);
    constexpr double largest = 9.2e18; // below 2^63, so the conversion is always defined
    return units >= largest ? static_cast<std::int64_t>(largest) : static_cast<std::int64_t>(units);
}

} // namespace

// For the smallest value, -2^63, number + 1 negates to 2^63 - 1, and the 1 is added back once
// unsigned.
std::string ordinal(std::int64_t number) {
    // Widened before negating so that the smallest 64-bit value has a magnitude too.
    const std::uint64_t magnitude =
        number < 0 ? static_cast<std::uint64_t>(-(number + 1)) + 1 : static_cast<std::uint64_t>(number);
    const char* suffix = "th";
    // Magnitudes ending in 11 to 13 keep "th" whatever their last digit: 112 leaves 12 and stays
    // "112th", while 121 leaves 21 and becomes "121st".
    if (magnitude % 100 < 11 || magnitude % 100 > 13) {
        switch (magnitude % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return (number < 0 ? "-" : "") + grouped(std::to_string(magnitude)) + suffix;
}

std::string approximateDuration(double seconds, DurationUnits units) {
    std::string text;
    switch (units) {
    case DurationUnits::seconds:
        text = counted(wholeUnits(seconds, 1), "second");
        break;
    case DurationUnits::minutes:
        text = counted(wholeUnits(seconds, 60), "minute");
        break;
    case DurationUnits::hoursAndMinutes:
        // The minutes left over are dropped: 5400 seconds gives "About 1 hour", 3599 gives "About
        // 59 minutes".
        if (const std::int64_t hours = wholeUnits(seconds, 3600); hours > 0) {
            text = counted(hours, "hour");
        } else {
            text = counted(wholeUnits(seconds, 60), "minute");
        }
        break;
    }
    return "About " + text;
}

std::string dateAndTime(Date date) {
    // A changed time zone is taken up within a second; each tzset() looks the zone's file up again, which the
    // wording of a list of 100,000 dates would otherwise do 100,000 times.
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();
    static std::atomic<std::int64_t> lastZoneLook{never};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // `never` is tested apart because subtracting it from `now` would overflow. Of several threads
    // arriving together, only the one whose exchange succeeds calls tzset(); the others go on
    // without waiting.
    if (std::int64_t last = lastZoneLook.load(std::memory_order_relaxed);
        (last == never || now - last >= 1000) &&
        lastZoneLook.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        tzset();
    }
    std::string text = LocalTime::abbreviatedDateTime(date, false);
    return text == "?" ? "" : text;
}

// Works on elapsed time, not calendar days: 23 hours back is "23 hours ago" even across midnight,
// and 36 hours ahead is "tomorrow".
std::string relativeDate(Date date, Date now) {
    struct Unit {
        const char* name;
        double seconds;
        const char* last; // the named form one unit back, or null
        const char* next; // and one unit ahead
    };
    // Must run from largest to smallest, since the first unit that fits at least once wins: 10
    // days back gives no year or month but one week, so "last week".
    static constexpr std::array<Unit, 7> units{{{"year", 365 * 86400.0, "last year", "next year"},
                                                {"month", 30 * 86400.0, "last month", "next month"},
                                                {"week", 7 * 86400.0, "last week", "next week"},
                                                {"day", 86400.0, "yesterday", "tomorrow"},
                                                {"hour", 3600.0, nullptr, nullptr},
                                                {"minute", 60.0, nullptr, nullptr},
                                                {"second", 1.0, nullptr, nullptr}}};
    const double difference = std::chrono::duration<double>(date - now).count();
    const bool past = difference < 0;
    const double magnitude = std::fabs(difference);
    for (const Unit& unit : units) {
        const std::int64_t count = wholeUnits(magnitude, unit.seconds);
        if (count < 1) {
            continue;
        }
        // `last` and `next` are set or null together, so testing one is enough; a single hour
        // falls through to "1 hour ago".
        if (count == 1 && unit.last != nullptr) {
            return past ? unit.last : unit.next;
        }
        const std::string amount = counted(count, unit.name);
        return past ? amount + " ago" : "in " + amount;
    }
    // Reached when the dates are less than a second apart, either way.
    return "now";
}

} // namespace System::Formatters
