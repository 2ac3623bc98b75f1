#pragma once

#include "System/Url.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Links of the application's own scheme, "rillvane:", which web pages, scripts and other programs open to hand the
// application work: "rillvane://add?url=…&referrer=…" fills the New Download window (it never adds a download by
// itself), "show" and "downloads" open the Downloads window, "settings?pane=…" the settings window, "welcome" the
// Welcome window and "whats-new" What's New. Nothing is answered, refused or logged. Main thread.
namespace Rillvane::LinkScheme {

inline constexpr std::string_view scheme = "rillvane";

// What the links open.
struct Windows {
    std::function<void(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer)> showAdd;
    std::function<void()> showDownloads;
    // The pane's case name: "general", "files", "rules", "connections" or "about".
    std::function<void(std::string_view pane)> showSettings;
    std::function<void()> showWelcome;
    std::function<void()> showWhatsNew;
};

// Whether the text is a link of the scheme, written exactly "rillvane:" with this letter case.
bool isSchemeLink(std::string_view text);

// Carries out a link of the scheme; anything it does not understand does nothing.
void open(std::string_view link, const Windows& windows);

} // namespace Rillvane::LinkScheme
