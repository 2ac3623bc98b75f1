// The help, the usage lines, the refusals and the word lists all read the command table: each says of a word what
// its entry says, and nothing the table doesn't hold.
#include "RillvaneShell/CommandTable.h"

#include "ReplyPrinter.h"
#include "RillvaneShell/AddGrammar.h"
#include "RillvaneShell/CLI.h"
#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/SettingsPane.h"
#include "support/FileText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using RillvaneShell::Command;
using RillvaneShell::CommandCenter;
using RillvaneShell::commandTable;
using Reply = CommandCenter::Reply;
using Arguments = CommandCenter::Arguments;
namespace AddGrammar = RillvaneShell::AddGrammar;
using TestSupport::lines;

namespace {

std::string titleOf(Command::Part part) {
    switch (part) {
    case Command::Part::downloads:
        return "Downloads:";
    case Command::Part::windows:
        return "Windows:";
    case Command::Part::help:
        return "Help:";
    }
    return {};
}

} // namespace

// Under each part's title the help shows its words' entries in the table's order, and nothing else: two spaces and
// the usage, the description from the eighteenth column (two spaces after a synopsis that reaches it) or, when
// it is too long for that, on the lines below, where each further line begins in that column.
TEST(CommandTableTest, TheHelpListsEachWordAsItsEntrySays) {
    const std::vector<std::string> help = lines(RillvaneShell::CLI::usage());
    const std::string column(17, ' ');
    for (const Command::Part part : {Command::Part::downloads, Command::Part::windows, Command::Part::help}) {
        SCOPED_TRACE(titleOf(part));
        auto at = std::ranges::find(help, titleOf(part));
        ASSERT_NE(at, help.end());
        ++at;
        for (const Command& command : commandTable) {
            if (command.part != part) {
                continue;
            }
            SCOPED_TRACE(std::string(command.word));
            ASSERT_NE(at, help.end());
            const std::string entry = "  " + std::string(command.usage);
            ASSERT_TRUE(at->starts_with(entry)) << *at;
            const std::vector<std::string> description = lines(std::string(command.help));
            auto line = description.begin();
            if (at->size() > entry.size()) {
                const std::size_t start = at->find_first_not_of(' ', entry.size());
                EXPECT_EQ(start, entry.size() >= column.size() ? entry.size() + 2 : column.size()) << *at;
                EXPECT_EQ(at->substr(start), *line++);
            }
            for (++at; line != description.end(); ++line, ++at) {
                ASSERT_NE(at, help.end());
                EXPECT_EQ(*at, column + *line);
            }
        }
        ASSERT_NE(at, help.end());
        EXPECT_EQ(*at, ""); // the part ends with its words
    }
    // Besides the words' parts the help has only its links; "help" itself is no entry.
    EXPECT_EQ(std::ranges::count_if(help, [](const std::string& line) { return line.ends_with(':'); }), 4);
    EXPECT_NE(std::ranges::find(help, "Links:"), help.end());
    EXPECT_EQ(std::ranges::count_if(help, [](const std::string& line) { return line.starts_with("  help"); }), 0);
}

TEST(CommandTableTest, TheWordListsAndUsageLinesAreTheTables) {
    std::set<std::string_view> words;
    std::vector<std::string_view> launching;
    for (const Command& command : commandTable) {
        words.insert(command.word);
        if (command.launches) {
            launching.push_back(command.word);
        }
        EXPECT_TRUE(CommandCenter::isCommand(command.word)) << command.word;
        EXPECT_EQ(CommandCenter::launches(command.word), command.launches) << command.word;
        EXPECT_EQ(CommandCenter::usage(command.word), command.usage);
        EXPECT_TRUE(command.usage == command.word || command.usage.starts_with(std::string(command.word) + " "))
            << command.word;
        EXPECT_EQ(RillvaneShell::commandNamed(command.word), &command);
    }
    EXPECT_EQ(words.size(), commandTable.size());
    EXPECT_TRUE(std::ranges::equal(CommandCenter::commands, commandTable, {}, {}, &Command::word));
    EXPECT_TRUE(std::ranges::equal(CommandCenter::launching, launching));
    EXPECT_EQ(RillvaneShell::commandNamed("help"), nullptr);
    EXPECT_EQ(CommandCenter::usage("help"), "");
}

// Each word is refused past the arguments its entry says it reads, with its usage line, and a path or pane it takes
// first is checked as its entry says.
TEST(CommandTableTest, TheRefusalsFollowEachEntry) {
    for (const Command& command : commandTable) {
        SCOPED_TRACE(std::string(command.word));
        const std::size_t most = command.most.value_or(400);
        Arguments fitting(most, "/tmp/x");
        if (!fitting.empty() && command.first == Command::First::pane) {
            fitting.front() = "rules";
        } else if (!fitting.empty() &&
                   (command.first == Command::First::number || command.first == Command::First::numberOrAll)) {
            fitting.front() = "7";
        }
        EXPECT_EQ(CommandCenter::misfit(command.word, fitting), std::nullopt);
        Arguments more = fitting;
        more.push_back("extra");
        const std::optional<Reply> refusal = CommandCenter::misfit(command.word, more);
        if (command.most) {
            EXPECT_EQ(refusal,
                      Reply::refused("Too many words for rillvane " + std::string(command.word) +
                                     ": \"extra\" isn't part of it. Usage: rillvane " + std::string(command.usage)));
        } else {
            EXPECT_EQ(refusal, std::nullopt);
        }
        if (command.most == 0u) {
            continue;
        }
        std::optional<Reply> relative;
        if (command.first == Command::First::file || command.first == Command::First::output) {
            relative = Reply::refused("Give the file as an absolute path, not \"x\".");
        } else if (command.first == Command::First::folder) {
            relative = Reply::refused("Give the folder as an absolute path, not \"x\".");
        } else if (command.first == Command::First::pane) {
            relative =
                Reply::refused("There's no settings pane \"x\": give general, files, rules, connections or about.");
        } else if (command.first == Command::First::number || command.first == Command::First::numberOrAll) {
            relative = CommandCenter::noDownload("x");
        }
        EXPECT_EQ(CommandCenter::misfit(command.word, {"x"}), relative);
    }
    for (const RillvaneShell::SettingsPane pane : RillvaneShell::allSettingsPanes) {
        EXPECT_EQ(CommandCenter::misfit("settings", {std::string(RillvaneShell::caseName(pane))}), std::nullopt);
    }
}

TEST(CommandTableTest, ReadsAddsArgumentsByOneGrammar) {
    using Part = AddGrammar::Part;
    struct Case {
        Arguments arguments;
        std::vector<Part> parts;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"https://a.com/x", "links.txt"}, {Part::source, Part::source}},
        {{"l", "--to", "/tmp", "--checksum", "ab"},
         {Part::source, Part::option, Part::folder, Part::option, Part::checksum}},
        {{"--sha256", "ab", "--sha1", "cd", "--md5", "ef"},
         {Part::option, Part::checksum, Part::option, Part::checksum, Part::option, Part::checksum}},
        // What begins with "-" is no option's value but an option itself, which `misuse` judges.
        {{"--to", "--to", "x"}, {Part::option, Part::option, Part::folder}},
        {{"--checksum", "--to", "x"}, {Part::option, Part::option, Part::folder}},
        {{"l", "--to"}, {Part::source, Part::option}},
        // Options are written exactly: others take no value.
        {{"--TO", "x", "-to", "y", "--sha512", "z"},
         {Part::option, Part::source, Part::option, Part::source, Part::option, Part::source}},
        {{"./-name", "-"}, {Part::source, Part::option}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddGrammar::parts(c.arguments), c.parts) << testing::PrintToString(c.arguments);
    }
}

// The application gathers its handlers from several commands classes; it tells which words none of them handles.
TEST(CommandTableTest, TellsTheWordsNoHandlerIsGivenFor) {
    auto nothing = [](const Arguments&, const CommandCenter::Completion& completion) { completion(Reply::done()); };
    CommandCenter::Handlers handlers;
    EXPECT_TRUE(std::ranges::equal(CommandCenter::unhandled(handlers), CommandCenter::commands));
    for (const Command& command : commandTable) {
        if (command.word != "crash-note" && command.word != "add") {
            handlers.emplace(std::string(command.word), nothing);
        }
    }
    EXPECT_EQ(CommandCenter::unhandled(handlers), (std::vector<std::string_view>{"add", "crash-note"}));
    handlers.emplace("crash-note", nothing);
    handlers.emplace("add", nothing);
    EXPECT_TRUE(CommandCenter::unhandled(handlers).empty());
    EXPECT_NO_THROW(CommandCenter{handlers});
}

// "--to=<folder>" and "--checksum=<hash>" are their two-word forms; what add has no option for, or an option without
// its value, is refused with a sentence that names it.
TEST(CommandTableTest, AddsOptionsAreReadOrRefused) {
    using AddGrammar::spread;
    EXPECT_EQ(spread({"l", "--to=/a=b", "--md5=", "--frob=x", "=y"}),
              (Arguments{"l", "--to", "/a=b", "--md5", "", "--frob=x", "=y"}));
    const std::string usage = "rillvane " + std::string(CommandCenter::usage("add"));
    struct Case {
        Arguments arguments;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {{"l", "--to", "/d", "--checksum", "ab"}, std::nullopt},
        {{"l", "--to"}, "--to needs a folder after it: " + usage},
        {{"l", "--checksum"}, "--checksum needs a hash after it: " + usage},
        {{"l", "--sha1", "--to", "/d"}, "--sha1 needs a hash after it: " + usage},
        {{"l", "--frob"},
         "There's no option --frob for add (give a file whose name begins with \"-\" as ./--frob): " + usage},
        {{"-", "l"}, "There's no option - for add (give a file whose name begins with \"-\" as ./-): " + usage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddGrammar::misuse(spread(c.arguments)), c.refusal) << testing::PrintToString(c.arguments);
    }
}

// The shapes the table gives the words' arguments are checked before any handler runs, in the tool and in the
// application alike: numbers that can't name a download, empty or option-like paths, add's options.
TEST(CommandTableTest, RefusesArgumentsOfTheWrongShape) {
    const std::string sha1(40, 'a');
    struct Case {
        std::string word;
        Arguments arguments;
        std::optional<Reply> refusal;
    };
    const auto refused = [](std::string text) { return std::optional<Reply>(Reply::refused(std::move(text))); };
    const std::vector<Case> cases = {
        {"show", {"0"}, CommandCenter::noDownload("0")},
        {"show", {"-1"}, CommandCenter::noDownload("-1")},
        {"show", {"99999"}, std::nullopt},
        {"remove", {"all"}, CommandCenter::noDownload("all")},
        {"remove", {"+7"}, std::nullopt},
        {"pause", {"ALL"}, std::nullopt},
        {"resume", {"All"}, std::nullopt},
        {"pause", {""}, CommandCenter::noDownload("")},
        {"checksum", {"x", sha1}, CommandCenter::noDownload("x")},
        {"link", {"0", "https://a/x"}, CommandCenter::noDownload("0")},
        {"export", {""}, refused("Give a file: rillvane export [file|-]")},
        {"export", {"-"}, std::nullopt},
        {"export",
         {"-x"},
         refused("There's no option -x for export (give a file whose name begins with \"-\" as ./-x): rillvane "
                 "export [file|-]")},
        {"import", {""}, refused("Give a file: rillvane import <file>")},
        {"import",
         {"-"},
         refused("There's no option - for import (give a file whose name begins with \"-\" as ./-): rillvane import "
                 "<file>")},
        {"snapshot", {""}, refused("Give a folder: rillvane snapshot [folder] [prefix]")},
        {"add",
         {"https://a/x", "--to", ""},
         refused("Give a folder: rillvane " + std::string(CommandCenter::usage("add")))},
        {"add", {"https://a/x", "--to=rel"}, refused("Give the folder as an absolute path, not \"rel\".")},
        {"add", {"https://a/x", "--to=/d", "--checksum=" + sha1}, std::nullopt},
        {"add",
         {"https://a/x", "--md5=zz"},
         refused("That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.")},
        {"add",
         {"https://a/x", "--to"},
         refused("--to needs a folder after it: rillvane " + std::string(CommandCenter::usage("add")))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandCenter::misfit(c.word, c.arguments), c.refusal)
            << c.word << " " << testing::PrintToString(c.arguments);
    }
}

// "<word> --help" is the word's usage from the table and what the help says of it.
TEST(CommandTableTest, AWordsUsageIsItsEntrys) {
    for (const Command& command : commandTable) {
        EXPECT_EQ(RillvaneShell::CLI::usage(command.word),
                  "Usage: rillvane " + std::string(command.usage) + "\n" + std::string(command.help));
    }
    EXPECT_EQ(RillvaneShell::CLI::usage("help"), "");
}
