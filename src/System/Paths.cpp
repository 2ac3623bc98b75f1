#include "System/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace System::Paths {
namespace {

constexpr const char* appFolder = "Rillvane";

// An environment variable as a folder: unset, empty or relative values are ignored, as the XDG rules ask.
std::optional<std::filesystem::path> folderFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::filesystem::path xdgFolder(const char* variable, const std::filesystem::path& fallbackUnderHome) {
    if (auto base = folderFromEnvironment(variable)) {
        return *base / appFolder;
    }
    return home() / fallbackUnderHome / appFolder;
}

} // namespace

std::filesystem::path home() {
    if (auto fromEnvironment = folderFromEnvironment("HOME")) {
        return *fromEnvironment;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        // Without a home folder every path would be relative to the working folder; refuse rather than scatter files.
        throw std::runtime_error("The home folder could not be found.");
    }
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path config() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path data() {
    return xdgFolder("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::filesystem::path caches() {
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path state() {
    return xdgFolder("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

std::filesystem::path runtime() {
    if (auto base = folderFromEnvironment("XDG_RUNTIME_DIR")) {
        return *base / appFolder;
    }
    return data();
}

void ensureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return;
    }
    // Made one level at a time so that every folder created here gets 0700, not the umask's default.
    std::filesystem::path built;
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) {
            continue;
        }
        built /= part;
        if (mkdir(built.c_str(), 0700) == 0) {
            continue;
        }
        int code = errno;
        if (code == EEXIST && std::filesystem::is_directory(built, error)) {
            continue;
        }
        throw std::filesystem::filesystem_error(
            "cannot create folder", built, std::error_code(code == EEXIST ? ENOTDIR : code, std::generic_category()));
    }
}

} // namespace System::Paths
