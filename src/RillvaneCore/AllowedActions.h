#pragma once

#include "RillvaneCore/DownloadState.h"

namespace RillvaneCore {

struct DownloadRecord;

// What can be done to a download in its state: the one rule the engine's commands check and the command line, the
// tray menu and the Downloads window offer by, so that nothing offered is ignored and nothing the engine does is
// out of reach.
struct AllowedActions {
    // Stops it with its bytes kept: queued, starting, downloading, or waiting for any reason.
    bool pause = false;
    // Pause is what it is offered first (its button, the space bar, Pause All in place of Resume All): it can be
    // paused and waits on nobody. Held by a limited network it waits on Download Anyway, with an expired link on a
    // fresh one.
    bool pauseFirst = false;
    // Sets it going again: paused, or waiting offline, for a fresh link or on a limited network (where it then runs)
    // are queued again; one waiting to retry tries again now.
    bool resume = false;
    // Queues a failed download again.
    bool retry = false;
    // Among what Resume All sets going again: paused, failed, waiting to retry, or held by a limited network.
    bool resumeWithAll = false;
    // Can be put first in line: queued or paused.
    bool downloadNext = false;
    // Can go first: anything but waiting for a fresh link, verifying, finishing or finished.
    bool prioritize = false;
    // Takes a fresh link: anything not finished.
    bool updateLink = false;
    // Finished with a file: it opens, and it can go to the trash.
    bool open = false;
    // Always: the file, or its folder without one; its link; taking it off the list.
    bool reveal = true;
    bool copyLink = true;
    bool remove = true;

    friend bool operator==(const AllowedActions&, const AllowedActions&) = default;
};

// `hasFile`: the download's record names its finished file.
AllowedActions allowedActions(const DownloadState& state, bool hasFile);
// What the record's state and finished file allow.
AllowedActions allowedActions(const DownloadRecord& record);

} // namespace RillvaneCore
