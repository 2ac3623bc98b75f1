/*
 * Turns the words of a command line into calls on the download manager and words the answers.
 * `handlers` binds the words to the methods below; a method checks its arguments, looks its
 * download up through `named`, makes the change and returns a reply at once, and the handler holds
 * that reply back until the manager reports the save. `list` changes nothing, so it answers
 * directly. No state is kept here between commands: what a command needs to know about downloads
 * is read from the manager while it runs.
 */
#include "Rillvane/DownloadCommands.h"

#include "Rillvane/Links.h"
#include "Rillvane/UI/Format.h"
#include "RillvaneCore/Checksum.h"
#include "System/Unicode.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

namespace Rillvane {
namespace {

using RillvaneCore::Checksum;
using RillvaneCore::DownloadState;
using Case = DownloadState::Case;
using Wait = DownloadState::Wait;
using Reply = CommandCenter::Reply;

const char* const unknownChecksum = "That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.";

bool isChecksumOption(const std::string& argument) {
    return argument == "--checksum" || argument == "--sha256" || argument == "--sha1" || argument == "--md5";
}

// A file or folder named by an absolute path that exists.
bool namesExistingItem(const std::string& argument) {
    // The overload with an error code reports a failed lookup as false instead of throwing, so an
    // unreadable path is searched for links as plain text.
    std::error_code error;
    return argument.starts_with('/') && std::filesystem::exists(argument, error);
}

// Whole bytes per second, toward zero, for a speed that is finite and not negative.
std::int64_t wholeRate(double rate) {
    // Written as a negation so that NaN, for which every comparison is false, also gives 0.
    if (!(rate > 0)) {
        return 0;
    }
    // Converting a double beyond the integer's range is undefined, so speeds from 9.2e18 up, just
    // under the 64-bit maximum of about 9.22e18, become that maximum. Below it the cast drops the
    // fraction: 1536.9 gives 1536.
    return rate >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(rate);
}

} // namespace

DownloadCommands::DownloadCommands(RillvaneEngine::DownloadManager& manager, Folder folder)
    : manager_(manager), folder_(std::move(folder)) {}

CommandCenter::Handlers DownloadCommands::handlers() {
    using Member = Reply (DownloadCommands::*)(const Arguments&);
    // These words share one wrapper that waits for the save. A word added here gets that wait
    // without further code.
    const std::map<std::string, Member> words = {
        {"add", &DownloadCommands::add},       {"pause", &DownloadCommands::pause},
        {"resume", &DownloadCommands::resume}, {"remove", &DownloadCommands::remove},
        {"next", &DownloadCommands::next},     {"prioritize", &DownloadCommands::prioritize},
        {"link", &DownloadCommands::link},     {"checksum", &DownloadCommands::checksum},
    };
    CommandCenter::Handlers handlers;
    for (const auto& [word, member] : words) {
        // The member runs while the inner lambda's captures are built, so the change is already
        // made when `whenSaved` is called, and `arguments` is not needed after this handler
        // returns. A refusal takes the same path.
        handlers.emplace(word, [this, member](const Arguments& arguments, CommandCenter::Completion completion) {
            // Answered once the saved list holds what the command changed: a kill right after "Added download 3"
            // must not lose download 3.
            manager_.whenSaved([completion = std::move(completion), reply = (this->*member)(arguments)]() mutable {
                completion(std::move(reply));
            });
        });
    }
    handlers.emplace("list", [this](const Arguments&, CommandCenter::Completion completion) { completion(list()); });
    return handlers;
}

const RillvaneEngine::Download* DownloadCommands::named(const std::string& argument) const {
    const auto id = CommandCenter::number(argument);
    return id ? manager_.download(*id) : nullptr;
}

Reply DownloadCommands::add(const Arguments& arguments) {
    std::optional<System::Url> destination;
    std::optional<Checksum> expected;
    std::vector<System::Url> links;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option that comes last has no value and falls through to the last branch, where it is
        // searched for links like other text.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--to" && hasValue) {
            // The increment consumes the value, so it is not read again as a link. When an option
            // is repeated, the last one wins.
            destination = System::Url::file(arguments[++i], true);
        } else if (isChecksumOption(argument) && hasValue) {
            // The digest's length gives the algorithm, whichever option introduced it.
            auto parsed = Checksum::parse(arguments[++i]);
            if (!parsed) {
                // Nothing has been added yet, so one bad digest refuses the whole command, links
                // before it included.
                return Reply::refused(unknownChecksum);
            }
            expected = std::move(parsed);
        } else {
            // Each argument's links are free of repeats; the same link in two arguments is added twice.
            const auto found =
                namesExistingItem(argument) ? Links::findInFile(System::Url::file(argument)) : Links::find(argument);
            links.insert(links.end(), found.begin(), found.end());
        }
    }
    if (links.empty()) {
        return Reply::refused("Give at least one http or https link: rillvane add <link>");
    }
    // Repeats across arguments count here: the same link given twice makes two entries, and a
    // checksum with them is refused.
    if (expected && links.size() > 1) {
        return Reply::refused("A checksum goes with one link at a time.");
    }
    const System::Url folder = destination ? *destination : folder_();
    std::string text;
    // One pump and one save for the whole list of links, not one per link.
    RillvaneEngine::DownloadManager::Batch batch(manager_);
    // The batch stays open until this method returns, which is before the handler calls
    // `whenSaved`.
    for (const System::Url& url : links) {
        // Rules may choose the folder only for downloads added without one.
        const auto& added = manager_.add(url, folder, std::nullopt, expected, !destination.has_value());
        if (!text.empty()) {
            text += '\n';
        }
        text += "Added download " + std::to_string(added.id());
    }
    return Reply::done(std::move(text));
}

Reply DownloadCommands::list() const {
    std::map<std::int64_t, std::int64_t> places;
    std::int64_t place = 0;
    for (const RillvaneEngine::Download* queued : manager_.queue()) {
        // Counted from 1 in queue order: a queue of downloads 7 and 4 gives 7 place 1 and 4 place
        // 2.
        places.emplace(queued->id(), ++place);
    }
    // Starts as an array, so that having no downloads answers with an empty array.
    System::Json::Value entries = System::Json::Value::array();
    for (const RillvaneEngine::Download& download : manager_.downloads()) {
        const auto found = places.find(download.id());
        entries.push_back(
            entry(download, found == places.end() ? std::nullopt : std::optional<std::int64_t>(found->second)));
    }
    return Reply::done(System::Json::dump(entries, 2));
}

// Facts that don't apply are left out instead of being written as null or false, so a reader of
// the output has to test whether a key is there.
System::Json::Value DownloadCommands::entry(const RillvaneEngine::Download& download,
                                            std::optional<std::int64_t> place) {
    const RillvaneCore::DownloadRecord& record = download.record();
    System::Json::Value object = System::Json::Value::object();
    object["id"] = record.id;
    object["name"] = record.displayName();
    object["state"] = Format::stateName(record.state);
    object["url"] = record.url.absoluteString();
    object["folder"] = record.folder.filePath().string();
    object["downloaded"] = record.doneBytes();
    object["connections"] = download.connections();
    object["bytesPerSecond"] = wholeRate(download.speed());
    if (record.size) {
        object["size"] = *record.size;
    }
    if (record.file) {
        object["file"] = record.file->filePath().string();
    }
    if (const std::string* reason = record.state.failureMessage()) {
        object["reason"] = *reason;
    }
    if (record.checksum) {
        object["checksum"] = std::string(record.checksum->algorithm.rawValue()) + ":" + record.checksum->hex;
        // Without a result the key is absent, which keeps "not checked" apart from "does not
        // match".
        if (record.checksumResult) {
            object["checksumMatches"] = record.checksumResult->isMatch();
        }
    }
    if (record.opensWebPage.value_or(false)) {
        object["opensWebPage"] = true;
    }
    if (record.prioritized.value_or(false)) {
        object["prioritized"] = true;
    }
    if (place) {
        object["placeInLine"] = *place;
    }
    return object;
}

Reply DownloadCommands::onOne(const std::string& word, const Arguments& arguments) {
    if (arguments.empty()) {
        return Reply::refused("Say which download: rillvane " + word + " <number|all>");
    }
    // "remove" has no form for all downloads: with it, "all" goes on to `named` like a download
    // number.
    if (arguments.front() == "all" && word != "remove") {
        word == "pause" ? manager_.pauseAll() : manager_.resumeAll();
        return Reply::done();
    }
    const RillvaneEngine::Download* download = named(arguments.front());
    if (download == nullptr) {
        return CommandCenter::noDownload(arguments.front());
    }
    // Copied first, so that nothing is read through the pointer once the manager starts changing
    // the download.
    const std::int64_t id = download->id();
    if (word == "pause") {
        manager_.pause(id);
    } else if (word == "resume") {
        manager_.resume(id);
    } else {
        // Reached for "remove" only because the three callers pass no other word. A fourth word
        // sent through here would delete the download unless it gets a branch above.
        manager_.remove(id);
    }
    return Reply::done();
}

Reply DownloadCommands::pause(const Arguments& arguments) {
    return onOne("pause", arguments);
}

Reply DownloadCommands::resume(const Arguments& arguments) {
    return onOne("resume", arguments);
}

Reply DownloadCommands::remove(const Arguments& arguments) {
    return onOne("remove", arguments);
}

Reply DownloadCommands::next(const Arguments& arguments) {
    const RillvaneEngine::Download* download = arguments.empty() ? nullptr : named(arguments.front());
    if (download == nullptr) {
        return Reply::refused("Say which download: rillvane next <number>. `rillvane list` shows their numbers.");
    }
    const Case state = download->record().state.which();
    // Only a download that is queued or paused can be moved up; one in another state is refused
    // with the manager untouched.
    if (state != Case::queued && state != Case::paused) {
        return Reply::refused("Download " + std::to_string(download->id()) + " isn't waiting its turn or paused.");
    }
    manager_.downloadNext(download->id());
    return Reply::done();
}

Reply DownloadCommands::prioritize(const Arguments& arguments) {
    const RillvaneEngine::Download* download = arguments.empty() ? nullptr : named(arguments.front());
    if (download == nullptr) {
        return Reply::refused("Say which download: rillvane prioritize <number> [off]");
    }
    const std::int64_t id = download->id();
    // Turning priority off is handled before the state check, so it also works on a finished
    // download. Letter case is ignored, and a second word other than these three, such as "on",
    // sets the priority.
    if (arguments.size() > 1) {
        const std::string second = System::Unicode::lower(arguments[1]);
        if (second == "off" || second == "no" || second == "false") {
            manager_.prioritize(id, false);
            return Reply::done();
        }
    }
    const DownloadState& state = download->record().state;
    // An expired link is a reason for waiting and not a case of its own, so it is asked for
    // separately.
    const bool cannotGoFirst = state.waitReason() == Wait::linkExpired || state.which() == Case::verifying ||
                               state.which() == Case::finishing || state.which() == Case::finished;
    if (cannotGoFirst) {
        return Reply::refused("Download " + std::to_string(id) + " can't go first now: it's " +
                              Format::stateName(state) + ".");
    }
    manager_.prioritize(id, true);
    return Reply::done();
}

Reply DownloadCommands::link(const Arguments& arguments) {
    const char* const usage = "Usage: rillvane link <number> <fresh link>";
    // Exactly two arguments are required, so a link broken by a space gives the usage text instead
    // of being cut short.
    const RillvaneEngine::Download* download = arguments.size() == 2 ? named(arguments[0]) : nullptr;
    if (download == nullptr) {
        return Reply::refused(usage);
    }
    const auto links = Links::find(arguments[1]);
    if (links.empty()) {
        return Reply::refused(usage);
    }
    // If the text holds several links, the first is used and the others are ignored.
    manager_.updateLink(download->id(), links.front());
    return Reply::done();
}

Reply DownloadCommands::checksum(const Arguments& arguments) {
    const RillvaneEngine::Download* download = arguments.empty() ? nullptr : named(arguments.front());
    if (download == nullptr) {
        return Reply::refused("Usage: rillvane checksum <number> <SHA-256, SHA-1 or MD5>, or none to take it away");
    }
    const std::int64_t id = download->id();
    // A number alone takes the checksum away just as "none" does; "none" is matched in lower case
    // only.
    if (arguments.size() == 1 || arguments[1] == "none") {
        manager_.setChecksum(id, std::nullopt);
        return Reply::done();
    }
    // Joined, so that a pasted line of a digest tool's output works.
    std::string text;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // The space goes before each piece but the first: "checksum 3 <digest> file.iso" gives the
        // parser "<digest> file.iso".
        text += (i > 1 ? " " : "") + arguments[i];
    }
    auto expected = Checksum::parse(text);
    if (!expected) {
        return Reply::refused(unknownChecksum);
    }
    manager_.setChecksum(id, std::move(expected));
    // Looked up afresh after the change, and tested for null, so that the answer rests on the
    // state the download has now.
    const RillvaneEngine::Download* now = manager_.download(id);
    const bool finished = now != nullptr && now->record().state.which() == Case::finished;
    return Reply::done(finished ? "Checking the finished file" : "Checked once every byte is in");
}

} // namespace Rillvane
