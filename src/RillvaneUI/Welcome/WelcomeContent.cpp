/*
 * Turns the download folder and the presence of a tray into the Welcome window's rows as plain
 * values, choosing between two fixed lists. The view builds its widgets from one call, then calls
 * again when the settings or the tray change and copies over just the titles and details, by
 * index. Both lists therefore have to keep the same number of rows, with the same symbols and
 * buttons in the same places.
 */
#include "RillvaneUI/Welcome/WelcomeContent.h"

#include <filesystem>

namespace RillvaneUI::WelcomeContent {

std::vector<Row> rows(const System::Url& downloadFolder, bool tray) {
    std::filesystem::path folder = downloadFolder.filePath();
    // A folder's path may end in "/", whose last component is then empty.
    std::string name = folder.filename().string();
    if (name.empty()) {
        // For "/home/me/Downloads/" filename() is empty and parent_path() is "/home/me/Downloads",
        // so the name becomes "Downloads".
        name = folder.parent_path().filename().string();
    }
    if (!tray) {
        return {
            {"insert-link-symbolic", "Paste a link", "Press Ctrl+V in the Downloads window, or drop a link on it.",
             Button::showDownloads, "Show Downloads"},
            {"video-display-symbolic", "It lives in the Downloads window",
             "This desktop has no system tray, so the Downloads window opens with Rillvane. Close it and downloads "
             "carry on; open Rillvane again to bring it back, or quit with Ctrl+Q.",
             Button::none, ""},
            {"media-playback-pause-symbolic", "Stop whenever you like",
             "Pause, quit, even restart the computer: a download carries on from the last bytes saved.", Button::none,
             ""},
            {"folder-symbolic", "Saves to " + name, "You can pick another folder in Settings.", Button::filesSettings,
             "Settings…"},
        };
    }
    // The view recognises the folder row by its "folder-symbolic" symbol, so that symbol has to
    // stay on this row in both lists.
    return {
        {"insert-link-symbolic", "Paste a link",
         "Press Ctrl+V in the Downloads window, or select one anywhere and middle-click the tray icon.",
         Button::showDownloads, "Show Downloads"},
        {"video-display-symbolic", "It lives in the system tray",
         "The channel over the arches fills as files come in. Click it to see what's downloading.", Button::none, ""},
        {"media-playback-pause-symbolic", "Stop whenever you like",
         "Pause, quit, even restart the computer: a download carries on from the last bytes saved.", Button::none, ""},
        {"folder-symbolic", "Saves to " + name, "You can pick another folder in Settings.", Button::filesSettings,
         "Settings…"},
    };
}

} // namespace RillvaneUI::WelcomeContent
