/*
 * Builds the name of a numbered copy by putting a style's fixed text around the number, between
 * stem and extension. One table holds each style's stored string, separators, first number and
 * hint, and the enum value is the index into it, so the accessors are plain lookups. The JSON pair
 * goes through rawValue and fromRawValue, so writing and reading share the same strings.
 */
#include "RillvaneCore/DuplicateNaming.h"

#include "RillvaneCore/FileName.h"
#include "System/Cases.h"

namespace RillvaneCore {
namespace {

struct StyleInfo {
    std::string_view rawValue;
    std::string_view before; // between the stem and the number
    std::string_view after;  // between the number and the extension
    std::int64_t first;
    std::optional<std::string_view> usedBy;
};

// Indexed by DuplicateNaming::Value.
constexpr std::array<StyleInfo, 5> styles{{
    // The Linux programs that name copies so; no common one uses the hyphen.
    {"spaceParentheses", " (", ")", 1, "Chrome, Chromium, Edge, Brave"},
    {"parentheses", "(", ")", 1, "Firefox"},
    {"hyphen", "-", "", 1, std::nullopt},
    {"underscore", "_", "", 1, std::nullopt},
    {"spaceNumber", " ", "", 2, std::nullopt},
}};

} // namespace

const std::array<DuplicateNaming, 5>& DuplicateNaming::allCases() {
    static constexpr std::array<DuplicateNaming, 5> all{spaceParentheses, parentheses, hyphen, underscore, spaceNumber};
    return all;
}

std::optional<DuplicateNaming> DuplicateNaming::fromRawValue(std::string_view rawValue) {
    return System::caseNamed(allCases(), &DuplicateNaming::rawValue, rawValue);
}

std::string_view DuplicateNaming::rawValue() const {
    return styles[value_].rawValue;
}

std::int64_t DuplicateNaming::first() const {
    return styles[value_].first;
}

std::string DuplicateNaming::name(std::string_view stem, std::int64_t number, std::string_view ext) const {
    const StyleInfo& style = styles[value_];
    std::string result;
    // Twenty bytes hold the longest 64-bit number in decimal, 19 digits and a sign, so the appends
    // need no second allocation.
    result.reserve(stem.size() + style.before.size() + 20 + style.after.size() + ext.size());
    result.append(stem).append(style.before).append(std::to_string(number)).append(style.after).append(ext);
    return result;
}

std::string DuplicateNaming::example(std::string_view fileName) const {
    // Splitting first keeps a compound extension whole: "x.tar.gz" in the spaceParentheses style
    // becomes "x (1).tar.gz", not "x.tar (1).gz".
    FileName::Parts parts = FileName::split(fileName);
    return name(parts.stem, first(), parts.ext);
}

std::optional<std::string_view> DuplicateNaming::usedBy() const {
    return styles[value_].usedBy;
}

System::Json::Value DuplicateNaming::toJson() const {
    return std::string(rawValue());
}

DuplicateNaming DuplicateNaming::fromJson(const System::Json::Value& value) {
    return System::Json::asCase(value, "duplicate naming", &DuplicateNaming::fromRawValue);
}

} // namespace RillvaneCore
