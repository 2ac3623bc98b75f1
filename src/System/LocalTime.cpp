#include "System/LocalTime.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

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

// The locale dates are written for: LC_ALL, else LC_TIME, else LANG, as POSIX orders them, without its codeset and
// modifier ("de_DE.UTF-8" is "de_DE"). Absent for the C and POSIX locales and for US English, whose wording is the
// one written by hand below.
std::optional<std::string> dateLocale() {
    const char* chosen = nullptr;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            chosen = value;
            break;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    std::string_view name(chosen);
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX" || name == "en" || name == "en_US") {
        return std::nullopt;
    }
    return std::string(name);
}

// The fields written in `locale`'s own order and words: its abbreviated month, day and year, and its hours and
// minutes (and seconds), on the clock it uses. The fields are already local, so they are formatted as UTC, and ICU's
// own idea of the zone plays no part. Absent when ICU can't make the format.
std::optional<std::string> localised(const std::tm& fields, const std::string& locale, bool withSeconds) {
    struct Made {
        std::string key;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    // One per thread: a format is not to be used by two threads at once, and lists write many dates in a row.
    thread_local Made made;
    const std::string key = locale + (withSeconds ? "/s" : "/m");
    if (made.key != key) {
        made = Made{key, nullptr};
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale place(locale.c_str());
        std::unique_ptr<icu::DateTimePatternGenerator> patterns(
            icu::DateTimePatternGenerator::createInstance(place, status));
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        const icu::UnicodeString pattern =
            patterns->getBestPattern(icu::UnicodeString(withSeconds ? "yMMMdjms" : "yMMMdjm"), status);
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, place, status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        format->setTimeZone(*icu::TimeZone::getGMT());
        made.format = std::move(format);
    }
    if (!made.format) {
        return std::nullopt;
    }
    std::tm copy = fields;
    const std::time_t asUtc = ::timegm(&copy);
    icu::UnicodeString written;
    made.format->format(static_cast<UDate>(asUtc) * 1000.0, written);
    std::string text;
    written.toUTF8String(text);
    return text;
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
    if (const std::optional<std::string> locale = dateLocale()) {
        if (std::optional<std::string> text = localised(parts.fields, *locale, withSeconds)) {
            return *text;
        }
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
