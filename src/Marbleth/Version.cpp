/*
 * Splits version texts into lists of numbers and orders two such lists from the left, the first
 * difference deciding. Odd text is no error: it gives zeros or a shorter list.
 */
#include "Marbleth/Version.h"

#include "System/Numbers.h"

#include <algorithm>

namespace Marbleth::Version {

std::vector<std::int64_t> numbers(std::string_view text) {
    std::vector<std::int64_t> result;
    while (!text.empty()) {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        if (!piece.empty()) {
            result.push_back(System::Numbers::parseInt64(piece).value_or(0));
        }
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return result;
}

std::strong_ordering compare(std::string_view a, std::string_view b) {
    std::vector<std::int64_t> left = numbers(a);
    std::vector<std::int64_t> right = numbers(b);
    std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Numbers are compared, not characters: "1.10" against "1.9" gives 10 against 9 at the
        // second position, so "1.10" is the later one.
        std::int64_t x = i < left.size() ? left[i] : 0;
        std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x <=> y;
        }
    }
    return std::strong_ordering::equal;
}

} // namespace Marbleth::Version
