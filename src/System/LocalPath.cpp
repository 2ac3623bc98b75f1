/*
 * Turns a file URL into a filesystem path by taking its path as a string, checking that, and
 * moving it into the result.
 */
#include "System/LocalPath.h"

#include <string>
#include <utility>

namespace System {

std::optional<std::filesystem::path> localPath(const Url& url) {
    if (!url.isFile()) {
        return std::nullopt;
    }
    std::string path = url.filePath().string();
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(path));
}

} // namespace System
