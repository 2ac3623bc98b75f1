#pragma once

#include "Marbleth/Panels.h"
#include "RillvaneUI/Downloads/Workspace.h"
#include "System/Url.h"

#include <functional>
#include <string>
#include <vector>

namespace RillvaneDesktop {

// The desktop's: the desktop's URL handler, the file manager's ShowItems over the session bus (else the portal,
// else the folder opened by the default handler, else an alert through `panels` saying so), the freedesktop trash
// and the clipboard.
class DesktopWorkspace final : public RillvaneUI::Workspace {
public:
    using Failed = std::function<void(const System::Url& file, const std::string& reason)>;
    // Shows a file selected in the file manager, or tells `failed` why no way of showing it worked.
    using Reveal = std::function<void(const System::Url& file, const Failed& failed)>;

    DesktopWorkspace(Marbleth::Panels& panels, Reveal reveal);

    bool open(const System::Url& url) override;
    void reveal(const System::Url& file) override;
    std::vector<System::Url> trash(const std::vector<System::Url>& files) override;
    void copy(const std::string& text) override;
    bool exists(const System::Url& file) const override;
    bool wouldRun(const System::Url& file) const override;

    // What the user is told when no way of showing the file worked.
    static Marbleth::Alert revealFailed(const System::Url& file, const std::string& reason);

private:
    Marbleth::Panels& panels_;
    Reveal reveal_;
};

} // namespace RillvaneDesktop
