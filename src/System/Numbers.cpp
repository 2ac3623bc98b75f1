/*
 * Reads and writes numbers under a C locale object that is created once and shared by the double
 * parser and the formatter. The parser hands it to strtod_l, while snprintf takes no locale
 * argument, so the formatter switches the calling thread's locale for the length of its call.
 * Integers are parsed by hand and touch no locale.
 */
#include "System/Numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace System::Numbers {
namespace {

locale_t cLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Makes the C locale the calling thread's for its lifetime, so printf-style formatting ignores the process locale.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;
    ~CLocaleScope() { uselocale(previous_); }

private:
    locale_t previous_;
};

} // namespace

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string owned(text);
    char* end = nullptr;
    // A range error shows up in errno, which success leaves alone, so an old value must be cleared
    // first.
    errno = 0;
    double value = strtod_l(owned.c_str(), &end, cLocale());
    if (end != owned.c_str() + owned.size() || end == owned.c_str() || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the minimum value is reachable.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        int digit = c - '0';
        // Truncating division gives the lowest value that can still take this digit: for 8 it is
        // -922337203685477580, which becomes exactly the minimum.
        if (value < (minimum + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus is
        // refused.
        if (value == minimum) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

std::string fixed(double value, int decimals) {
    CLocaleScope scope;
    // The largest double has 309 digits before the point.
    char buffer[340];
    // Sign, 309 digits, point, 17 decimals and the NUL make 329 bytes, so the clamp keeps the text
    // within the buffer.
    std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 17), value);
    return buffer;
}

} // namespace System::Numbers
