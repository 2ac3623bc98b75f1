#pragma once

#include <cstdint>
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

} // namespace System::Numbers
