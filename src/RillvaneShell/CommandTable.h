#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace RillvaneShell {

// One command word and all that is known of it before its handler runs. The command center's word lists and
// checks, the tool's paths, launches and checks, and the help are all read from `commandTable`, so a word is
// written down once; its handler is given under the word by the commands class that carries it out.
struct Command {
    // What a command's arguments are, where the checks or the tool treat them apart: the shape of the first, or of
    // all of them for add's sources.
    enum class First {
        any,         // read by the handler alone
        number,      // a download's number, refused with the shared sentence when it can't name one
        numberOrAll, // the same, or "all" in any letter case
        file,        // a path, sent absolute
        output,      // the same, where the word writes; "-" alone is standard output
        folder,      // a path, sent absolute
        pane,        // a settings pane's name
        sources,     // links, text files and options, as `AddGrammar` reads them; sent in several requests if long
    };
    // The part of the help that lists it.
    enum class Part { downloads, windows, help };

    std::string_view word{};
    // How the help, the refusals and the handlers write it with its arguments: its one usage.
    std::string_view usage{};
    // The most arguments it reads (none past them is ever ignored); absent when it reads all it is given.
    std::optional<std::size_t> most = std::nullopt;
    First first = First::any;
    // Its arguments may hold links, which travel as text: bytes that are not UTF-8 go as their escapes.
    bool carriesLinks = false;
    // The tool starts the application for it when none runs.
    bool launches = false;
    Part part = Part::help;
    // What the help says of it (lines split by '\n').
    std::string_view help{};
};

// Every command word, in the order the help lists them. add and checksum read all they are given (add has its own
// grammar, `AddGrammar`; checksum joins a pasted digest line). "help" and "version" are the tool's own: no entry.
inline constexpr std::array<Command, 22> commandTable{{
    {.word = "add",
     .usage = "add <link|file>\u2026 [--to <folder>] [--checksum <hash>]",
     .first = Command::First::sources,
     .carriesLinks = true,
     .launches = true,
     .part = Command::Part::downloads,
     .help = "Download links, or the links in a text file, to the folder in Settings\n"
             "(or a rule's) or <folder>, checking one against a SHA-256, SHA-1 or MD5.\n"
             "A numbered range, like \"https://example.com/part[01-20].zip\", gives a\n"
             "link for each number"},
    {.word = "list",
     .usage = "list",
     .most = 0,
     .part = Command::Part::downloads,
     .help = "Print every download as JSON, with its number"},
    {.word = "pause",
     .usage = "pause <number|all>",
     .most = 1,
     .first = Command::First::numberOrAll,
     .part = Command::Part::downloads,
     .help = "Pause a download, or all of them"},
    {.word = "resume",
     .usage = "resume <number|all>",
     .most = 1,
     .first = Command::First::numberOrAll,
     .part = Command::Part::downloads,
     .help = "Resume (or try again) a download, or all of them"},
    {.word = "remove",
     .usage = "remove <number>",
     .most = 1,
     .first = Command::First::number,
     .part = Command::Part::downloads,
     .help = "Take a download off the list (a finished file stays where it is)"},
    {.word = "next",
     .usage = "next <number>",
     .most = 1,
     .first = Command::First::number,
     .part = Command::Part::downloads,
     .help = "Put a waiting or paused download next in line"},
    {.word = "prioritize",
     .usage = "prioritize <number> [off]",
     .most = 2,
     .first = Command::First::number,
     .part = Command::Part::downloads,
     .help = "Start a download now, past the queue, and give it most of the speed"},
    {.word = "link",
     .usage = "link <number> <fresh link>",
     .most = 2,
     .first = Command::First::number,
     .carriesLinks = true,
     .part = Command::Part::downloads,
     .help = "Give a download a fresh link after the old one expired"},
    {.word = "checksum",
     .usage = "checksum <number> <hash|none>",
     .first = Command::First::number,
     .part = Command::Part::downloads,
     .help = "Check a download against a checksum (now, if it's finished)"},
    {.word = "limit",
     .usage = "limit [MB/s|off]",
     .most = 1,
     .part = Command::Part::downloads,
     .help = "Limit the speed of all downloads together, or lift the limit"},
    {.word = "show",
     .usage = "show [number]",
     .most = 1,
     .first = Command::First::number,
     .launches = true,
     .part = Command::Part::windows,
     .help = "Open the Downloads window, with that download's details"},
    {.word = "settings",
     .usage = "settings [general|files|rules|connections|about]",
     .most = 1,
     .first = Command::First::pane,
     .launches = true,
     .part = Command::Part::windows,
     .help = "Open Settings, at a pane: general, files, rules, connections or about"},
    {.word = "welcome",
     .usage = "welcome",
     .most = 0,
     .launches = true,
     .part = Command::Part::windows,
     .help = "Open the Welcome window"},
    {.word = "whats-new",
     .usage = "whats-new",
     .most = 0,
     .launches = true,
     .part = Command::Part::windows,
     .help = "Show what's new in this version"},
    {.word = "crash-note",
     .usage = "crash-note",
     .most = 0,
     .part = Command::Part::windows,
     .help = "Show the note about the last crash or hang, with its report"},
    {.word = "log",
     .usage = "log",
     .most = 0,
     .part = Command::Part::help,
     .help = "Print the last 10 minutes of Rillvane's log"},
    {.word = "diagnostics",
     .usage = "diagnostics",
     .most = 0,
     .part = Command::Part::help,
     .help = "Print a report for a bug report (no links or file names)"},
    {.word = "state",
     .usage = "state",
     .most = 0,
     .part = Command::Part::help,
     .help = "Print what's on screen, the menu's items and notifications sent, as JSON"},
    {.word = "snapshot",
     .usage = "snapshot [folder] [prefix]",
     .most = 2,
     .first = Command::First::folder,
     .part = Command::Part::help,
     .help = "Draw Rillvane's windows and tray icon to PNGs"},
    {.word = "update", .usage = "update", .most = 0, .part = Command::Part::help, .help = "Check for updates"},
    {.word = "export",
     .usage = "export [file|-]",
     .most = 1,
     .first = Command::First::output,
     .part = Command::Part::help,
     .help = "Save the settings to a file, or print them (with - too)"},
    {.word = "import",
     .usage = "import <file>",
     .most = 1,
     .first = Command::First::file,
     .part = Command::Part::help,
     .help = "Replace the settings with the ones in a file"},
}};

// The entry of `word` (lower case); null for a word that is no command.
constexpr const Command* commandNamed(std::string_view word) {
    for (const Command& command : commandTable) {
        if (command.word == word) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace RillvaneShell
