#pragma once

#include "Marbleth/CrashNote.h"
#include "Marbleth/WhatsNew.h"
#include "RillvaneShell/SettingsPane.h"
#include "System/Url.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace RillvaneShell {

// The one opener of the application's windows, keeping at most one window of each kind. The delegate, the command
// center, the link scheme, the menus and the windows themselves hold a reference to it; the application's is
// `WindowsUI`, tests hand in a recorder. Main thread only; no operation fails or answers.
class Windows {
public:
    virtual ~Windows() = default;

    // "Welcome to Rillvane": kept, shown again on later calls.
    virtual void showWelcome() = 0;
    // "What's New in Rillvane" for these releases: an earlier one is closed and replaced.
    virtual void showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) = 0;
    // "New Download" for the links and the page they came from; no links: the clipboard's. Replaces an earlier one.
    virtual void showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) = 0;
    // "Downloads", with `select` the only selected download and its details shown when given. Kept.
    virtual void showDownloads(std::optional<std::int64_t> select) = 0;
    // "Rillvane Settings" on `pane`; an open settings window switches to it. Kept.
    virtual void showSettings(SettingsPane pane) = 0;
    // The crash or hang note for the model ("Rillvane"): an earlier one is closed and replaced.
    virtual void showCrashNote(const Marbleth::CrashNote::Model& model) = 0;
};

} // namespace RillvaneShell
