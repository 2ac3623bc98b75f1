/*
 * Checks the Markdown diagnostics report from its inputs to its deliveries. The fixture replaces
 * the process-wide sources of facts and log lines with fixed ones, so a report's text can be
 * compared to the letter, and puts the earlier sources back afterwards. Requests go through a main
 * queue that the test pumps by hand, which shows that results arrive from that queue and not
 * inside the request itself. One test calls the formatter directly with its own facts, another
 * reads the real machine's facts, and the last covers the JSON helper, which needs no fixture.
 */
#include "Marbleth/Diagnostics.h"

#include "support/FileText.h"
#include "support/ManualMainQueue.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/utsname.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace Diagnostics = Marbleth::Diagnostics;
using Diagnostics::Contribution;
using Diagnostics::Facts;
using MarblethCore::LastRun::Hang;
using namespace std::chrono_literals;

// Dereferenced during static initialisation, so the literal has to parse. With the fixture's zone
// set to UTC it prints as Dec 19, 2:50:00 AM, and four hours earlier falls on Dec 18, 10:50:00 PM.
const System::Date hangDate = *System::Dates::parseIso8601("2026-12-19T02:50:00Z");

// Leaves the hangs and the accessibility flags at their defaults, which is why the simplest report
// says "none" and has no section for hangs.
Facts sampleFacts() {
    Facts facts;
    facts.name = "Rillvane";
    facts.version = "1.4";
    facts.build = "27";
    facts.system = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0";
    facts.model = "Standard PC";
    facts.processor = "x86_64";
    return facts;
}

// Each frame's text depends on its index alone, so frames(16) equals the first 16 entries of
// frames(40). A test can therefore tell which frames survived a cut, not just how many.
std::vector<std::string> frames(int count) {
    std::vector<std::string> stack;
    for (int i = 0; i < count; ++i) {
        stack.push_back("rillvane  frame" + std::to_string(i) + " + " + std::to_string(i * 4));
    }
    return stack;
}

class DiagnosticsTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    TestSupport::ManualMainQueue main;
    // What setSources returned in SetUp; TearDown hands it back so that later tests don't run with
    // this fixture's lambdas.
    Diagnostics::Sources saved;

    void SetUp() override {
        // Hang times are printed in local time. The C library keeps the zone it has read, so tzset
        // has to follow the change of TZ, here and again in TearDown.
        home.setVariable("TZ", "UTC0");
        ::tzset();
        saved = Diagnostics::setSources({sampleFacts, [] { return std::string("02:54:44.250 [lifecycle] up"); }});
    }
    void TearDown() override {
        Diagnostics::setSources(saved);
        // A gather or clipboard function set by a test captures that test's locals by reference,
        // so neither may stay installed once the test body has ended.
        Diagnostics::configure({});
        Diagnostics::configureClipboard({});
        home.setVariable("TZ", std::nullopt);
        ::tzset();
    }

    // The report of one request, once the main queue has delivered it.
    std::optional<std::string> reportText() {
        std::optional<std::string> text;
        Diagnostics::report(main, [&](std::string report) { text = std::move(report); });
        // Holds even when the gather answers at once or none is configured: the caller can rely on
        // its callback not running inside report().
        EXPECT_FALSE(text) << "delivered before report() returned";
        // Pumps the queue on this thread until the callback has filled the text. If that takes
        // over five seconds the text stays empty, which callers catch by asserting on it or
        // comparing it.
        main.runUntil([&] { return text.has_value(); }, 5s);
        return text;
    }
};

// With no gather configured, nothing follows the build number, no extra lines stand before the
// accessibility line, and the log is the one section. The report ends at the closing fence without
// a newline.
TEST_F(DiagnosticsTest, AnApplicationThatContributesNothing) {
    EXPECT_EQ(reportText(), "## Rillvane diagnostics\n"
                            "\n"
                            "- Rillvane 1.4 (27)\n"
                            "- Debian GNU/Linux 12 (bookworm), Linux 6.1.0 on Standard PC, x86_64\n"
                            "- Accessibility settings: none\n"
                            "\n"
                            "### Recent log\n"
                            "```\n"
                            "02:54:44.250 [lifecycle] up\n"
                            "```");
}

TEST_F(DiagnosticsTest, TheLogSectionHoldsNoLinksAndNoPathsUnderTheHomeFolder) {
    const std::string homeText = home.home().string();
    // Each line tries one boundary of the removal: a quoted path with a space goes up to the
    // closing quote, a link stops before the comma, and a path stops before the full stop that
    // ends the sentence. A "~/" path and an upper-case scheme count too. /etc/hosts lies outside
    // the home folder, and the last path merely begins with the same letters as the home folder,
    // so both stay.
    const std::string log = "02:54:44.250 [downloads] download 3 failed: Couldn't open \u201C" + homeText +
                            "/Downloads/My Album.zip\u201D: Permission denied\n"
                            "02:54:45.000 [transfers] download 4: redirect to https://cdn.example.com/a?b=c, retrying\n"
                            "02:54:46.000 [files] moved to " +
                            homeText +
                            "/Downloads/x.iso. Done\n"
                            "02:54:47.000 [files] folder ~/Music/Set and HTTP://EXAMPLE.ORG/Z kept; /etc/hosts stays\n"
                            "02:54:48.000 [files] " +
                            homeText + "other is another user's";
    Diagnostics::setSources({sampleFacts, [log] { return log; }});
    const std::optional<std::string> report = reportText();
    ASSERT_TRUE(report);
    // Runs from the heading to the end of the report. Were the heading absent, substr would throw
    // on npos and the test would fail.
    const std::string section = report->substr(report->find("### Recent log"));
    EXPECT_EQ(section,
              "### Recent log\n```\n"
              "02:54:44.250 [downloads] download 3 failed: Couldn't open \u201C[removed]\u201D: Permission denied\n"
              "02:54:45.000 [transfers] download 4: redirect to [removed], retrying\n"
              "02:54:46.000 [files] moved to [removed]. Done\n"
              "02:54:47.000 [files] folder [removed] and [removed] kept; /etc/hosts stays\n"
              "02:54:48.000 [files] " +
                  homeText + "other is another user's\n```");
    // Repeats the point apart from the exact text above: neither a lower-case scheme nor a piece
    // of the file name with a space may be left over.
    EXPECT_EQ(section.find("http"), std::string::npos);
    EXPECT_EQ(section.find("Album"), std::string::npos);
}

// Calls the formatter directly, so neither the queue nor the installed sources take part; the
// facts and the log are exactly those given here.
TEST_F(DiagnosticsTest, EveryPartInItsPlace) {
    Contribution contribution{"online", {"Sandbox: off", "Helpers: 2"}, {}};
    // This text ends in a newline of its own and the formatter adds another, hence the empty line
    // before the closing fence below. The third value becomes the fence's language; the next
    // section leaves it empty and gets a bare fence.
    contribution.sections.push_back({"Settings", "{\n  \"a\": 1\n}\n", "json"});
    contribution.sections.push_back({"Downloads", "None", ""});
    Facts facts = sampleFacts();
    // An empty model is written as "unknown" rather than leaving a gap after "on".
    facts.model = "";
    facts.accessibility = {true, true, true};
    // The three hangs cover a stack longer than the report shows, a hang without a known length or
    // stack, and a length that needs rounding: 12.04 becomes "12.0 s", while the missing one
    // becomes "?".
    facts.hangs.push_back({hangDate, 2.5, frames(40)});
    facts.hangs.push_back({hangDate - 4h, std::nullopt, {}});
    facts.hangs.push_back({hangDate - 5h, 12.04, frames(2)});

    std::string expected = "## Rillvane diagnostics\n"
                           "\n"
                           "- Rillvane 1.4 (27), online\n"
                           "- Debian GNU/Linux 12 (bookworm), Linux 6.1.0 on unknown, x86_64\n"
                           "- Sandbox: off\n"
                           "- Helpers: 2\n"
                           "- Accessibility settings: Reduce motion, Increase contrast, Reduce transparency\n"
                           "\n"
                           "### Recent hangs\n"
                           "```\n"
                           "Dec 19, 2026 at 2:50:00 AM, 2.5 s:\n";
    // Of the 40 frames given, the first 16 are expected, each indented by two spaces.
    for (const std::string& frame : frames(16)) {
        expected += "  " + frame + "\n";
    }
    // Hangs keep the order they were added in, with an empty line between them. The contributed
    // sections follow in their own order, and the log comes last.
    expected += "\n"
                "Dec 18, 2026 at 10:50:00 PM, ?:\n"
                "\n"
                "Dec 18, 2026 at 9:50:00 PM, 12.0 s:\n"
                "  rillvane  frame0 + 0\n"
                "  rillvane  frame1 + 4\n"
                "```\n"
                "\n"
                "### Settings\n"
                "```json\n"
                "{\n  \"a\": 1\n}\n"
                "\n"
                "```\n"
                "\n"
                "### Downloads\n"
                "```\n"
                "None\n"
                "```\n"
                "\n"
                "### Recent log\n"
                "```\n"
                "the log\n"
                "```";
    EXPECT_EQ(Diagnostics::text(contribution, facts, "the log"), expected);
}

TEST_F(DiagnosticsTest, NamesTheAccessibilitySettingsThatAreOnInOrder) {
    struct Case {
        Diagnostics::Accessibility settings;
        std::string line;
    };
    // The flags stand for motion, contrast and transparency in that order, so {true, false, true}
    // must name the first and third, joined by one comma.
    const Case cases[] = {
        {{false, false, false}, "- Accessibility settings: none\n"},
        {{true, false, false}, "- Accessibility settings: Reduce motion\n"},
        {{false, true, true}, "- Accessibility settings: Increase contrast, Reduce transparency\n"},
        {{true, false, true}, "- Accessibility settings: Reduce motion, Reduce transparency\n"},
    };
    for (const Case& c : cases) {
        // Captures the loop's case by reference; each round installs new sources before asking for
        // its report, so a lambda isn't called after its case is gone.
        Diagnostics::setSources({[&] {
                                     Facts facts = sampleFacts();
                                     facts.accessibility = c.settings;
                                     return facts;
                                 },
                                 [] { return std::string("02:54:44.250 [lifecycle] up"); }});
        auto text = reportText();
        ASSERT_TRUE(text);
        // The line already ends in a newline, so the added one makes the empty line before the log
        // heading. The match thus also shows that no other section stands between them.
        EXPECT_NE(text->find(c.line + "\n### Recent log"), std::string::npos) << *text;
    }
}

TEST_F(DiagnosticsTest, AsksTheGatherForEveryReportWhereverItAnswers) {
    int asked = 0;
    Diagnostics::configure([&](auto deliver) {
        ++asked;
        // Answers inside the gather call itself, the earliest moment possible; reportText still
        // checks that the report waits for the queue.
        deliver(Contribution{"offline", {}, {{"Downloads", "download 1: paused", ""}}});
    });
    auto first = reportText();
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("- Rillvane 1.4 (27), offline\n"), std::string::npos);
    EXPECT_NE(first->find("\n\n### Downloads\n```\ndownload 1: paused\n```\n\n### Recent log\n"), std::string::npos);
    // Asked again only for the count: two requests must mean two gathers, so a contribution isn't
    // kept from one report to the next.
    reportText();
    EXPECT_EQ(asked, 2);

    // A gather that answers later, from another thread, and by mistake twice.
    std::thread answering;
    Diagnostics::configure([&](auto deliver) {
        // The thread takes its own copy of deliver, since the gather returns long before the 20 ms
        // are over. Just one report may be requested with this gather: assigning to a thread that
        // is still joinable would end the process.
        answering = std::thread([deliver] {
            std::this_thread::sleep_for(20ms);
            deliver(Contribution{"late", {}, {}});
            deliver(Contribution{"again", {}, {}});
        });
    });
    std::vector<std::string> reports;
    Diagnostics::report(main, [&](std::string report) { reports.push_back(std::move(report)); });
    main.runUntil([&] { return !reports.empty(); }, 5s);
    // The order matters. Joining makes sure the second answer has been given, and draining then
    // runs whatever it may have posted; only after both does a count of one prove that the second
    // answer was dropped.
    answering.join();
    main.drain();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("- Rillvane 1.4 (27), late\n"), std::string::npos);
}

TEST_F(DiagnosticsTest, CopyPutsTheReportOnTheClipboardThenRunsThen) {
    std::vector<std::string> events;
    Diagnostics::configureClipboard([&](const std::string& text) { events.push_back("put " + text); });
    Diagnostics::copy(main, [&] { events.push_back("then"); });
    // Without a follow-up, copying adds just one event, so the two calls give three in all: put,
    // then, put.
    Diagnostics::copy(main);
    EXPECT_TRUE(events.empty());
    main.drain();
    // Built after the copies, yet equal to them, because the sources return the same facts and log
    // each time.
    auto expected = reportText();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "put " + *expected);
    EXPECT_EQ(events[1], "then");
    EXPECT_EQ(events[2], "put " + *expected);
}

TEST_F(DiagnosticsTest, WritesTheReportToTheCachesFolder) {
    // Two layers: the outer one says whether the callback has run, the inner one whether a file
    // was written. A failure is thus told apart from an answer still to come.
    std::optional<std::optional<fs::path>> written;
    Diagnostics::write(main, [&](std::optional<fs::path> file) { written = std::move(file); });
    main.runUntil([&] { return written.has_value(); }, 5s);
    ASSERT_TRUE(written && *written);
    EXPECT_EQ(**written, home.cache() / "Rillvane" / "diagnostics.md");
    EXPECT_EQ(TestSupport::fileText(**written), reportText());

    // The temporary stream closes at the end of the statement, leaving a regular file. Using it as
    // the cache folder makes the write fail whatever the user's rights, since no folder can be
    // created beneath a file.
    std::ofstream(home.root() / "not-a-folder") << "x";
    home.setVariable("XDG_CACHE_HOME", (home.root() / "not-a-folder").string());
    // Without this the wait below would end at once on the first call's result.
    written.reset();
    Diagnostics::write(main, [&](std::optional<fs::path> file) { written = std::move(file); });
    main.runUntil([&] { return written.has_value(); }, 5s);
    ASSERT_TRUE(written);
    EXPECT_FALSE(*written);
}

// Uses the real facts instead of the fixture's samples, so the expected values come from uname and
// the current identity rather than from literals.
TEST_F(DiagnosticsTest, CurrentFactsDescribeThisApplicationAndMachine) {
    TestSupport::ScopedIdentity identity({"Rillvane", "quay.talvo.rillvane", ""});
    Facts facts = Diagnostics::currentFacts();
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(facts.name, "Rillvane");
    EXPECT_EQ(facts.version, MarblethCore::AppIdentity::current().version());
    EXPECT_FALSE(facts.build.empty());
    EXPECT_EQ(facts.processor, names.machine);
    EXPECT_NE(facts.system.find(names.release), std::string::npos) << facts.system;
}

struct Encodable {
    int count = 3;
    double rate = 0.5;
};
void to_json(nlohmann::json& json, const Encodable& value) {
    // Lists the keys out of order on purpose, so the sorted output can't come from the order of
    // insertion.
    json = {{"rate", value.rate}, {"count", value.count}};
}

struct Unencodable {};
// Throws something other than the JSON library's own exception type, to show that a failing
// conversion of a general kind also ends in "?".
void to_json(nlohmann::json&, const Unencodable&) {
    throw std::runtime_error("no JSON form");
}

TEST(DiagnosticsJsonTest, PrettyPrintsWithSortedKeysOrGivesAQuestionMark) {
    EXPECT_EQ(Diagnostics::json(nlohmann::json{{"b", 1}, {"a", {true, nullptr}}}),
              "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}");
    EXPECT_EQ(Diagnostics::json(Encodable{}), "{\n  \"count\": 3,\n  \"rate\": 0.5\n}");
    // The byte 0xff can't occur in UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD,
    // instead of making the whole value fail.
    EXPECT_EQ(Diagnostics::json(std::string("\xff")), "\"\xef\xbf\xbd\"");
    EXPECT_EQ(Diagnostics::json(Unencodable{}), "?");
    // The library by itself would write a number that isn't finite as null; here the result must
    // be "?" instead. The next case shows that one infinity deep inside a container is enough for
    // that.
    EXPECT_EQ(Diagnostics::json(std::nan("")), "?");
    EXPECT_EQ(Diagnostics::json(std::map<std::string, std::vector<double>>{{"x", {1, INFINITY}}}), "?");
}

} // namespace
