#pragma once

#include "RillvaneUI/FolderPanel.h"

#include <optional>

namespace Rillvane {

// The folder panel as a QFileDialog on the running QApplication, which must exist while it is used.
class QtFolderPanel final : public FolderPanel {
public:
    std::optional<System::Url> run(const FolderRequest& request, QWidget* window) override;
};

} // namespace Rillvane
