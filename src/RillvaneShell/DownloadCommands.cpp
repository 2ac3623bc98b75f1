#include "RillvaneShell/DownloadCommands.h"

#include "RillvaneCore/AllowedActions.h"
#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/NumberedRange.h"
#include "RillvaneShell/AddGrammar.h"
#include "RillvaneShell/Links.h"
#include "RillvaneShell/Reason.h"
#include "RillvaneShell/WritableFolder.h"
#include "RillvaneText/Format.h"
#include "System/Unicode.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>

namespace RillvaneShell {
namespace {

using RillvaneCore::Checksum;
using Reply = CommandCenter::Reply;

// Room taken for each entry of `list`'s answer, most are about half of it, and for the array's brackets and the
// answer's first line, so that the answer is written without moving.
constexpr std::size_t roomPerEntry = 1024;
constexpr std::size_t answerRoom = 16;

// A file or folder named by an absolute path that exists.
bool namesExistingItem(const std::string& argument) {
    std::error_code error;
    return argument.starts_with('/') && std::filesystem::exists(argument, error);
}

// A string's JSON text as the dump writes it. Printable ASCII other than the quote and the backslash is written as it
// stands, so only other strings go through the dump, whose escaping is slow for the many links and paths of a list.
void appendString(std::string& text, const std::string& value) {
    const bool plain =
        std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
    if (plain) {
        text += '"';
        text += value;
        text += '"';
    } else {
        text += System::Json::dump(System::Json::Value(value));
    }
}

// Whole bytes per second, toward zero, for a speed that is finite and not negative.
std::int64_t wholeRate(double rate) {
    if (!(rate > 0)) {
        return 0;
    }
    return rate >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(rate);
}

// What a series cut short left out, its numbers written as the New Download window writes them.
std::string cutNote(const Links::CutSeries& series) {
    const auto most = static_cast<std::int64_t>(RillvaneCore::NumberedRange::limit);
    const std::int64_t left = series.count - most;
    return series.word + " stands for " + std::to_string(series.count) + " links: the first " + std::to_string(most) +
           " were added and " +
           (left == 1 ? std::string("the other link was not")
                      : "the other " + std::to_string(left) + " links were not") +
           " (one series gives at most " + std::to_string(most) + ").";
}

// Why pause or resume (`verb`) can't act on download `id` in its state, which the allowed actions refuse it.
std::string cannot(std::string_view verb, std::int64_t id, const RillvaneCore::DownloadState& state) {
    using Case = RillvaneCore::DownloadState::Case;
    const std::string download = "Download " + std::to_string(id);
    const std::string nothing = ": there's nothing to " + std::string(verb) + ".";
    switch (state.which()) {
    case Case::failed:
        return download + " failed" + nothing;
    case Case::verifying:
    case Case::finishing: {
        const std::string doing =
            state.which() == Case::verifying ? " is being checked against its checksum" : " is finishing";
        return download + doing + (verb == "pause" ? ": it can't be paused now." : nothing);
    }
    case Case::queued:
        return download + " is waiting its turn" + nothing;
    default:
        return download + " is " + RillvaneText::Format::stateName(state) + nothing;
    }
}

} // namespace

DownloadCommands::DownloadCommands(DownloadActions& actions) : actions_(actions) {}

CommandCenter::Handlers DownloadCommands::handlers() {
    using Member = Reply (DownloadCommands::*)(const Arguments&);
    const std::map<std::string, Member> words = {
        {"add", &DownloadCommands::add},       {"pause", &DownloadCommands::pause},
        {"resume", &DownloadCommands::resume}, {"remove", &DownloadCommands::remove},
        {"next", &DownloadCommands::next},     {"prioritize", &DownloadCommands::prioritize},
        {"link", &DownloadCommands::link},     {"checksum", &DownloadCommands::checksum},
    };
    CommandCenter::Handlers handlers;
    for (const auto& [word, member] : words) {
        handlers.emplace(word, [this, member](const Arguments& arguments, CommandCenter::Completion completion) {
            // Answered once the saved list holds what the command changed: a kill right after "Added download 3"
            // must not lose download 3.
            actions_.whenSaved([completion = std::move(completion), reply = (this->*member)(arguments)]() mutable {
                completion(std::move(reply));
            });
        });
    }
    handlers.emplace("list",
                     [this](const Arguments&, const CommandCenter::Completion& completion) { completion(list()); });
    return handlers;
}

std::optional<std::int64_t> DownloadCommands::named(const std::string& argument) const {
    const auto id = CommandCenter::number(argument);
    return id && actions_.download(*id) ? id : std::nullopt;
}

std::variant<DownloadCommands::Adding, Reply> DownloadCommands::readAdd(const Arguments& arguments) {
    Adding adding;
    const auto parts = AddGrammar::parts(arguments);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (parts[i] == AddGrammar::Part::folder) {
            adding.destination = System::Url::file(argument, true);
        } else if (parts[i] == AddGrammar::Part::checksum) {
            auto parsed = Checksum::parse(argument);
            if (!parsed) {
                return Reply::refused(std::string(DownloadActions::unknownChecksum));
            }
            adding.expected = std::move(parsed);
        } else if (parts[i] == AddGrammar::Part::source) {
            // Each argument's links are free of repeats; the same link in two arguments is added twice.
            // One link given whole is taken with its spaces; other text's links end at white space.
            Links::Found found;
            if (namesExistingItem(argument)) {
                found = Links::findInFileTelling(System::Url::file(argument));
            } else {
                const std::optional<std::string> whole = Links::wholeLink(argument);
                found = Links::findTelling(whole ? *whole : argument);
            }
            adding.links.insert(adding.links.end(), found.links.begin(), found.links.end());
            adding.cut.insert(adding.cut.end(), found.cut.begin(), found.cut.end());
            adding.repeats += found.repeats;
        }
    }
    if (adding.links.empty()) {
        return Reply::refused(std::string(DownloadActions::noLinks));
    }
    if (adding.expected && adding.links.size() > 1) {
        return Reply::refused(std::string(DownloadActions::checksumForOne));
    }
    if (adding.destination) {
        // Refused now, rather than failed later as short of space: a folder nothing can be saved into has none.
        if (auto why = whyUnwritable(adding.destination->filePath())) {
            return Reply::refused("Rillvane can't save into " + adding.destination->filePath().string() + ": " +
                                  afterColon(*why));
        }
    }
    return adding;
}

Reply DownloadCommands::add(const Arguments& arguments) {
    auto read = readAdd(arguments);
    if (auto* refusal = std::get_if<Reply>(&read)) {
        return std::move(*refusal);
    }
    const Adding& adding = std::get<Adding>(read);
    Reply reply = actions_.add(adding.links, adding.destination, adding.expected);
    if (reply.ok) {
        // What was left out goes beside the answer, so that the added downloads' lines stay the whole answer.
        for (const Links::CutSeries& series : adding.cut) {
            reply.note += (reply.note.empty() ? "" : "\n") + cutNote(series);
        }
        if (adding.repeats > 0) {
            // Said, so that a list of links with repeats doesn't seem to have lost some.
            reply.note += std::string(reply.note.empty() ? "" : "\n") +
                          (adding.repeats == 1
                               ? "1 repeat of a link given before was left out."
                               : std::to_string(adding.repeats) + " repeats of links given before were left out.");
        }
    }
    return reply;
}

Reply DownloadCommands::list() const {
    // The text of the whole array dumped at once, made an entry at a time: a long list is held once, as text. Room
    // for it is taken first, generously: grown by doubling, a long list's text would hold its old and new buffers at
    // once, while room that is never written costs no memory.
    std::size_t count = 0;
    actions_.forEachDownload([&](const RillvaneEngine::Download&, std::optional<std::int64_t>) { ++count; });
    std::string text;
    text.reserve(count * roomPerEntry + answerRoom);
    actions_.forEachDownload([&](const RillvaneEngine::Download& download, std::optional<std::int64_t> place) {
        text += text.empty() ? "[\n  " : ",\n  ";
        appendEntry(text, download, place);
    });
    text += text.empty() ? "[]" : "\n]";
    return Reply::done(std::move(text));
}

void DownloadCommands::appendEntry(std::string& text, const RillvaneEngine::Download& download,
                                   std::optional<std::int64_t> place) {
    const RillvaneCore::DownloadRecord& record = download.record();
    // Written as the dump writes an object at the array's indentation: keys in sorted order, absent ones left out.
    bool first = true;
    const auto key = [&](std::string_view name) {
        text += first ? "{\n    \"" : ",\n    \"";
        first = false;
        text += name;
        text += "\": ";
    };
    const auto number = [&](std::string_view name, std::int64_t value) {
        key(name);
        text += std::to_string(value);
    };
    const auto string = [&](std::string_view name, const std::string& value) {
        key(name);
        appendString(text, value);
    };
    const auto boolean = [&](std::string_view name, bool value) {
        key(name);
        text += value ? "true" : "false";
    };
    number("bytesPerSecond", wholeRate(download.speed()));
    if (record.checksum) {
        string("checksum", std::string(record.checksum->algorithm.rawValue()) + ":" + record.checksum->hex);
        if (record.checksumResult) {
            boolean("checksumMatches", record.checksumResult->isMatch());
        }
    }
    number("connections", download.connections());
    number("downloaded", record.doneBytes());
    if (record.file) {
        string("file", record.file->filePath().string());
    }
    string("folder", record.folder.filePath().string());
    number("id", record.id);
    string("name", record.displayName());
    if (record.opensWebPage.value_or(false)) {
        boolean("opensWebPage", true);
    }
    if (place) {
        number("placeInLine", *place);
    }
    if (record.prioritized.value_or(false)) {
        boolean("prioritized", true);
    }
    if (auto reason = RillvaneText::Format::reason(record.state, download.connections(), download.job().heldBackBy(),
                                                   download.job().retryingIn())) {
        string("reason", *reason);
    }
    if (record.size) {
        number("size", *record.size);
    }
    string("state", RillvaneText::Format::stateName(record.state));
    // Shown without its password; `link` and the saved list keep the link whole.
    string("url", record.url.textWithoutPassword());
    text += "\n  }";
}

Reply DownloadCommands::onOne(const std::string& word, const Arguments& arguments) {
    if (arguments.empty()) {
        return Reply::refused("Say which download: rillvane " + word +
                              (word == "remove" ? " <number>" : " <number|all>"));
    }
    if (arguments.front() == "all" && word != "remove") {
        return onAll(word);
    }
    const std::optional<std::int64_t> id = named(arguments.front());
    if (!id) {
        return CommandCenter::noDownload(arguments.front());
    }
    if (word == "remove") {
        return actions_.remove(*id);
    }
    // Refused by the rule the windows offer their buttons by, rather than done as nothing.
    const RillvaneEngine::DownloadView view = *actions_.download(*id);
    const RillvaneCore::DownloadRecord& record = view.record;
    const RillvaneCore::AllowedActions allowed = RillvaneCore::allowedActions(record);
    if (word == "pause") {
        return allowed.pause ? actions_.pause(*id) : Reply::refused(cannot(word, *id, record.state));
    }
    // One waiting out a back-off while downloading tries again now.
    return allowed.resume || allowed.retry || view.retryIn ? actions_.resume(*id)
                                                           : Reply::refused(cannot(word, *id, record.state));
}

Reply DownloadCommands::onAll(const std::string& word) {
    const bool pausing = word == "pause";
    bool any = false;
    actions_.forEachDownload([&](const RillvaneEngine::Download& download, std::optional<std::int64_t>) {
        const RillvaneCore::AllowedActions allowed = RillvaneCore::allowedActions(download.record());
        any = any || (pausing ? allowed.pause : allowed.resumeWithAll || download.job().retryingIn());
    });
    if (!any) {
        return Reply::done(pausing ? "No download is waiting or downloading: there's nothing to pause."
                                   : "No download is paused, failed or waiting to try again: there's nothing to "
                                     "resume.");
    }
    return pausing ? actions_.pauseAll() : actions_.resumeAll();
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
    if (arguments.empty()) {
        return Reply::refused("Say which download: rillvane next <number>. `rillvane list` shows their numbers.");
    }
    const std::optional<std::int64_t> id = named(arguments.front());
    if (!id) {
        return CommandCenter::noDownload(arguments.front());
    }
    return actions_.next(*id);
}

Reply DownloadCommands::prioritize(const Arguments& arguments) {
    if (arguments.empty()) {
        return Reply::refused("Say which download: rillvane prioritize <number> [off]");
    }
    const std::optional<std::int64_t> id = named(arguments.front());
    if (!id) {
        return CommandCenter::noDownload(arguments.front());
    }
    bool on = true;
    if (arguments.size() > 1) {
        const std::string second = System::Unicode::lower(arguments[1]);
        if (second == "off" || second == "no" || second == "false") {
            on = false;
        } else if (second != "on" && second != "yes" && second != "true") {
            return Reply::refused("\"" + arguments[1] +
                                  "\" is neither on nor off: rillvane prioritize <number>, or add off to stop.");
        }
    }
    return actions_.prioritize(*id, on);
}

Reply DownloadCommands::link(const Arguments& arguments) {
    if (arguments.size() != 2) {
        return Reply::refused("Usage: rillvane link <number> <fresh link>");
    }
    const std::optional<std::int64_t> id = named(arguments[0]);
    if (!id) {
        return CommandCenter::noDownload(arguments[0]);
    }
    // Only the link itself: words after a space would be dropped, and the link they belonged to is another.
    if (std::ranges::any_of(arguments[1], [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); })) {
        return Reply::refused("A fresh link is one link without spaces: write a space in it as %20.");
    }
    return actions_.link(*id, arguments[1]);
}

Reply DownloadCommands::checksum(const Arguments& arguments) {
    if (arguments.empty()) {
        return Reply::refused("Usage: rillvane checksum <number> <SHA-256, SHA-1 or MD5>, or none to take it away");
    }
    const std::optional<std::int64_t> id = named(arguments.front());
    if (!id) {
        return CommandCenter::noDownload(arguments.front());
    }
    // Taking the checksum away is asked for in so many words, never by leaving the digest out.
    if (arguments.size() == 1) {
        return Reply::refused("Give the checksum, or none to take it away: rillvane checksum " + arguments.front() +
                              " <SHA-256, SHA-1 or MD5|none>");
    }
    if (arguments.size() == 2 && arguments[1] == "none") {
        return actions_.checksum(*id, std::optional<Checksum>());
    }
    // Joined, so that a pasted line of a digest tool's output works.
    std::string text;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        text += (i > 1 ? " " : "") + arguments[i];
    }
    return actions_.checksum(*id, std::string_view(text));
}

} // namespace RillvaneShell
