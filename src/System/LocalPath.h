#pragma once

#include "System/Url.h"

#include <filesystem>
#include <optional>

namespace System {

// The local path of a file link; absent for other links, an empty path, or a path with a NUL byte in it, which
// the system calls would silently cut short.
std::optional<std::filesystem::path> localPath(const Url& url);

} // namespace System
