#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/DownloadViews.h"
#include "RillvaneShell/CommandCenter.h"
#include "System/Url.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace RillvaneShell {

// What the command line and the windows do to downloads, with the checks that can refuse each action and the
// sentences that answer it. Every check comes before the first change; an action refused changes nothing. The
// engine is reached only through its public operations and read only through its `DownloadViews`. Main thread only.
class DownloadActions {
public:
    using Reply = CommandCenter::Reply;
    // The download folder in the settings, asked each time a download is added without a folder of its own.
    using Folder = std::function<System::Url()>;

    // The refusal of a text that holds no checksum.
    static constexpr std::string_view unknownChecksum =
        "That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.";

    // The refusals of an add without a link, and of a checksum given with several.
    static constexpr std::string_view noLinks = "Give at least one http or https link: rillvane add <link>";
    static constexpr std::string_view checksumForOne = "A checksum goes with one link at a time.";

    // `manager` outlives the actions.
    DownloadActions(RillvaneEngine::DownloadManager& manager, Folder folder);

    // The downloads as views read them, for the commands that answer with them.
    RillvaneEngine::DownloadViews views() const { return views_; }
    // Runs `done` once the saved list holds every change made so far (see DownloadManager::whenSaved).
    void whenSaved(std::function<void()> done);

    // One queued download per link, in order, into `folder`, else into the settings' folder (which rules may
    // replace), with the expected checksum, which goes with one link only: "Added download <id>", one line each.
    Reply add(const std::vector<System::Url>& links, const std::optional<System::Url>& folder,
              const std::optional<RillvaneCore::Checksum>& expected,
              const std::optional<System::Url>& referrer = std::nullopt);
    // Each of these acts on a download that exists and is refused with the shared "No download" sentence otherwise;
    // the engine itself decides what fits the download's state (RillvaneCore::allowedActions).
    Reply pause(std::int64_t id);
    Reply resume(std::int64_t id);
    Reply remove(std::int64_t id);
    Reply pauseAll();
    Reply resumeAll();
    // Puts a download that waits its turn or is paused first in line; refused in any state that doesn't allow it.
    Reply next(std::int64_t id);
    // Marks the download to go first (refused while its state doesn't allow it: its link expired, or it is
    // verifying, finishing or finished), or takes the mark away.
    Reply prioritize(std::int64_t id, bool on);
    // Gives the download the first link in `text`; refused when the text has none or the download is finished.
    Reply link(std::int64_t id, std::string_view text);
    // Sets or clears the expected checksum, answering whether the whole file is checked now or once every byte is
    // in. A finished file that doesn't match fails as one checked at its end would; cleared, or matching, a file
    // that failed its checksum is finished again.
    Reply checksum(std::int64_t id, std::optional<RillvaneCore::Checksum> expected);
    // The same for the checksum in `text` (a pasted line of a digest tool's output works); refused when it has none.
    Reply checksum(std::int64_t id, std::string_view text);

private:
    RillvaneEngine::DownloadManager& manager_;
    RillvaneEngine::DownloadViews views_;
    Folder folder_;
};

} // namespace RillvaneShell
