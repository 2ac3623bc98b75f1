#pragma once

#include "Rillvane/CommandCenter.h"
#include "RillvaneEngine/DownloadManager.h"
#include "System/Json.h"
#include "System/Url.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Rillvane {

// The command words that act on downloads: add, list, pause, resume, remove, next, prioritize, link and checksum.
// Each runs on the main thread and reaches the one engine only through its public operations; all but list answer
// once the saved list holds what they changed.
// Every check that can refuse a command comes before its first change.
class DownloadCommands {
public:
    using Arguments = CommandCenter::Arguments;
    using Reply = CommandCenter::Reply;
    // The download folder in the settings, asked each time a download is added without "--to".
    using Folder = std::function<System::Url()>;

    DownloadCommands(RillvaneEngine::DownloadManager& manager, Folder folder);

    // The nine words' handlers for the command center; they use this object, which must outlive them.
    CommandCenter::Handlers handlers();

    // Each given the arguments after the word.
    Reply add(const Arguments& arguments);
    Reply list() const;
    Reply pause(const Arguments& arguments);
    Reply resume(const Arguments& arguments);
    Reply remove(const Arguments& arguments);
    Reply next(const Arguments& arguments);
    Reply prioritize(const Arguments& arguments);
    Reply link(const Arguments& arguments);
    Reply checksum(const Arguments& arguments);

private:
    // The list command's entry for one download; `place` is its 1-based place in the queue when it is queued.
    static System::Json::Value entry(const RillvaneEngine::Download& download, std::optional<std::int64_t> place);
    // The download the argument names, or null.
    const RillvaneEngine::Download* named(const std::string& argument) const;
    // pause, resume and remove share their checks and their sentences.
    Reply onOne(const std::string& word, const Arguments& arguments);

    RillvaneEngine::DownloadManager& manager_;
    Folder folder_;
};

} // namespace Rillvane
