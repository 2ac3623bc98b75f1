#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// A temporary HOME for one test: creates a fresh folder, points HOME and the XDG folder variables into it
// (XDG_RUNTIME_DIR made with mode 0700), and on destruction restores the previous environment and deletes the folder.
// Not for use by two threads at once: the environment is process-wide.
class TempHome {
public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path cache() const { return root_ / "cache"; }
    std::filesystem::path state() const { return root_ / "state"; }
    std::filesystem::path runtime() const { return root_ / "runtime"; }

    // Sets (or with no value, unsets) a variable for the rest of this TempHome's life; it too is restored.
    void setVariable(const std::string& name, const std::optional<std::string>& value);
    // As on a machine without a display, a session bus or a system bus: the buses' addresses lead where nothing
    // listens. Before the first use of either bus in this process.
    void hideDesktop();

private:
    void remember(const std::string& name);

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace TestSupport
