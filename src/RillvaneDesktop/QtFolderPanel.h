#pragma once

#include "RillvaneUI/FolderPanel.h"

#include <optional>

namespace RillvaneDesktop {

// The folder panel as a QFileDialog on the running QApplication, which must exist while it is used.
class QtFolderPanel final : public RillvaneUI::FolderPanel {
public:
    std::optional<System::Url> run(const RillvaneUI::FolderRequest& request, QWidget* window) override;
};

} // namespace RillvaneDesktop
