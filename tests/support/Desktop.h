#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

// A real X11 desktop for one test: Xvfb on a display of its own, the openbox window manager and a trayer system
// tray along the top right edge. Its programs are child processes, stopped and reaped in the destructor (and told
// to die should the test process die first). Tests skip where the programs are not installed.
class Desktop {
public:
    // The programs a desktop and its drivers need: Xvfb, openbox, trayer, xdotool, xclip, xprop and import.
    static std::optional<std::string> missingProgram();

    // The tray's panel: its height, and a solid colour (0xRRGGBB) in place of the toolkit's own light background;
    // `tray` false starts no tray at all, as on GNOME without an extension.
    struct Panel {
        int height = 24;
        std::optional<std::uint32_t> colour;
        bool tray = true;
    };

    // Starts the three programs (two without a tray) and waits until the tray's panel is mapped; throws
    // std::runtime_error when they don't come up.
    Desktop(const std::filesystem::path& folder, Panel panel);
    // With the toolkit's light panel, 24 pixels high.
    explicit Desktop(const std::filesystem::path& folder);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // ":N".
    const std::string& display() const { return display_; }

    // Runs a program on this display and waits for it: its exit status and standard output.
    struct Run {
        int status = -1;
        std::string out;
    };
    Run run(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt) const;
    // The X window of exactly that title that is mapped now, if any.
    std::optional<std::string> mapped(const std::string& title) const;

    // Mouse and keys through xdotool; `button` 1 is left, 2 middle, 3 right.
    void click(int x, int y, int button) const;
    void key(const std::string& name) const;
    // Puts text into the primary selection (owned by xclip until something else takes it).
    void select(const std::string& text);
    // The whole screen as a PNG file.
    void screenshot(const std::filesystem::path& file) const;
    // Ends the tray, as when its panel quits, and starts `panel`'s in its place unless it has none; throws
    // std::runtime_error when the new one doesn't come up.
    void replaceTray(Panel panel);

private:
    pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& log) const;
    // Waits until `ready`, starting `child` again each time it ends or stalls; throws `failure` at the deadline.
    void keepUntil(pid_t& child, const std::function<pid_t()>& start, const std::function<bool()>& ready,
                   std::chrono::steady_clock::time_point deadline, const std::string& failure);

    std::filesystem::path folder_;
    std::string display_;
    void startTray(const Panel& panel, std::chrono::steady_clock::time_point deadline);

    std::vector<pid_t> children_;     // in the order started; stopped in reverse
    std::optional<std::size_t> tray_; // the tray's place among the children
};

} // namespace TestSupport
