#pragma once

#include "RillvaneShell/CommandTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RillvaneShell {

// The application's half of the command-line tool: carries out one command word with its arguments inside the
// running application and answers with exactly one reply. Each word's work is a handler given at construction (the
// download commands, the application commands); the center dispatches, and gives the word lists and checks of
// `commandTable` that the tool consults before it sends anything. Runs on the main thread only; keeps nothing between
// commands.
class CommandCenter {
public:
    // The answer to one command. The tool prints `text` on standard output when `ok`, else on standard error. A
    // command carried out may add a `note` for standard error (what it left out), which leaves the status 0.
    struct Reply {
        bool ok = false;
        std::string text;
        std::string note;

        static Reply done(std::string text = {}) { return {true, std::move(text), {}}; }
        static Reply refused(std::string text) { return {false, std::move(text), {}}; }

        friend bool operator==(const Reply&, const Reply&) = default;
    };

    using Arguments = std::vector<std::string>;
    // Takes the one reply of a command; may be called later and from any thread.
    using Completion = std::function<void(Reply)>;
    // Carries out one command word, given the arguments after the word, and calls the completion exactly once.
    using Handler = std::function<void(const Arguments& arguments, Completion completion)>;
    using Handlers = std::map<std::string, Handler, std::less<>>;
    // What the control server hands each request to: the whole list, the word first.
    using Runner = std::function<void(Arguments arguments, Completion completion)>;

    // Every command word, in the order the help lists them, and the words for which the tool starts the
    // application when it is not running: both read from `commandTable`.
    static constexpr auto commands = [] {
        std::array<std::string_view, commandTable.size()> words{};
        std::ranges::transform(commandTable, words.begin(), &Command::word);
        return words;
    }();
    static constexpr auto launching = [] {
        std::array<std::string_view, std::ranges::count_if(commandTable, &Command::launches)> words{};
        auto next = words.begin();
        for (const Command& command : commandTable) {
            if (command.launches) {
                *next++ = command.word;
            }
        }
        return words;
    }();

    static bool isCommand(std::string_view word);
    static bool launches(std::string_view word);

    // Throws std::invalid_argument for a handler under a word that is no command word.
    explicit CommandCenter(Handlers handlers);

    // The command words `handlers` gives no handler for, in the table's order.
    static std::vector<std::string_view> unhandled(const Handlers& handlers);

    // Carries out the command `arguments` names (its first element is the word, in any letter case) and calls the
    // completion exactly once: at once for most words, later for those whose handler waits for something.
    void run(Arguments arguments, Completion completion) const;

    // ---- Conventions the commands share ----

    // A download number: ASCII digits with at most one leading "+" or "-", within 64 bits ("007" and "+7" are 7).
    static std::optional<std::int64_t> number(std::string_view argument);
    // The refusal of a download number that names no download, repeating the argument as given; `noNumber` for an
    // empty one.
    static constexpr std::string_view noNumber = "Give a download's number: `rillvane list` shows them.";
    static Reply noDownload(std::string_view argument);
    // "Unknown command '<word>'. Try: rillvane help".
    static std::string unknownCommand(std::string_view word);
    // How a word is written with its arguments, as the usage text shows it ("prioritize <number> [off]").
    static std::string_view usage(std::string_view word);
    // The refusal of arguments that don't have the shape the table gives `word` (lower case): more than it takes, a
    // NUL byte, a download number that can't name one, an empty, relative or option-like path, a pane there isn't,
    // add's options unknown, without their values or with a checksum Rillvane doesn't know. Absent when they fit.
    // The tool makes the same check before it asks or starts the application.
    static std::optional<Reply> misfit(std::string_view word, const Arguments& arguments);

private:
    Handlers handlers_;
};

} // namespace RillvaneShell
