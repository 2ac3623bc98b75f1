#include "RillvaneShell/CommandCenter.h"

#include "RillvaneShell/SettingsPane.h"
#include "System/Numbers.h"
#include "System/Unicode.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

namespace Rillvane {
namespace {

// Each word with how it is written and the most arguments it reads; none past them is ever ignored. add and
// checksum read all they are given (checksum joins a pasted digest line).
struct Shape {
    std::string_view word;
    std::string_view usage;
    std::optional<std::size_t> most;
};

constexpr std::array<Shape, CommandCenter::commands.size()> shapes{{
    {"add", "add <link|file>\u2026 [--to <folder>] [--checksum <hash>]", std::nullopt},
    {"list", "list", 0},
    {"pause", "pause <number|all>", 1},
    {"resume", "resume <number|all>", 1},
    {"remove", "remove <number>", 1},
    {"next", "next <number>", 1},
    {"prioritize", "prioritize <number> [off]", 2},
    {"link", "link <number> <fresh link>", 2},
    {"checksum", "checksum <number> <hash|none>", std::nullopt},
    {"show", "show [number]", 1},
    {"settings", "settings [general|files|rules|connections|about]", 1},
    {"welcome", "welcome", 0},
    {"whats-new", "whats-new", 0},
    {"crash-note", "crash-note", 0},
    {"update", "update", 0},
    {"log", "log", 0},
    {"diagnostics", "diagnostics", 0},
    {"export", "export [file]", 1},
    {"import", "import <file>", 1},
    {"state", "state", 0},
    {"snapshot", "snapshot [folder] [prefix]", 2},
    {"limit", "limit [MB/s|off]", 1},
}};

const Shape* shapeOf(std::string_view word) {
    const auto found = std::ranges::find(shapes, word, &Shape::word);
    return found == shapes.end() ? nullptr : &*found;
}

} // namespace

bool CommandCenter::isCommand(std::string_view word) {
    return std::find(commands.begin(), commands.end(), word) != commands.end();
}

bool CommandCenter::launches(std::string_view word) {
    return std::find(launching.begin(), launching.end(), word) != launching.end();
}

CommandCenter::CommandCenter(Handlers handlers) : handlers_(std::move(handlers)) {
    for (const auto& [word, handler] : handlers_) {
        if (!isCommand(word) || !handler) {
            throw std::invalid_argument("no command word: " + word);
        }
    }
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
    const Shape* shape = shapeOf(word);
    return shape == nullptr ? std::string_view() : shape->usage;
}

std::optional<CommandCenter::Reply> CommandCenter::misfit(std::string_view word, const Arguments& arguments) {
    const Shape* shape = shapeOf(word);
    if (shape == nullptr) {
        return std::nullopt;
    }
    if (shape->most && arguments.size() > *shape->most) {
        // The first few of them, as typed: enough to find them, never a sentence as long as the command.
        constexpr std::size_t shown = 80;
        std::string extra;
        for (std::size_t i = *shape->most; i < arguments.size() && extra.size() <= shown; ++i) {
            extra += (extra.empty() ? "" : " ") + arguments[i];
        }
        if (extra.size() > shown) {
            std::size_t cut = shown;
            while (cut > 0 && (static_cast<unsigned char>(extra[cut]) & 0xC0) == 0x80) {
                --cut; // not inside a character's bytes
            }
            extra = extra.substr(0, cut) + "\u2026";
        }
        return Reply::refused("Too many words for rillvane " + std::string(word) + ": \"" + extra +
                              "\" isn't part of it. Usage: rillvane " + std::string(shape->usage));
    }
    // The system would end a path at the NUL, after its ".." had been taken against the rest.
    if (std::ranges::any_of(arguments,
                            [](const std::string& argument) { return argument.find('\0') != std::string::npos; })) {
        return Reply::refused("A command can't hold a NUL byte: Rillvane takes no word or path with one.");
    }
    // The application's working folder is no folder of the user's: the tool sends paths absolute.
    auto relative = [](const std::string& path) { return !path.starts_with('/'); };
    if ((word == "export" || word == "import") && !arguments.empty() && relative(arguments.front())) {
        return Reply::refused("Give the file as an absolute path, not \"" + arguments.front() + "\".");
    }
    if (word == "snapshot" && !arguments.empty() && relative(arguments.front())) {
        return Reply::refused("Give the folder as an absolute path, not \"" + arguments.front() + "\".");
    }
    if (word == "add") {
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == "--to" && relative(arguments[i + 1])) {
                return Reply::refused("Give the folder as an absolute path, not \"" + arguments[i + 1] + "\".");
            }
        }
    }
    if (word == "settings" && !arguments.empty() && !paneNamed(System::Unicode::lower(arguments.front()))) {
        return Reply::refused("There's no settings pane \"" + arguments.front() +
                              "\": give general, files, rules, connections or about.");
    }
    return std::nullopt;
}

} // namespace Rillvane
