/*
 * Sends argument lists through a CommandCenter and compares the exact replies, so the wording of
 * the expected refusals is held fixed too. The dispatch cases build a center on a Recorded, which
 * logs the calls that reach a handler, and send words through run(), which gathers the replies;
 * the two logs together show whether a refusal kept the handler from running. Other tests call the
 * static checks directly, with no center involved. One test keeps a completion and calls it after
 * run has returned, since a reply need not come at once.
 */
#include "RillvaneShell/CommandCenter.h"

#include "ReplyPrinter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using RillvaneShell::CommandCenter;
using Reply = CommandCenter::Reply;
using Arguments = CommandCenter::Arguments;

namespace {

// A center whose handlers for pause and welcome record what they were given.
struct Recorded {
    std::vector<std::pair<std::string, Arguments>> calls;

    // The handlers capture this, so the Recorded must outlive the center and stay where it is. The
    // word is copied into each handler because the recorder call that received it has ended before
    // the handler runs.
    CommandCenter center() {
        auto recorder = [this](std::string word) {
            return [this, word](const Arguments& arguments, CommandCenter::Completion completion) {
                calls.emplace_back(word, arguments);
                completion(Reply::done(word));
            };
        };
        return CommandCenter({{"pause", recorder("pause")}, {"welcome", recorder("welcome")}});
    }
};

// Only replies given before the center's run returns are seen here. The callback refers to the
// local vector, so a handler that kept its completion and called it later would write to a vector
// that is gone.
std::vector<Reply> run(const CommandCenter& center, Arguments arguments) {
    std::vector<Reply> replies;
    center.run(std::move(arguments), [&](Reply reply) { replies.push_back(std::move(reply)); });
    return replies;
}

} // namespace

TEST(CommandCenterTest, DispatchesTheWordInLowerCase) {
    struct Case {
        Arguments arguments;
        // Without a value, no handler may be reached. With one, exactly one call is expected, and
        // its arguments leave out the command word: {"PAUSE", "3"} gives "pause" with {"3"}.
        std::optional<std::pair<std::string, Arguments>> call;
        Reply reply;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, Reply::refused("No command.")},
        {{"PAUSE", "3"}, std::pair<std::string, Arguments>{"pause", {"3"}}, Reply::done("pause")},
        {{"pause"}, std::pair<std::string, Arguments>{"pause", {}}, Reply::done("pause")},
        // Words past those a command takes are refused before its handler runs, never ignored.
        {{"Welcome", "extra", "more"},
         std::nullopt,
         Reply::refused(
             "Too many words for rillvane welcome: \"extra more\" isn't part of it. Usage: rillvane welcome")},
        {{"pause", "3", "4"},
         std::nullopt,
         Reply::refused(
             "Too many words for rillvane pause: \"4\" isn't part of it. Usage: rillvane pause <number|all>")},
        {{"help"}, std::nullopt, Reply::refused("Unknown command 'help'. Try: rillvane help")},
        {{"Frobnicate", "1"}, std::nullopt, Reply::refused("Unknown command 'frobnicate'. Try: rillvane help")},
        {{""}, std::nullopt, Reply::refused("Unknown command ''. Try: rillvane help")},
        // A command word this center has no handler for.
        {{"list"}, std::nullopt, Reply::refused("Unknown command 'list'. Try: rillvane help")},
    };
    for (const auto& c : cases) {
        Recorded recorded;
        const CommandCenter center = recorded.center();
        // Comparing with a vector of one reply checks the count as well as the text: a missing
        // reply and a second reply both fail.
        EXPECT_EQ(run(center, c.arguments), std::vector<Reply>{c.reply}) << testing::PrintToString(c.arguments);
        if (c.call) {
            EXPECT_EQ(recorded.calls, std::vector{*c.call});
        } else {
            EXPECT_TRUE(recorded.calls.empty());
        }
    }
}

// Every word has its usage, and no word takes more than it reads: the few that read any number take any number.
TEST(CommandCenterTest, RefusesWordsACommandDoesNotTake) {
    for (std::string_view word : CommandCenter::commands) {
        EXPECT_FALSE(CommandCenter::usage(word).empty()) << word;
        // The usage starts with the bare word; the refusals below show it with the program's name
        // in front, as in "Usage: rillvane list".
        EXPECT_TRUE(CommandCenter::usage(word).starts_with(word)) << word;
    }
    struct Case {
        std::string word;
        Arguments arguments;
        // No value means the arguments fit. They exclude the command word, which misfit takes
        // separately, unlike the list given to run.
        std::optional<Reply> refusal;
    };
    const std::string nul = "A command can't hold a NUL byte: Rillvane takes no word or path with one.";
    // The strings with a NUL are built with their length, 2 and 17, because a plain literal would
    // end at the NUL and the case would test nothing. The list case has 1,000 extra words of 100
    // letters, and the refusal quotes only the first 80 characters and an ellipsis. A good --to
    // doesn't excuse a later one: "/tmp/a" passes, then "b" is refused. A leading ~ isn't
    // expanded, so it doesn't count as absolute.
    const std::vector<Case> cases = {
        {"add", Arguments(500, "https://a.com/x"), std::nullopt},
        {"checksum", {"1", "d41d8cd98f00b204e9800998ecf8427e", "-", "file"}, std::nullopt},
        {"snapshot", {"/tmp/shots", "prefix"}, std::nullopt},
        {"snapshot",
         {"/tmp/shots", "prefix", "more"},
         Reply::refused("Too many words for rillvane snapshot: \"more\" isn't part of it. Usage: rillvane snapshot "
                        "[folder] [prefix]")},
        {"list", Arguments(1000, std::string(100, 'w')),
         Reply::refused("Too many words for rillvane list: \"" + std::string(80, 'w') +
                        "\u2026\" isn't part of it. Usage: rillvane list")},
        {"settings", {"Rules"}, std::nullopt},
        {"settings",
         {"colours"},
         Reply::refused("There's no settings pane \"colours\": give general, files, rules, connections or about.")},
        {"pause", {std::string("1\0", 2)}, Reply::refused(nul)},
        {"add", {"https://a.com/x", "--to", std::string("/tmp/a\0/../../etc", 17)}, Reply::refused(nul)},
        {"add",
         {"https://a.com/x", "--to", "later"},
         Reply::refused("Give the folder as an absolute path, not \"later\".")},
        {"add",
         {"https://a.com/x", "--to", "/tmp/a", "--to", "b"},
         Reply::refused("Give the folder as an absolute path, not \"b\".")},
        {"add",
         {"https://a.com/x", "--to"},
         Reply::refused("--to needs a folder after it: rillvane add <link|file>\u2026 [--to <folder>] [--checksum "
                        "<hash>]")}, // never read as text, nor the default folder taken for it
        {"import", {"~/settings.json"}, Reply::refused("Give the file as an absolute path, not \"~/settings.json\".")},
        {"export", {"settings.json"}, Reply::refused("Give the file as an absolute path, not \"settings.json\".")},
        {"export", {}, std::nullopt},
        {"snapshot", {"shots"}, Reply::refused("Give the folder as an absolute path, not \"shots\".")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandCenter::misfit(c.word, c.arguments), c.refusal) << c.word;
    }
}

TEST(CommandCenterTest, LetsAHandlerAnswerLater) {
    CommandCenter::Completion kept;
    const CommandCenter center(
        {{"log", [&](const Arguments&, CommandCenter::Completion completion) { kept = std::move(completion); }}});
    std::vector<Reply> replies;
    center.run({"log"}, [&](Reply reply) { replies.push_back(reply); });
    // A handler that returns without completing must not be answered for: the caller hears nothing
    // until the kept completion is called.
    EXPECT_TRUE(replies.empty());
    kept(Reply::done("later"));
    EXPECT_EQ(replies, std::vector<Reply>{Reply::done("later")});
}

TEST(CommandCenterTest, TakesHandlersOnlyForCommandWords) {
    auto nothing = [](const Arguments&, CommandCenter::Completion completion) { completion(Reply::done()); };
    EXPECT_THROW(CommandCenter({{"frobnicate", nothing}}), std::invalid_argument);
    // Dispatch lowers the typed word before looking it up, so a handler stored under "List" could
    // never be found. The constructor throws instead of holding it.
    EXPECT_THROW(CommandCenter({{"List", nothing}}), std::invalid_argument);
    EXPECT_THROW(CommandCenter({{"list", nullptr}}), std::invalid_argument);
    EXPECT_NO_THROW(CommandCenter({{"list", nothing}}));
}

TEST(CommandCenterTest, KeepsItsWordLists) {
    EXPECT_EQ(CommandCenter::commands.size(), 22u);
    // A set drops duplicates, so a word listed twice would pass the size check above and fail
    // here.
    EXPECT_EQ(std::set<std::string_view>(CommandCenter::commands.begin(), CommandCenter::commands.end()).size(), 22u);
    for (std::string_view word : CommandCenter::launching) {
        EXPECT_TRUE(CommandCenter::isCommand(word)) << word;
        EXPECT_TRUE(CommandCenter::launches(word)) << word;
    }
    for (std::string_view word : {"list", "pause", "log", "help", "ADD"}) {
        EXPECT_FALSE(CommandCenter::launches(word)) << word;
    }
    EXPECT_FALSE(CommandCenter::isCommand("help"));
    // isCommand compares the word as it stands. Text as typed has to be lowered first, as run
    // does.
    EXPECT_FALSE(CommandCenter::isCommand("Add"));
}

TEST(CommandCenterTest, ReadsDownloadNumbers) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> number;
    };
    // The whole text must be one decimal number that fits in 64 bits. A single sign and leading
    // zeros are accepted, but spaces, separators and trailing bytes are not. 9223372036854775807
    // is read, and one more gives no value instead of wrapping or stopping at the limit. Zero and
    // negatives are read as well, so a caller can't take a value as proof that such a download
    // exists.
    const Case cases[] = {
        {"7", 7},
        {"007", 7},
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"12345678901234567890", std::nullopt},
        {"7x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"+-7", std::nullopt},
        {"1,000", std::nullopt},
        {"\u0663", std::nullopt}, // an Arabic-Indic digit
        {std::string("7\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandCenter::number(c.text), c.number) << c.text;
    }
    // The reply repeats the text as typed, so it works for words that never became a number.
    EXPECT_EQ(CommandCenter::noDownload("7x"), Reply::refused("No download 7x. `rillvane list` shows their numbers."));
}
