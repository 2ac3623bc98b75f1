#pragma once

#include "RillvaneShell/SettingsPane.h"
#include "System/Url.h"

#include <optional>
#include <string>
#include <vector>

// What the Welcome window says, computed without widgets: its title, introduction, four rows and note.
namespace RillvaneUI::WelcomeContent {

inline constexpr const char* windowTitle = "Welcome to Rillvane";
inline constexpr const char* introduction =
    "It downloads a file in pieces, over several connections at once, and picks up where it left off after a pause, a "
    "quit or a dropped network.";
inline constexpr const char* note =
    "More connections help when a server limits each one. They can't make your connection faster than it is.";

// What a row's button opens.
enum class Button { none, showDownloads, filesSettings };

struct Row {
    std::string symbol; // the symbol's name; the view draws its theme icon
    std::string title;
    std::string detail;
    Button button = Button::none;
    std::string buttonTitle;

    friend bool operator==(const Row&, const Row&) = default;
};

// The four rows; the last names the download folder's last component. Without a system tray (`tray` false) the
// first two say where the application is instead: in its Downloads window, which then opens at start.
std::vector<Row> rows(const System::Url& downloadFolder, bool tray = true);

} // namespace RillvaneUI::WelcomeContent
