#pragma once

#include "System/Json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RillvaneCore {

// How numbered copies of a name look: the user's choice among the conventions of common browsers and file managers.
class DuplicateNaming {
public:
    enum Value { spaceParentheses, parentheses, hyphen, underscore, spaceNumber };

    // The default style, spaceParentheses.
    constexpr DuplicateNaming() : value_(spaceParentheses) {}
    constexpr DuplicateNaming(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr DuplicateNaming defaultValue() { return spaceParentheses; }
    // The five styles in the order the settings list them.
    static const std::array<DuplicateNaming, 5>& allCases();
    // The style whose stored value is exactly `rawValue` (case-sensitive).
    static std::optional<DuplicateNaming> fromRawValue(std::string_view rawValue);

    // The stored form: the case name.
    std::string_view rawValue() const;
    // The first number of a copy: 2 for spaceNumber ("Album 2.zip"), else 1.
    std::int64_t first() const;
    // The numbered form from a stem, a number and an extension that carries its own leading dot (or is empty).
    std::string name(std::string_view stem, std::int64_t number, std::string_view ext) const;
    // The first numbered copy of a file name, e.g. "Album (1).zip" for "Album.zip".
    std::string example(std::string_view fileName) const;
    // The programs that number copies this way, shown as a hint; absent when none is worth naming.
    std::optional<std::string_view> usedBy() const;

    System::Json::Value toJson() const;
    // Throws System::DecodingError for anything but one of the five stored strings.
    static DuplicateNaming fromJson(const System::Json::Value& value);

private:
    Value value_;
};

} // namespace RillvaneCore
