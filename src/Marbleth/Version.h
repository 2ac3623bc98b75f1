#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

// Application versions as dot-separated numbers, compared position by position.
namespace Marbleth::Version {

// The numbers of a version text: split at every ".", empty pieces dropped (so doubled, leading and trailing dots
// add no position); a piece that is not a signed decimal integer fitting 64 bits counts as 0.
std::vector<std::int64_t> numbers(std::string_view text);

// Compares two versions number by number; a position one of them lacks counts as 0, so "1.0" equals "1".
std::strong_ordering compare(std::string_view a, std::string_view b);

} // namespace Marbleth::Version
