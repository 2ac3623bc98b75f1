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

// A home folder from the password database through `lookUp` (getpwnam_r or getpwuid_r with their key bound), absent
// for an unknown user or a home that is no absolute path.
template <typename LookUp> std::optional<std::filesystem::path> passwordHome(LookUp lookUp) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (lookUp(&entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

// A user's home folder, by the user's name.
std::optional<std::filesystem::path> homeOf(const std::string& user) {
    if (user.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return passwordHome([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwnam_r(user.c_str(), entry, buffer, size, found);
    });
}

std::string withoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

} // namespace

std::filesystem::path home() {
    if (auto fromEnvironment = folderFromEnvironment("HOME")) {
        return *fromEnvironment;
    }
    const uid_t user = getuid();
    std::optional<std::filesystem::path> found =
        passwordHome([&](passwd* entry, char* buffer, std::size_t size, passwd** result) {
            return getpwuid_r(user, entry, buffer, size, result);
        });
    if (!found) {
        // Without a home folder every path would be relative to the working folder; refuse rather than scatter files.
        throw std::runtime_error("The home folder could not be found.");
    }
    return *found;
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

std::optional<std::filesystem::path> expandTilde(std::string_view path) {
    if (path.empty() || path.front() != '~') {
        return std::filesystem::path(path);
    }
    const std::size_t slash = path.find('/');
    const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    std::optional<std::filesystem::path> base;
    if (!user.empty()) {
        base = homeOf(user);
    } else {
        try {
            base = home();
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }
    if (!base) {
        return std::nullopt;
    }
    std::filesystem::path expanded(withoutTrailingSlashes(base->string()));
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (rest.empty()) {
        return expanded;
    }
    return expanded / rest;
}

std::string abbreviateTilde(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::string text = withoutTrailingSlashes(path.string());
    const std::string root = withoutTrailingSlashes(home.string());
    if (root.empty() || root == "/" || root.front() != '/' || !text.starts_with(root)) {
        return text;
    }
    if (text.size() == root.size()) {
        return "~";
    }
    // A folder whose name merely begins like the home folder's ("/home/alice" beside "/home/al") is not inside it.
    if (text[root.size()] != '/') {
        return text;
    }
    return "~" + text.substr(root.size());
}

std::string abbreviateTilde(const std::filesystem::path& path) {
    try {
        return abbreviateTilde(path, home());
    } catch (const std::runtime_error&) {
        return withoutTrailingSlashes(path.string());
    }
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
