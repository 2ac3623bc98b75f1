#pragma once

#include "RillvaneShell/Windows.h"

#include <string>

namespace Rillvane {

// The window opener of a build without windows: what would open a window is logged and written to standard error,
// so that nothing the user asked for passes silently.
class NoWindows final : public Windows {
public:
    void showWelcome() override;
    void showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) override;
    void showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) override;
    void showDownloads(std::optional<std::int64_t> select) override;
    void showSettings(SettingsPane pane) override;
    void showCrashNote(const Marbleth::CrashNote::Model& model) override;

    // Logs and writes "no window in this build for <what>".
    static void note(const std::string& what);
};

} // namespace Rillvane
