#pragma once

#include <optional>
#include <string>
#include <string_view>

// The platform's type registry: the shared MIME database (shared-mime-info), read through Qt.
namespace RillvaneLinux::SharedMimeInfo {

// The extension (without its dot) the database prefers for a lower-case media type or one of its aliases: empty
// when the type has no extension of its own, absent when the database has no such type of file data (a folder's
// type is not one). Safe from any thread.
std::optional<std::string> preferredExtension(std::string_view mediaType);

} // namespace RillvaneLinux::SharedMimeInfo
