#pragma once

#include "RillvaneShell/Windows.h"

#include <functional>
#include <optional>
#include <string>

class QMimeData;

namespace RillvaneUI {

// "Download with Rillvane" for what is selected anywhere: the links found in it go to the New Download window.
// On X11 the selection is the primary selection, which a middle click on the tray icon sends here. Main thread only.
class ServiceProvider {
public:
    static constexpr const char* noLinks = "There are no links in what's selected.";

    explicit ServiceProvider(RillvaneShell::Windows& windows) : windows_(windows) {}

    // Opens the New Download window with the links in `sent`, in order and without repeats; with none, answers the
    // error text and opens nothing.
    std::optional<std::string> downloadLinks(const QMimeData& sent);

    // What is selected: the primary selection when the desktop has one holding anything, else the clipboard.
    // Absent when neither holds anything.
    static const QMimeData* selected();

    // The Services entry run on what is selected; an error text goes to `notice`.
    void downloadSelection(const std::function<void(const std::string&)>& notice);

private:
    RillvaneShell::Windows& windows_;
};

} // namespace RillvaneUI
