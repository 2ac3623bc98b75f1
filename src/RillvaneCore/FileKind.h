#pragma once

#include "System/Json.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace RillvaneCore {

// A kind of file a folder rule can name, recognised by the file name's extension.
class FileKind {
public:
    enum Value { diskImages, archives, video, audio, documents, images };

    constexpr FileKind(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The six kinds in the order the rule editor offers them.
    static const std::array<FileKind, 6>& allCases();
    // The kind whose stored value is exactly `rawValue` (case-sensitive).
    static std::optional<FileKind> fromRawValue(std::string_view rawValue);

    // The stored form: the case name.
    std::string_view rawValue() const;
    // The text shown to users.
    std::string_view name() const;
    // Lower-case extensions without dots; no extension belongs to two kinds.
    const std::set<std::string, std::less<>>& extensions() const;

    System::Json::Value toJson() const;
    // Throws System::DecodingError for anything but one of the six stored strings.
    static FileKind fromJson(const System::Json::Value& value);

private:
    Value value_;
};

} // namespace RillvaneCore
