#pragma once

#include <optional>
#include <string_view>

namespace RillvaneCore::MimeTypes {

// The file-name extension (without its dot) preferred for a media type, from a built-in table of the common types
// that stands in for the platform's type registry where there is none or it lacks the type; absent for a type the
// table does not know. `mediaType` must already be lower-case and free of parameters.
std::optional<std::string_view> preferredExtension(std::string_view mediaType);

} // namespace RillvaneCore::MimeTypes
