/*
 * Redirects the process environment into a throwaway folder tree and later undoes it. Changes go
 * through setVariable, which has remember store the old value in saved_ before overwriting it. The
 * destructor replays saved_ and only then deletes root_.
 */
#include "support/TempHome.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace TestSupport {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rillvane-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    root_ = pattern;
    // Only home and runtime are created here; the config, data, cache and state folders don't
    // exist until something makes them.
    std::filesystem::create_directory(home());
    if (::mkdir(runtime().c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkdir runtime");
    }
    setVariable("HOME", home().string());
    setVariable("XDG_CONFIG_HOME", config().string());
    setVariable("XDG_DATA_HOME", data().string());
    setVariable("XDG_CACHE_HOME", cache().string());
    setVariable("XDG_STATE_HOME", state().string());
    setVariable("XDG_RUNTIME_DIR", runtime().string());
}

TempHome::~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        // An empty optional means the variable was unset before, which differs from set to an
        // empty string.
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto entry = std::filesystem::recursive_directory_iterator(root_, ignored);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
        // is_directory and permissions both follow links, so without the symlink test a link could
        // change a folder outside root_. Access is added before the increment that descends into
        // the folder.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(root_, ignored);
}

void TempHome::remember(const std::string& name) {
    // Keeps the first value only: after HOME goes from /a to /b to /c, /a is restored.
    bool known = std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
    if (known) {
        return;
    }
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void TempHome::hideDesktop() {
    const std::string nowhere = "unix:path=" + (root_ / "no-bus").string();
    setVariable("DBUS_SESSION_BUS_ADDRESS", nowhere);
    setVariable("DBUS_SYSTEM_BUS_ADDRESS", nowhere);
    setVariable("DISPLAY", std::nullopt);
    setVariable("WAYLAND_DISPLAY", std::nullopt);
}

void TempHome::setVariable(const std::string& name, const std::optional<std::string>& value) {
    remember(name);
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

} // namespace TestSupport
