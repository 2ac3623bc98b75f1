#pragma once

#include <functional>
#include <optional>
#include <ranges>
#include <string_view>

namespace System {

// The first of `cases` whose `name` is exactly `text` (case-sensitive); absent where none is. For the enumerations
// that are stored or typed by their names.
template <std::ranges::input_range Cases, typename Name>
constexpr std::optional<std::ranges::range_value_t<Cases>> caseNamed(const Cases& cases, Name name,
                                                                     std::string_view text) {
    for (const auto& each : cases) {
        if (std::invoke(name, each) == text) {
            return each;
        }
    }
    return std::nullopt;
}

} // namespace System
