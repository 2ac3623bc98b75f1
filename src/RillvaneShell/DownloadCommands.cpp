#include "RillvaneShell/DownloadCommands.h"

#include "RillvaneCore/AllowedActions.h"
#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/NumberedRange.h"
#include "RillvaneShell/AddGrammar.h"
#include "RillvaneShell/DownloadListJson.h"
#include "RillvaneShell/Links.h"
#include "RillvaneShell/Reason.h"
#include "RillvaneShell/WritableFolder.h"
#include "RillvaneText/Format.h"
#include "System/Unicode.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <limits>
#include <map>

namespace RillvaneShell {
namespace {

using RillvaneCore::Checksum;
using Reply = CommandCenter::Reply;

// "Say which download: rillvane <the word's usage>".
std::string sayWhich(std::string_view word) {
    return "Say which download: rillvane " + std::string(CommandCenter::usage(word));
}

// A file or folder named by an absolute path that exists.
bool namesExistingItem(const std::string& argument) {
    std::error_code error;
    return argument.starts_with('/') && std::filesystem::exists(argument, error);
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

std::variant<DownloadCommands::Adding, Reply> DownloadCommands::readAdd(const Arguments& given) {
    Adding adding;
    const Arguments arguments = AddGrammar::spread(given);
    if (auto why = AddGrammar::misuse(arguments)) {
        return Reply::refused(std::move(*why));
    }
    const auto parts = AddGrammar::parts(arguments);
    // A source that names no file and holds no link: said when nothing else gave one.
    std::optional<std::string> noFile;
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
            // A short printable word without a scheme's colon or a space reads as a file's name; one with bytes
            // the request couldn't carry (replaced on the way) is no name to repeat.
            const bool fileName =
                !argument.empty() && argument.size() <= PATH_MAX && System::Unicode::isValidUtf8(argument) &&
                argument.find("\uFFFD") == std::string::npos && std::ranges::none_of(argument, [](char c) {
                    const auto byte = static_cast<unsigned char>(c);
                    return c == ':' || c == ' ' || byte < 0x20 || byte == 0x7F;
                });
            if (found.links.empty() && !noFile && fileName && !namesExistingItem(argument)) {
                noFile = argument;
            }
            adding.links.insert(adding.links.end(), found.links.begin(), found.links.end());
            adding.cut.insert(adding.cut.end(), found.cut.begin(), found.cut.end());
            adding.repeats += found.repeats;
        }
    }
    if (adding.links.empty() && noFile) {
        return Reply::refused("There's no file \"" + *noFile + "\", and it holds no http or https link: rillvane " +
                              std::string(CommandCenter::usage("add")));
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
    return Reply::done(DownloadListJson::text(actions_));
}

Reply DownloadCommands::onNamed(std::string_view word, const Arguments& arguments,
                                const std::function<Reply(std::int64_t id)>& act) const {
    if (arguments.empty()) {
        return Reply::refused(sayWhich(word));
    }
    const std::optional<std::int64_t> id = named(arguments.front());
    if (!id) {
        return CommandCenter::noDownload(arguments.front());
    }
    return act(*id);
}

Reply DownloadCommands::onOne(const std::string& word, const Arguments& arguments) {
    if (!arguments.empty() && word != "remove" && System::Unicode::lower(arguments.front()) == "all") {
        return onAll(word);
    }
    return onNamed(word, arguments, [&](std::int64_t id) {
        if (word == "remove") {
            return actions_.remove(id);
        }
        // Refused by the rule the windows offer their buttons by, rather than done as nothing.
        const RillvaneEngine::DownloadView view = *actions_.download(id);
        const RillvaneCore::DownloadRecord& record = view.record;
        const RillvaneCore::AllowedActions allowed = RillvaneCore::allowedActions(record);
        if (word == "pause") {
            return allowed.pause ? actions_.pause(id) : Reply::refused(cannot(word, id, record.state));
        }
        // One waiting out a back-off while downloading tries again now.
        return allowed.resume || allowed.retry || view.retryIn ? actions_.resume(id)
                                                               : Reply::refused(cannot(word, id, record.state));
    });
}

Reply DownloadCommands::onAll(const std::string& word) {
    const bool pausing = word == "pause";
    bool any = false;
    actions_.forEachDownload([&](const RillvaneEngine::DownloadView& download) {
        const RillvaneCore::AllowedActions allowed = RillvaneCore::allowedActions(download.record);
        any = any || (pausing ? allowed.pause : allowed.resumeWithAll || download.retryIn);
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
    return onNamed("next", arguments, [&](std::int64_t id) { return actions_.next(id); });
}

Reply DownloadCommands::prioritize(const Arguments& arguments) {
    return onNamed("prioritize", arguments, [&](std::int64_t id) {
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
        return actions_.prioritize(id, on);
    });
}

Reply DownloadCommands::link(const Arguments& arguments) {
    if (arguments.size() != 2) {
        return Reply::refused("Usage: rillvane " + std::string(CommandCenter::usage("link")));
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
    return onNamed("checksum", arguments, [&](std::int64_t id) {
        // Taking the checksum away is asked for in so many words, never by leaving the digest out.
        if (arguments.size() == 1) {
            return Reply::refused("Give the checksum, or none to take it away: rillvane " +
                                  std::string(CommandCenter::usage("checksum")));
        }
        if (arguments.size() == 2 && arguments[1] == "none") {
            return actions_.checksum(id, std::optional<Checksum>());
        }
        // Joined, so that a pasted line of a digest tool's output works.
        std::string text;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            text += (i > 1 ? " " : "") + arguments[i];
        }
        return actions_.checksum(id, std::string_view(text));
    });
}

} // namespace RillvaneShell
