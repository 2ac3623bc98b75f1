#include "RillvaneShell/CommandCenter.h"

#include "RillvaneCore/Checksum.h"
#include "RillvaneShell/AddGrammar.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/SettingsPane.h"
#include "System/Numbers.h"
#include "System/Unicode.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace RillvaneShell {
namespace {

// The first few of the words past those a command reads, as typed: enough to find them, never a sentence as long
// as the command.
std::string extraWords(const CommandCenter::Arguments& arguments, std::size_t from) {
    constexpr std::size_t shown = 80;
    std::string extra;
    for (std::size_t i = from; i < arguments.size() && extra.size() <= shown; ++i) {
        extra += (extra.empty() ? "" : " ") + arguments[i];
    }
    if (extra.size() > shown) {
        std::size_t cut = shown;
        while (cut > 0 && (static_cast<unsigned char>(extra[cut]) & 0xC0) == 0x80) {
            --cut; // not inside a character's bytes
        }
        extra = extra.substr(0, cut) + "\u2026";
    }
    return extra;
}

bool relative(const std::string& path) {
    return !path.starts_with('/');
}

std::string notAbsolute(std::string_view what, const std::string& path) {
    return "Give the " + std::string(what) + " as an absolute path, not \"" + path + "\".";
}

std::string usageLine(const Command& command) {
    return "rillvane " + std::string(command.usage);
}

// Why a path argument of `command` can't be used as one: empty, an option the word doesn't have, or relative (the
// application's working folder is no folder of the user's: the tool sends paths absolute).
std::optional<std::string> misplacedPath(const Command& command, std::string_view what, const std::string& path) {
    if (path.empty()) {
        return "Give a " + std::string(what) + ": " + usageLine(command);
    }
    if (path.starts_with('-') && !(path == "-" && command.first == Command::First::output)) {
        return "There's no option " + path + " for " + std::string(command.word) + " (give a " + std::string(what) +
               " whose name begins with \"-\" as ./" + path + "): " + usageLine(command);
    }
    if (relative(path) && path != "-") {
        return notAbsolute(what, path);
    }
    return std::nullopt;
}

// Why add's arguments don't read: an option it doesn't have or without its value, a checksum Rillvane doesn't
// know, a folder that is no path.
std::optional<std::string> misreadSources(const Command& command, const CommandCenter::Arguments& given) {
    const CommandCenter::Arguments arguments = AddGrammar::spread(given);
    if (auto why = AddGrammar::misuse(arguments)) {
        return why;
    }
    const auto parts = AddGrammar::parts(arguments);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (parts[i] == AddGrammar::Part::folder) {
            if (auto why = misplacedPath(command, "folder", arguments[i])) {
                return why;
            }
        } else if (parts[i] == AddGrammar::Part::checksum && !RillvaneCore::Checksum::parse(arguments[i])) {
            return std::string(DownloadActions::unknownChecksum);
        }
    }
    return std::nullopt;
}

// Why the arguments don't have the shape `command` takes; absent when they do.
std::optional<CommandCenter::Reply> misshapen(const Command& command, const CommandCenter::Arguments& arguments) {
    using Reply = CommandCenter::Reply;
    const auto refused = [](std::optional<std::string> why) {
        return why ? std::optional<Reply>(Reply::refused(std::move(*why))) : std::nullopt;
    };
    if (command.first == Command::First::sources) {
        return refused(misreadSources(command, arguments));
    }
    if (arguments.empty()) {
        return std::nullopt;
    }
    const std::string& first = arguments.front();
    switch (command.first) {
    case Command::First::numberOrAll:
    case Command::First::number:
        if (command.first == Command::First::numberOrAll && System::Unicode::lower(first) == "all") {
            break;
        }
        // No download has a number below 1: refused here, by the tool before it starts or asks the application.
        if (const auto id = CommandCenter::number(first); !id || *id < 1) {
            return CommandCenter::noDownload(first);
        }
        break;
    case Command::First::file:
    case Command::First::output:
        return refused(misplacedPath(command, "file", first));
    case Command::First::folder:
        return refused(misplacedPath(command, "folder", first));
    case Command::First::pane:
        if (!paneNamed(System::Unicode::lower(first))) {
            return Reply::refused("There's no settings pane \"" + first +
                                  "\": give general, files, rules, connections or about.");
        }
        break;
    case Command::First::any:
    case Command::First::sources:
        break;
    }
    return std::nullopt;
}

} // namespace

bool CommandCenter::isCommand(std::string_view word) {
    return commandNamed(word) != nullptr;
}

bool CommandCenter::launches(std::string_view word) {
    const Command* command = commandNamed(word);
    return command != nullptr && command->launches;
}

CommandCenter::CommandCenter(Handlers handlers) : handlers_(std::move(handlers)) {
    for (const auto& [word, handler] : handlers_) {
        if (!isCommand(word) || !handler) {
            throw std::invalid_argument("no command word: " + word);
        }
    }
}

std::vector<std::string_view> CommandCenter::unhandled(const Handlers& handlers) {
    std::vector<std::string_view> words;
    for (const Command& command : commandTable) {
        if (!handlers.contains(command.word)) {
            words.push_back(command.word);
        }
    }
    return words;
}

void CommandCenter::run(Arguments arguments, Completion completion) const {
    if (arguments.empty()) {
        completion(Reply::refused("No command."));
        return;
    }
    const std::string word = System::Unicode::lower(arguments.front());
    arguments.erase(arguments.begin());
    // A word this application has no handler for is as unknown to it as any other text.
    const auto handler = handlers_.find(word);
    if (handler == handlers_.end()) {
        completion(Reply::refused(unknownCommand(word)));
        return;
    }
    if (auto refusal = misfit(word, arguments)) {
        completion(std::move(*refusal));
        return;
    }
    handler->second(arguments, std::move(completion));
}

std::optional<std::int64_t> CommandCenter::number(std::string_view argument) {
    return System::Numbers::parseInt64(argument);
}

CommandCenter::Reply CommandCenter::noDownload(std::string_view argument) {
    // An empty argument (`rillvane pause ''`) names nothing to repeat.
    if (std::ranges::all_of(argument, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); })) {
        return Reply::refused(std::string(noNumber));
    }
    return Reply::refused("No download " + std::string(argument) + ". `rillvane list` shows their numbers.");
}

std::string CommandCenter::unknownCommand(std::string_view word) {
    return "Unknown command '" + std::string(word) + "'. Try: rillvane help";
}

std::string_view CommandCenter::usage(std::string_view word) {
    const Command* command = commandNamed(word);
    return command == nullptr ? std::string_view() : command->usage;
}

std::optional<CommandCenter::Reply> CommandCenter::misfit(std::string_view word, const Arguments& arguments) {
    const Command* command = commandNamed(word);
    if (command == nullptr) {
        return std::nullopt;
    }
    if (command->most && arguments.size() > *command->most) {
        return Reply::refused("Too many words for rillvane " + std::string(word) + ": \"" +
                              extraWords(arguments, *command->most) + "\" isn't part of it. Usage: rillvane " +
                              std::string(command->usage));
    }
    // The system would end a path at the NUL, after its ".." had been taken against the rest.
    if (std::ranges::any_of(arguments,
                            [](const std::string& argument) { return argument.find('\0') != std::string::npos; })) {
        return Reply::refused("A command can't hold a NUL byte: Rillvane takes no word or path with one.");
    }
    return misshapen(*command, arguments);
}

} // namespace RillvaneShell
