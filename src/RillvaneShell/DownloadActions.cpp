/*
 * Carries out changes to downloads for its callers and answers each with a reply. A call first
 * looks the download up through the engine's views, then, where the action depends on state, asks
 * the shared allowed-actions rule, and only then calls the manager. Refusals return before the
 * manager is touched. Pausing, resuming and removing check only that the download exists, so a
 * caller that wants a refusal by state must ask the rule first, as DownloadCommands does for pause
 * and resume.
 */
#include "RillvaneShell/DownloadActions.h"

#include "RillvaneCore/AllowedActions.h"
#include "RillvaneShell/Links.h"
#include "RillvaneText/Format.h"

#include <utility>

namespace RillvaneShell {
namespace {

using RillvaneCore::Checksum;
using RillvaneCore::DownloadState;
using Case = DownloadState::Case;
using Reply = DownloadActions::Reply;

Reply noDownload(std::int64_t id) {
    return CommandCenter::noDownload(std::to_string(id));
}

} // namespace

DownloadActions::DownloadActions(RillvaneEngine::DownloadManager& manager, Folder folder)
    : manager_(manager), views_(manager), folder_(std::move(folder)) {}

// DownloadCommands runs its command before it calls this, so the change is already made when the
// wait for the save begins.
void DownloadActions::whenSaved(std::function<void()> done) {
    manager_.whenSaved(std::move(done));
}

Reply DownloadActions::add(const std::vector<System::Url>& links, const std::optional<System::Url>& folder,
                           const std::optional<Checksum>& expected, const std::optional<System::Url>& referrer) {
    if (links.empty()) {
        return Reply::refused(std::string(noLinks));
    }
    // Tested after the empty list, so a checksum given with no link at all is answered with
    // `noLinks`.
    if (expected && links.size() > 1) {
        return Reply::refused(std::string(checksumForOne));
    }
    // The settings are asked once per call and only without a given folder, so all links of one
    // call start from the same folder.
    const System::Url into = folder ? *folder : folder_();
    std::string text;
    // One pump and one save for the whole list of links, not one per link.
    RillvaneEngine::DownloadManager::Batch batch(manager_);
    for (const System::Url& url : links) {
        // Rules may choose the folder only for downloads added without one.
        const std::int64_t added = manager_.add(url, into, referrer, expected, !folder.has_value()).id();
        // The line feed goes before every line but the first: ids 4 and 5 give "Added download 4",
        // a line feed, "Added download 5", and none at the end.
        if (!text.empty()) {
            text += '\n';
        }
        text += "Added download " + std::to_string(added);
    }
    return Reply::done(std::move(text));
}

Reply DownloadActions::pause(std::int64_t id) {
    if (!views_.contains(id)) {
        return noDownload(id);
    }
    manager_.pause(id);
    return Reply::done();
}

Reply DownloadActions::resume(std::int64_t id) {
    if (!views_.contains(id)) {
        return noDownload(id);
    }
    manager_.resume(id);
    return Reply::done();
}

Reply DownloadActions::remove(std::int64_t id) {
    if (!views_.contains(id)) {
        return noDownload(id);
    }
    manager_.remove(id);
    return Reply::done();
}

Reply DownloadActions::pauseAll() {
    manager_.pauseAll();
    return Reply::done();
}

Reply DownloadActions::resumeAll() {
    manager_.resumeAll();
    return Reply::done();
}

Reply DownloadActions::next(std::int64_t id) {
    const auto found = views_.view(id);
    if (!found) {
        return noDownload(id);
    }
    if (!RillvaneCore::allowedActions(found->record).downloadNext) {
        return Reply::refused("Download " + std::to_string(id) + " isn't waiting its turn or paused.");
    }
    manager_.downloadNext(id);
    return Reply::done();
}

Reply DownloadActions::prioritize(std::int64_t id, bool on) {
    const auto found = views_.view(id);
    if (!found) {
        return noDownload(id);
    }
    // Only setting the mark depends on the state; taking it away is accepted for any download that
    // exists.
    if (on) {
        if (!RillvaneCore::allowedActions(found->record).prioritize) {
            return Reply::refused("Download " + std::to_string(id) + " can't go first now: it's " +
                                  RillvaneText::Format::stateName(found->record.state) + ".");
        }
    }
    manager_.prioritize(id, on);
    return Reply::done();
}

Reply DownloadActions::link(std::int64_t id, std::string_view text) {
    const auto found = views_.view(id);
    if (!found) {
        return noDownload(id);
    }
    // A finished file is whole: a fresh link would only change what the list says it came from.
    if (!RillvaneCore::allowedActions(found->record).updateLink) {
        return Reply::refused("Download " + std::to_string(id) +
                              " is finished: it needs no fresh link, and its file stays as it is.");
    }
    const auto links = Links::find(text);
    if (links.empty()) {
        return Reply::refused("Usage: rillvane " + std::string(CommandCenter::usage("link")));
    }
    // Read before the link changes, so the answer describes the download as it was when the fresh
    // link came.
    const bool running = found->record.state.isRunning();
    manager_.updateLink(id, links.front());
    if (running) {
        return Reply::done(
            "Download " + std::to_string(id) +
            " goes on: the connections it has keep the old link, and each new one takes the fresh link.");
    }
    return Reply::done();
}

Reply DownloadActions::checksum(std::int64_t id, std::optional<Checksum> expected) {
    if (!views_.contains(id)) {
        return noDownload(id);
    }
    // Noted before `expected` is moved from, as the answer below still depends on it.
    const bool given = expected.has_value();
    // The engine tells whether it checks the file now: a whole file, finished or failed against a checksum.
    const bool checkingNow = manager_.setChecksum(id, std::move(expected));
    if (!given) {
        return Reply::done();
    }
    return Reply::done(checkingNow ? "Checking the finished file" : "Checked once every byte is in");
}

// Looks the download up before parsing, so an unknown id with unreadable text is answered as an
// unknown download. The parsed value then goes to the overload taking an optional, which makes the
// change and words the answer.
Reply DownloadActions::checksum(std::int64_t id, std::string_view text) {
    if (!views_.contains(id)) {
        return noDownload(id);
    }
    auto expected = Checksum::parse(text);
    if (!expected) {
        return Reply::refused(std::string(unknownChecksum));
    }
    return checksum(id, std::move(expected));
}

} // namespace RillvaneShell
