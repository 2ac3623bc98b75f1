#pragma once

#include "System/Url.h"

#include <optional>
#include <string>

class QWidget;

namespace RillvaneUI {

// What a panel that asks for one folder shows: folders only, new folders allowed.
struct FolderRequest {
    System::Url start;  // the folder it opens in
    std::string prompt; // the confirming button's title
    friend bool operator==(const FolderRequest&, const FolderRequest&) = default;
};

// The modal panel that asks for a folder. The root hands in a Qt file dialog (`QtFolderPanel`); tests give their own
// answers.
class FolderPanel {
public:
    virtual ~FolderPanel() = default;

    // Runs the panel modally over `window` (may be null); the chosen folder's URL, absent when cancelled.
    virtual std::optional<System::Url> run(const FolderRequest& request, QWidget* window) = 0;
};

} // namespace RillvaneUI
