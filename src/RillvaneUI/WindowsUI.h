#pragma once

#include "RillvaneShell/Windows.h"

#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace RillvaneUI {

// Whether the application shows in the application switcher as one with a window (regular) or only as the tray
// icon (accessory).
enum class ActivationPolicy { regular, accessory };

// The application's window opener: makes each kind of window around the view its factory builds, keeps at most
// one of each, and brings it forward. Downloads, Settings and Welcome are kept once made and only shown again
// (closing hides them); New Download, What's New and the crash note are closed and made afresh on every call. Main
// thread only.
class WindowsUI final : public RillvaneShell::Windows {
public:
    enum class Kind { welcome, whatsNew, add, downloads, settings, crashNote };
    static constexpr std::size_t kinds = 6;

    using Close = std::function<void()>;
    using View = std::unique_ptr<QWidget>;

    // How each kind's view is made; the root gives every kind's (a test may leave out the kinds it never opens).
    // The close action closes the window that holds the kind's view at the moment it runs. The fitted kinds (Welcome,
    // What's New, crash note) are measured by their scroll area's content, or the view itself when it is no scroll
    // area.
    struct Views {
        std::function<View(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer,
                           Close close)>
            add;
        std::function<View(Close close)> welcome;
        std::function<View()> downloads;
        // Selects the download in a Downloads view, made earlier or just now; nothing for none.
        std::function<void(QWidget& view, std::optional<std::int64_t> select)> selectDownload;
        std::function<View()> settings;
        // Turns a settings view to the pane.
        std::function<void(QWidget& view, RillvaneShell::SettingsPane pane)> showPane;
        std::function<View(const std::vector<Marbleth::WhatsNew::Release>& releases, Close close)> whatsNew;
        std::function<View(const Marbleth::CrashNote::Model& model, Close close)> crashNote;
        // Told of each window once it is made, sized and centred, before it first shows: a window that remembers
        // its frame takes it back here.
        std::function<void(Kind kind, QWidget& window)> made;
    };

    static constexpr int fittedWidth = 600;
    // The fitted height's cap with no screen, and what the screen's available height loses to it.
    static constexpr int capWithoutScreen = 760;
    static constexpr int screenMargin = 40;

    static std::string_view title(Kind kind);

    // The height a fitted window gets for content of this height: at most the available height less 40 points,
    // at most 760 when there is no screen.
    static int fittedHeight(int contentHeight, std::optional<int> availableHeight);
    // The content's height at the fitted width.
    static int contentHeight(QWidget& content);

    explicit WindowsUI(Views views);
    ~WindowsUI() override;
    WindowsUI(const WindowsUI&) = delete;
    WindowsUI& operator=(const WindowsUI&) = delete;

    void showWelcome() override;
    void showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) override;
    void showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) override;
    void showDownloads(std::optional<std::int64_t> select) override;
    void showSettings(RillvaneShell::SettingsPane pane) override;
    void showCrashNote(const Marbleth::CrashNote::Model& model) override;

    // The window of the kind made last, whether shown or closed; null before the first.
    QWidget* window(Kind kind) const;
    // Regular exactly while the Downloads window is open; accessory before it first shows.
    ActivationPolicy activationPolicy() const { return policy_; }

private:
    std::unique_ptr<QWidget>& slot(Kind kind) { return windows_.at(static_cast<std::size_t>(kind)); }
    Close closer(Kind kind);
    // Titles the view and makes it a window of its kind's size, centred; the fitted kinds get their height here.
    void make(Kind kind, QWidget& view);
    // Puts the window in its kind's place, letting go of the one before, which was closed.
    QWidget& keep(Kind kind, View view);
    // Makes the kind's window afresh around the view `build` gives, closing the one before if there is one, and
    // shows it.
    void showAfresh(Kind kind, const std::function<View(Close close)>& build);
    static void show(QWidget& window);

    // The switch back to the accessory policy one event-loop turn after the Downloads window closes, unless it
    // was shown again meanwhile.
    void watchDownloads(QWidget& window);

    Views views_;
    std::array<std::unique_ptr<QWidget>, kinds> windows_; // by kind
    std::unique_ptr<QObject> downloadsWatch_;
    // Counts the Downloads window's showings, so that a close followed by a show keeps the regular policy.
    std::uint64_t downloadsShown_ = 0;
    ActivationPolicy policy_ = ActivationPolicy::accessory;
};

} // namespace RillvaneUI
