#pragma once

#include "Marbleth/Panels.h"
#include "System/Url.h"

#include <string>
#include <vector>

namespace RillvaneUI {

// What the Downloads window asks of the desktop: opening links and files, showing a file in the file manager,
// the trash and the clipboard. Opening and the trash answer what failed, which the window tells the user. Tests
// hand in a recorder. Main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // A link in the browser, a file in the application the desktop gives it, a folder in the file manager; false
    // when the desktop could not.
    virtual bool open(const System::Url& url) = 0;
    // The file selected in its folder in the file manager.
    virtual void reveal(const System::Url& file) = 0;
    // All of them into the trash in one go; the ones that could not be moved there.
    virtual std::vector<System::Url> trash(const std::vector<System::Url>& files) = 0;
    // Replaces the whole clipboard with the text.
    virtual void copy(const std::string& text) = 0;
    // Whether anything is at the file's path.
    virtual bool exists(const System::Url& file) const = 0;
    // Whether opening the file would run it (then it is shown, never opened).
    virtual bool wouldRun(const System::Url& file) const = 0;
};

} // namespace RillvaneUI
