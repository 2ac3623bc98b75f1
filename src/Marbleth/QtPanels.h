#pragma once

#include "Marbleth/Panels.h"

#include <cstddef>
#include <optional>

namespace Marbleth {

// Dialogs on the running QApplication, which must exist while they are used. Qt has no way to bring a whole
// application to the front; each dialog is activated as it opens instead. The application's root makes one and
// hands it to what shows panels.
class QtPanels final : public Panels {
public:
    void activate() override;
    std::optional<System::Url> runSave(const SavePanel& panel) override;
    std::optional<System::Url> runOpen(const OpenPanel& panel) override;
    std::optional<std::size_t> runAlert(const Alert& alert) override;
};

} // namespace Marbleth
