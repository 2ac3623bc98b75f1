#include "Rillvane/Linux/Posix.h"

#include "RillvaneCore/FileName.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Rillvane::Posix {

std::string errorText(int code) {
    if (const char* text = ::strerrordesc_np(code)) {
        return text;
    }
    return "Unknown error " + std::to_string(code);
}

RillvaneEngine::FileError fileError(int code) {
    return RillvaneEngine::FileError(errorText(code), code == ENOENT);
}

std::optional<std::filesystem::path> localPath(const System::Url& url) {
    if (!url.isFile()) {
        return std::nullopt;
    }
    std::string path = url.filePath().string();
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(path));
}

int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int code = errno;
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) {
        return code;
    }
    // A file system without the flag (some network ones): linking fails with EEXIST just the same.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    if (::unlink(from.c_str()) != 0) {
        const int unlinkCode = errno;
        ::unlink(to.c_str());
        return unlinkCode;
    }
    return 0;
}

std::variant<std::filesystem::path, int> moveToFreeName(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder, std::string_view name,
                                                        RillvaneCore::DuplicateNaming style, const Move& move) {
    // One plain name inside the folder, never a path that leads out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return EINVAL;
    }
    // A name another process takes between our look and our move costs one more try, up to a bound.
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        const std::string chosen = RillvaneCore::FileName::unique(name, style, [&](const std::string& candidate) {
            struct stat info {};
            // Anything there counts, a dangling link included; an error (no folder) leaves the move to report it.
            return ::lstat((folder / candidate).c_str(), &info) == 0;
        });
        std::filesystem::path destination = folder / chosen;
        const int code = move(from, destination);
        if (code == 0) {
            return destination;
        }
        if (code != EEXIST || attempt == attempts) {
            return code;
        }
    }
}

} // namespace Rillvane::Posix
