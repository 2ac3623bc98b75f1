#pragma once

#include "System/Url.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Marbleth {

// The modal panels and alerts that framework actions show, described as data so that what an action asks for can
// be checked without a display. `QtPanels` shows them as Qt dialogs; tests give their own answers.

// A panel that asks where to save a file.
struct SavePanel {
    std::string suggestedName;
    std::vector<std::string> allowedExtensions; // without the dot; empty allows any
    bool canCreateFolders = true;
    friend bool operator==(const SavePanel&, const SavePanel&) = default;
};

// A panel that asks for existing files, or for a folder.
struct OpenPanel {
    std::vector<std::string> allowedExtensions; // without the dot; empty allows any
    bool multipleSelection = false;
    bool chooseFolders = false; // folders and not files
    bool canCreateFolders = false;
    std::optional<std::filesystem::path> startFolder; // absent: the Documents folder
    std::string prompt;                               // the confirming button's title; empty: the panel's own
    friend bool operator==(const OpenPanel&, const OpenPanel&) = default;
};

struct Alert {
    enum class Style { informational, warning };

    Style style = Style::warning;
    std::string title;
    std::string message;
    // In order, the first being the default button unless `defaultButton` says otherwise; empty: the system's one
    // default button.
    std::vector<std::string> buttons;
    // The button Return presses, an index into `buttons`; absent: the first.
    std::optional<std::size_t> defaultButton;
    friend bool operator==(const Alert&, const Alert&) = default;
};

class Panels {
public:
    virtual ~Panels() = default;

    // Brings the application to the front before a panel is shown.
    virtual void activate() = 0;
    // Runs the panel modally; the chosen file's URL, absent when cancelled.
    virtual std::optional<System::Url> runSave(const SavePanel& panel) = 0;
    virtual std::optional<System::Url> runOpen(const OpenPanel& panel) = 0;
    // Runs the alert modally; the index of the button pressed, absent when it was dismissed without one.
    virtual std::optional<std::size_t> runAlert(const Alert& alert) = 0;
};

} // namespace Marbleth
