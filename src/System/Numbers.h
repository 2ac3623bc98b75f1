#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Locale-independent number reading and writing: the process locale (which Qt sets) never changes what a text
// means.
namespace System::Numbers {

// Reads the whole text as strtod does in the C locale (decimal, exponent, hexadecimal float, "inf", "nan").
// Absent when anything is left over, the text is empty, or the value overflows or underflows a double.
std::optional<double> parseDouble(std::string_view text);

// Reads the whole text as a decimal integer: optional "-" or "+", then ASCII digits only; absent on overflow.
std::optional<std::int64_t> parseInt64(std::string_view text);

// The value with `decimals` digits after the point, as printf's "%.Nf" writes it in the C locale ("2.5", "-0.1",
// "inf", "nan"). `decimals` is taken between 0 and 17.
std::string fixed(double value, int decimals);

// Sums and differences held at the limits of 64 bits rather than wrapping, so that corrupt stored numbers cannot
// overflow what is worked out from them.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

inline std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

} // namespace System::Numbers
