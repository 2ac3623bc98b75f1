/*
 * Pins the words shown for a download: its status line, its place in the queue, connections, time
 * left, progress, speed, short state name and checksum digits. Most cases describe a download with
 * a sparse Setup, which make turns into the view that Format::status and Format::connections read.
 * A status line is a row of parts joined by a middle dot, and the tables check which parts appear,
 * in what order, and which ones replace others. Progress and state names are read from the record
 * or state alone, and speeds and digests from plain values.
 */
#include "RillvaneText/Format.h"

#include "RillvaneEngine/DownloadView.h"
#include "support/ScopedTimeZone.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono;
using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneEngine::LimitedNetwork;
using Wait = DownloadState::Wait;
namespace Format = RillvaneText::Format;

namespace {

// Joins the parts of a line. Expected texts are built with it, so they follow the separator if it
// changes here.
const std::string dot = " \u00B7 ";
// As long as a real SHA-256 digest in hexadecimal: 32 bytes, two digits each.
const std::string sha256(64, 'a');

// How one download of a case is set up; every field left alone keeps a fresh queued download.
struct Setup {
    // The tables set these fields by name, and C++ wants such names in the order of declaration.
    // Moving a field can therefore break cases that don't otherwise concern it.
    DownloadState state = DownloadState::queued();
    std::optional<std::int64_t> size = std::nullopt;
    std::int64_t done = 0;
    bool resumable = true;
    bool prioritized = false;
    double speed = 0;
    std::optional<double> secondsLeft = std::nullopt;
    int connections = 0;
    std::optional<Checksum> checksum = std::nullopt;
    std::optional<ChecksumResult> checksumResult = std::nullopt;
    std::optional<System::Date> completed = std::nullopt;
    std::optional<std::string> waitingFor = std::nullopt;
    std::optional<std::int64_t> retryIn = std::nullopt;
};

// The download as the engine shows it to views, at the given place in its queue.
RillvaneEngine::DownloadView make(const Setup& setup, std::optional<std::int64_t> place = std::nullopt) {
    // Identifier, link and creation time are fixed, so two calls with the same setup differ in
    // nothing but the place, which the test of moved lines depends on.
    DownloadRecord record(7, *System::Url::parse("https://example.com/file.iso"), System::Url::file("/tmp", true),
                          std::nullopt, System::Date(milliseconds(1'800'000'000'000)));
    record.state = setup.state;
    record.size = setup.size;
    record.resumable = setup.resumable;
    // All bytes done sit in one piece that starts at 0 and runs to the size, or has no known end.
    // With a size of 10,000,000 and 1,500,000 done, the piece is {0, 10'000'000, 1'500'000} and
    // the progress reads "1.5 MB of 10 MB". With nothing done the record keeps the pieces it was
    // built with.
    if (setup.done > 0) {
        record.pieces = RillvaneCore::PieceList{{0, setup.size, setup.done}};
    }
    if (setup.prioritized) {
        record.prioritized = true;
    }
    record.checksum = setup.checksum;
    record.checksumResult = setup.checksumResult;
    record.completed = setup.completed;
    // Copied before the record is moved from. The braces below are evaluated from left to right,
    // so record.pieces read there would come after the move and could be empty.
    RillvaneCore::PieceList pieces = record.pieces;
    return RillvaneEngine::DownloadView{std::move(record), setup.speed, setup.secondsLeft, setup.connections,
                                        std::move(pieces), place,       setup.waitingFor,  setup.retryIn};
}

// One row of a status table. The text in what names the row when it fails, place is the position
// in the queue, and limited is the kind of limited network reported at the moment, which may be
// none even for a download that waits for one.
struct StatusCase {
    const char* what;
    Setup setup;
    std::optional<std::int64_t> place;
    std::optional<LimitedNetwork> limited;
    std::string status;
};

} // namespace

TEST(FormatTest, WordsEveryState) {
    // Central European time, written out so that no time zone database is needed.
    TestSupport::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The time is 14:07 UTC. In December the zone is one hour ahead, so the line says 3:07 PM; the
    // minus in "CET-1" means east of Greenwich in this notation.
    const auto completed = System::Date(sys_days(2026y / 12 / 19) + 14h + 7min);
    // Queued places are ordinals except the first: 2 is "2nd", 11 is "11th", 1 is "Next in line".
    // Bytes follow a queued or hotspot line if there are some, while a paused line shows even "0
    // bytes". Offline and failed lines leave them out, though both cases have bytes done. A
    // download waiting for a network that is no longer reported gets the hotspot wording. A
    // finished line has size, date and checksum in that order, skips what is unknown, and is empty
    // when nothing is known.
    const std::vector<StatusCase> cases = {
        {"queued without a place", {}, std::nullopt, std::nullopt, "Waiting its turn"},
        {"queued first", {}, 1, std::nullopt, "Next in line"},
        {"queued second", {}, 2, std::nullopt, "2nd in line"},
        {"queued eleventh", {}, 11, std::nullopt, "11th in line"},
        {"queued with bytes",
         {.size = 10'000'000, .done = 1'500'000},
         3,
         std::nullopt,
         "3rd in line" + dot + "1.5 MB of 10 MB"},
        {"queued with bytes, no place", {.done = 2000}, std::nullopt, std::nullopt, "Waiting its turn" + dot + "2 kB"},
        {"starting", {.state = DownloadState::starting()}, std::nullopt, std::nullopt, "Asking the server"},
        {"starting prioritized",
         {.state = DownloadState::starting(), .prioritized = true},
         std::nullopt,
         std::nullopt,
         "Prioritized" + dot + "Asking the server"},
        {"paused with nothing done",
         {.state = DownloadState::paused()},
         std::nullopt,
         std::nullopt,
         "Paused" + dot + "0 bytes"},
        {"paused",
         {.state = DownloadState::paused(), .size = 2'000'000'000, .done = 500'000'000},
         std::nullopt,
         std::nullopt,
         "Paused" + dot + "500 MB of 2 GB"},
        {"offline",
         {.state = DownloadState::waiting(Wait::offline), .done = 5000},
         std::nullopt,
         std::nullopt,
         "Paused: you're offline. It picks up when you're back."},
        {"retrying",
         {.state = DownloadState::waiting(Wait::retrying)},
         std::nullopt,
         std::nullopt,
         "The server didn't answer; trying again shortly"},
        {"link expired",
         {.state = DownloadState::waiting(Wait::linkExpired)},
         std::nullopt,
         std::nullopt,
         "The link expired. Paste a fresh one to carry on; nothing downloaded is lost."},
        {"low data mode",
         {.state = DownloadState::waiting(Wait::limitedNetwork)},
         std::nullopt,
         LimitedNetwork::lowDataMode,
         "Waiting while on a metered connection"},
        {"hotspot with bytes",
         {.state = DownloadState::waiting(Wait::limitedNetwork), .done = 1000},
         std::nullopt,
         LimitedNetwork::hotspot,
         "Waiting while your computer is on a hotspot" + dot + "1 kB"},
        {"limited network no longer reported",
         {.state = DownloadState::waiting(Wait::limitedNetwork)},
         std::nullopt,
         std::nullopt,
         "Waiting while your computer is on a hotspot"},
        {"verifying with a checksum",
         {.state = DownloadState::verifying(), .checksum = Checksum(Checksum::Algorithm::md5, std::string(32, '0'))},
         std::nullopt,
         std::nullopt,
         "Checking its MD5"},
        {"verifying without one",
         {.state = DownloadState::verifying()},
         std::nullopt,
         std::nullopt,
         "Checking its checksum"},
        {"finishing", {.state = DownloadState::finishing()}, std::nullopt, std::nullopt, "Finishing"},
        {"failed",
         {.state = DownloadState::failed("The server said the file isn't there."), .done = 100},
         std::nullopt,
         std::nullopt,
         "The server said the file isn't there."},
        {"finished bare", {.state = DownloadState::finished()}, std::nullopt, std::nullopt, ""},
        {"finished with size and date",
         {.state = DownloadState::finished(), .size = 1'234'567, .completed = completed},
         std::nullopt,
         std::nullopt,
         "1.2 MB" + dot + "Dec 19, 2026 at 3:07 PM"},
        {"finished, checksum being checked",
         {.state = DownloadState::finished(), .size = 999, .checksum = Checksum(Checksum::Algorithm::sha256, sha256)},
         std::nullopt,
         std::nullopt,
         "999 bytes" + dot + "checking its SHA-256"},
        {"finished, checksum matches",
         {.state = DownloadState::finished(),
          .checksum = Checksum(Checksum::Algorithm::sha1, std::string(40, 'b')),
          .checksumResult = ChecksumResult::matches()},
         std::nullopt,
         std::nullopt,
         "SHA-1 matches"},
        {"finished, checksum differs",
         {.state = DownloadState::finished(),
          .checksum = Checksum(Checksum::Algorithm::sha256, sha256),
          .checksumResult = ChecksumResult::differs(std::string(64, 'c')),
          .completed = completed},
         std::nullopt,
         std::nullopt,
         "Dec 19, 2026 at 3:07 PM" + dot + "SHA-256 doesn't match"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::status(make(c.setup, c.place), c.limited), c.status) << c.what;
    }
}

// A queued line moved to another place reads as the line worded afresh there; a line of another kind, or of
// another place, is not moved.
TEST(FormatTest, MovesAQueuedLineToAnotherPlace) {
    // The leading colons are needed: inside a TEST body a plain Setup finds a member of
    // googletest's Test class, which is there to catch a misspelled SetUp.
    const std::vector<::Setup> setups = {{}, {.size = 10'000'000, .done = 1'500'000}, {.done = 2000}};
    // Covers the special wording of the first place in both directions, changes of ordinal ending
    // such as "3rd" to "21st", and a move to the same place, which has to give the line back
    // rather than nothing.
    const std::vector<std::pair<std::int64_t, std::int64_t>> moves = {{2, 1}, {1, 3}, {11, 10}, {3, 21}, {5, 5}};
    for (const ::Setup& setup : setups) {
        for (const auto& [from, to] : moves) {
            SCOPED_TRACE(std::to_string(setup.done) + ": " + std::to_string(from) + " to " + std::to_string(to));
            const std::string before = Format::status(make(setup, from), std::nullopt);
            // requeued gets just the text and the two places, so it has to swap the opening words
            // and keep the rest: "2nd in line" with "1.5 MB of 10 MB" behind it, moved to 1,
            // becomes "Next in line" with the same bytes. An empty result would fail the
            // comparison.
            EXPECT_EQ(Format::requeued(before, from, to), Format::status(make(setup, to), std::nullopt));
        }
    }
    // The line says 2nd but the caller says 3, so it isn't touched.
    EXPECT_EQ(Format::requeued("2nd in line", 3, 1), std::nullopt);
    EXPECT_EQ(Format::requeued("Waiting its turn", 1, 2), std::nullopt);
    // Begins with the very words of the first place. The match has to end at a separator or at the
    // end of the line, or this would come out as a queued line.
    EXPECT_EQ(Format::requeued("Next in lineage", 1, 2), std::nullopt);
    EXPECT_EQ(Format::requeued("Paused" + dot + "2 kB", 1, 2), std::nullopt);
}

TEST(FormatTest, WordsADownloadingLinePartByPart) {
    const DownloadState downloading = DownloadState::downloading();
    // The order is progress, speed, time left, connections, with "Prioritized" in front. A speed
    // of 0 and a missing estimate are left out, but "0 connections" is said. With no connection
    // running, the server waited for or the pending retry takes the place of what follows the
    // progress, so the speed of 12 isn't shown. One running connection is enough to hide both. For
    // a probe, the wait replaces "Asking the server".
    const std::vector<StatusCase> cases = {
        {"no speed, no estimate",
         {.state = downloading, .size = 10'000, .done = 0, .connections = 0},
         {},
         {},
         "0 bytes of 10 kB" + dot + "0 connections"},
        {"speed and one connection",
         {.state = downloading, .done = 5000, .speed = 2'500'000, .connections = 1},
         {},
         {},
         "5 kB" + dot + "2.5 MB/s" + dot + "1 connection"},
        {"everything, prioritized",
         {.state = downloading,
          .size = 100'000'000,
          .done = 25'000'000,
          .prioritized = true,
          .speed = 1'000'000,
          .secondsLeft = 75,
          .connections = 6},
         {},
         {},
         "Prioritized" + dot + "25 MB of 100 MB" + dot + "1 MB/s" + dot + "About 1 minute left" + dot +
             "6 connections"},
        {"held back by the server's connection limit",
         {.state = downloading,
          .size = 8'000'000,
          .done = 3'000'000,
          .speed = 12,
          .connections = 0,
          .waitingFor = "files.example.com"},
         {},
         {},
         "3 MB of 8 MB" + dot + "Waiting for a free connection to files.example.com"},
        {"a probe held back by the server's connection limit",
         {.state = DownloadState::starting(), .connections = 0, .waitingFor = "files.example.com"},
         {},
         {},
         "Waiting for a free connection to files.example.com"},
        {"a prioritized probe held back",
         {.state = DownloadState::starting(), .prioritized = true, .connections = 0, .waitingFor = "files.example.com"},
         {},
         {},
         "Prioritized" + dot + "Waiting for a free connection to files.example.com"},
        {"no connection while a retry is pending",
         {.state = downloading, .size = 8'000'000, .done = 3'000'000, .connections = 0, .retryIn = 12},
         {},
         {},
         "3 MB of 8 MB" + dot + "Trying again in 12 s"},
        {"a retry pending beside a running connection",
         {.state = downloading, .done = 5000, .connections = 1, .retryIn = 12},
         {},
         {},
         "5 kB" + dot + "1 connection"},
        {"the limit's server with a connection running",
         {.state = downloading, .done = 5000, .connections = 1, .waitingFor = "files.example.com"},
         {},
         {},
         "5 kB" + dot + "1 connection"},
        {"server without ranges, no transfer yet",
         {.state = downloading, .resumable = false, .connections = 0},
         {},
         {},
         "0 bytes" + dot + "1 connection: the server sends it whole"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::status(make(c.setup, c.place), c.limited), c.status) << c.what;
    }
}

TEST(FormatTest, ChoosesTheUnitOfTheTimeLeft) {
    struct Case {
        double seconds;
        std::string left;
    };
    // The unit changes at 60 and at 3,600 seconds, and the count is cut down, not rounded: 59.9 is
    // 59 seconds, 3,599.9 is 59 minutes, and 7,300 is 2.03 hours, shown as 2. Anything under a
    // second reads as 1, so the line doesn't promise 0 seconds.
    const Case cases[] = {
        {0, "About 1 second left"},   {0.4, "About 1 second left"},      {59.9, "About 59 seconds left"},
        {60, "About 1 minute left"},  {3599.9, "About 59 minutes left"}, {3600, "About 1 hour left"},
        {7300, "About 2 hours left"},
    };
    for (const auto& c : cases) {
        // No bytes and no speed, so the time left stands directly between "0 bytes" and the
        // connections.
        const auto download = make({.state = DownloadState::downloading(), .secondsLeft = c.seconds, .connections = 2});
        EXPECT_EQ(Format::status(download, std::nullopt), "0 bytes" + dot + c.left + dot + "2 connections")
            << c.seconds;
    }
}

TEST(FormatTest, ConnectionsCountRunningTransfersUnlessTheServerSendsItWhole) {
    struct Case {
        DownloadState state;
        bool resumable;
        int running;
        const char* text;
    };
    // Just 1 is singular; 0 takes the plural. A downloading file that can't be resumed always
    // reads as one connection, even when 3 are counted. While starting, the same flag changes
    // nothing and the plain count is shown.
    const Case cases[] = {
        {DownloadState::downloading(), true, 1, "1 connection"},
        {DownloadState::downloading(), true, 0, "0 connections"},
        {DownloadState::downloading(), true, 16, "16 connections"},
        {DownloadState::downloading(), false, 3, "1 connection: the server sends it whole"},
        {DownloadState::starting(), false, 1, "1 connection"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::connections(make({.state = c.state, .resumable = c.resumable, .connections = c.running})),
                  c.text)
            << c.running;
    }
}

TEST(FormatTest, NamesStatesShortly) {
    struct Case {
        DownloadState state;
        const char* name;
    };
    // A waiting download is named by what it waits for, so there is no name "waiting". A failure's
    // own text stays out of its name. Names of two words have a hyphen, as in the "link-expired"
    // of the report's download lines.
    const Case cases[] = {
        {DownloadState::queued(), "queued"},
        {DownloadState::starting(), "starting"},
        {DownloadState::downloading(), "downloading"},
        {DownloadState::paused(), "paused"},
        {DownloadState::verifying(), "verifying"},
        {DownloadState::finishing(), "finishing"},
        {DownloadState::finished(), "finished"},
        {DownloadState::failed("Anything at all."), "failed"},
        {DownloadState::waiting(Wait::offline), "offline"},
        {DownloadState::waiting(Wait::retrying), "retrying"},
        {DownloadState::waiting(Wait::linkExpired), "link-expired"},
        {DownloadState::waiting(Wait::limitedNetwork), "limited-network"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::stateName(c.state), c.name);
    }
}

TEST(FormatTest, WritesProgressAndSpeed) {
    // Without a size there is nothing to say "of", so the bytes done stand alone.
    auto unknown = make({.done = 1'500'000});
    EXPECT_EQ(Format::progress(unknown.record), "1.5 MB");
    auto known = make({.size = 3'000'000'000, .done = 0});
    EXPECT_EQ(Format::progress(known.record), "0 bytes of 3 GB");

    struct Case {
        double rate;
        const char* text;
    };
    // The rate is cut to whole bytes first: 1.9 is "1 byte/s", in the singular, and 999.99 stays
    // 999 instead of becoming 1 kB. The larger unit is then rounded, so 1,250,000 is 1.25 and
    // reads 1.3 MB/s. 9.3e18 is more than a 64-bit integer holds and is shown as the largest one,
    // about 9.22e18. Not-a-number reads as 0, since C++ leaves its conversion to an integer
    // undefined.
    const Case cases[] = {
        {0, "0 bytes/s"},
        {1.9, "1 byte/s"},
        {999.99, "999 bytes/s"},
        {16'000, "16 kB/s"},
        {1'250'000.7, "1.3 MB/s"},
        {9.3e18, "9.22 EB/s"},
        {std::numeric_limits<double>::quiet_NaN(), "0 bytes/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::speed(c.rate), c.text) << c.rate;
    }
}

TEST(FormatTest, BreaksDigestsIntoLinesOf32) {
    struct Case {
        std::string hex;
        std::string lines;
    };
    // Line breaks stand between lines and not after the last: 32 and 64 digits end without one,
    // and 33 leaves a single digit on the second line. In the last case the accented letter takes
    // two bytes in UTF-8, so 31 letters and the first of them make 33 bytes but 32 characters.
    // They fill one line, and the second accented letter starts the next.
    const Case cases[] = {
        {"", ""},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(33, 'a'), std::string(32, 'a') + "\n" + "a"},
        {std::string(40, 'b'), std::string(32, 'b') + "\n" + std::string(8, 'b')},
        {std::string(64, 'c'), std::string(32, 'c') + "\n" + std::string(32, 'c')},
        // Characters, not bytes: a line never ends inside one.
        {std::string(31, 'd') + "\u00E9\u00E9", std::string(31, 'd') + "\u00E9\n\u00E9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::hexLines(c.hex), c.lines) << c.hex;
    }
}
