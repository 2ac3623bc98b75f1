#pragma once

#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/Windows.h"

namespace RillvaneShell {

// The show word: opens the Downloads window, with the download it names selected and its details shown; a number
// that names no download is refused with the shared sentence. Main thread only.
class ShowCommand {
public:
    // Both outlive this object.
    ShowCommand(const DownloadActions& actions, Windows& windows);

    // The handler for the center; it uses this object, which must outlive it.
    CommandCenter::Handlers handlers();

    CommandCenter::Reply show(const CommandCenter::Arguments& arguments);

private:
    const DownloadActions& actions_;
    Windows& windows_;
};

} // namespace RillvaneShell
