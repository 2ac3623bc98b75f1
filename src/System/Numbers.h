#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Locale-independent number reading: the process locale (which Qt sets) never changes what a text means.
namespace System::Numbers {

// Reads the whole text as strtod does in the C locale (decimal, exponent, hexadecimal float, "inf", "nan").
// Absent when anything is left over, the text is empty, or the value overflows or underflows a double.
std::optional<double> parseDouble(std::string_view text);

// Reads the whole text as a decimal integer: optional "-" or "+", then ASCII digits only; absent on overflow.
std::optional<std::int64_t> parseInt64(std::string_view text);

} // namespace System::Numbers
