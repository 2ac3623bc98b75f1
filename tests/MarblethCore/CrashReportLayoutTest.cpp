/*
 * Writes made-up crashes through the layout code and reads them back with the crash report
 * summary, so writer and reader are checked against each other. A test adjusts a set of facts,
 * joins its frames and images to the crash, writes the result to a file in a temporary home and
 * compares the summary's lines. Separate tests cover turning a time into UTC fields, a timestamp
 * and a file name.
 */
#include "MarblethCore/CrashReportLayout.h"

#include "MarblethCore/CrashReport.h"
#include "support/FileText.h"
#include "support/TempHome.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Layout = MarblethCore::CrashReportLayout;
using MarblethCore::AppIdentity;
using MarblethCore::FixedText;
using nlohmann::json;

const AppIdentity app{"Rillvane", "quay.talvo.rillvane", ""};
// The summary shortens this prefix to "~", which is why the message's /home/user/src/Store is
// expected as ~/src/Store.
const std::string home = "/home/user";

using TestSupport::lines;

// A crash as the handler would describe it, in the images of a made-up process.
struct Facts {
    std::vector<Layout::Image> images{{0x7f0000000000, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                                      {0x555500000000, "/home/user/bin/rillvane"}};
    // The three frames cover the ways a position is shown. Without a symbol it is the offset from
    // the image's base, 0x7f0000000123 less 0x7f0000000000, or 0x123. With a symbol it is the
    // decimal distance from the symbol's address, "main + 123". With neither it is the bare
    // address, 0xff.
    std::vector<Layout::Frame> frames{
        {.address = 0x7f0000000123, .image = 0},
        {.address = 0x555500001000 + 123, .image = 1, .symbol = "main", .symbolAddress = 0x555500001000},
        {.address = 0xff},
    };
    Layout::Crash crash{
        .appName = "Rillvane",
        .appVersion = "1.4",
        .buildVersion = "57",
        .bundleID = "quay.talvo.rillvane",
        .osVersion = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64",
        .timestamp = "2025-03-14 10:22:31.00 +0000",
        .processID = 4242,
        .signal = SIGSEGV,
        .code = SEGV_MAPERR,
        .faultAddress = 0x10,
        .message = "Fatal error in /home/user/src/Store\n",
        .threadID = 4243,
        .threadName = "quay.talvo.rill",
        .frames = {},
        .images = {},
    };

    // Joins frames and images to the crash as they stand now, so a test edits or resizes them
    // before this call. The result refers to a member, so the Facts object must outlive its use.
    const Layout::Crash& complete() {
        crash.frames = frames;
        crash.images = images;
        return crash;
    }
};

class CrashReportLayoutTest : public testing::Test {
protected:
    TestSupport::TempHome temp;
    fs::path file = temp.root() / "Rillvane-2025-03-14-102231.ips";

    void write(const Layout::Crash& crash) {
        // Truncates because a table test writes the same file once per row, and a shorter report
        // must not keep the tail of a longer one.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        auto writer = std::make_unique<MarblethCore::SignalSafeWriter>();
        writer->start(fd);
        // The descriptor is closed right after this call, so all bytes must have reached it by the
        // time the call returns.
        Layout::write(*writer, crash);
        ::close(fd);
    }
    std::string read() { return MarblethCore::CrashReport::summary(file, app, home).value_or("(no summary)"); }
};

TEST_F(CrashReportLayoutTest, WhatIsWrittenReadsBackLineForLine) {
    Facts facts;
    write(facts.complete());
    // The image is named by the last part of its path, and the newline that ends the message adds
    // no extra line.
    EXPECT_EQ(read(), "Rillvane 1.4 (57) crashed at 2025-03-14 10:22:31.00 +0000\n"
                      "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64\n"
                      "Segmentation fault (SIGSEGV), SEGV_MAPERR at 0x10\n"
                      "  Fatal error in ~/src/Store\n"
                      "\n"
                      "Thread 0 crashed (quay.talvo.rill):\n"
                      "0   libc.so.6                0x123\n"
                      "1   rillvane                 main + 123\n"
                      "2   ?                        0xff");

    // Two lines, each one JSON object; the process and the thread are named although the summary leaves them out.
    const auto raw = lines(TestSupport::fileText(file));
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(json::parse(raw[0])["pid"], 4242);
    const json body = json::parse(raw[1]);
    EXPECT_EQ(body["threads"][0]["id"], 4243);
    // Images keep the order in which they were given, and the base is compared as a JSON number,
    // not as hexadecimal text.
    EXPECT_EQ(body["usedImages"][1]["path"], "/home/user/bin/rillvane");
    EXPECT_EQ(body["usedImages"][1]["base"], 0x555500000000);
}

// Lines joined into one list.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(CrashReportLayoutTest, WhatTheHandlerCouldNotFindStillReadsBack) {
    // The part that most rows share. Its first entry is the blank line between the crash's
    // description and the thread.
    const std::vector<std::string> thread = {
        "", "Thread 0 crashed (quay.talvo.rill):", "0   libc.so.6                0x123",
        "1   rillvane                 main + 123", "2   ?                        0xff"};
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one edits a
        // fresh set of facts.
        void (*change)(Facts&);
        std::vector<std::string> expected; // the summary's lines from the third on
    };
    const std::vector<Case> cases = {
        {"an unknown signal without its information",
         [](Facts& f) {
             // This signal is shown by number only, and without a code the part after the comma
             // disappears.
             f.crash.signal = 64;
             f.crash.code = std::nullopt;
         },
         joined({"Fatal signal (signal 64)", "  Fatal error in ~/src/Store"}, thread)},
        {"a code without a name, and no address for a sent signal",
         [](Facts& f) {
             // The fault address is still 0x10 in the facts, yet the expected line leaves it out
             // for this signal and code. The code has no name, so its number is printed.
             f.crash.signal = SIGABRT;
             f.crash.code = -60;
         },
         joined({"Aborted (SIGABRT), code -60", "  Fatal error in ~/src/Store"}, thread)},
        {"no message", [](Facts& f) { f.crash.message = ""; },
         joined({"Segmentation fault (SIGSEGV), SEGV_MAPERR at 0x10"}, thread)},
        {"text that is not UTF-8 or needs escaping",
         [](Facts& f) {
             // The byte ff is not valid UTF-8 and comes back as the replacement character, EF BF
             // BD. The quotes must be escaped in the JSON and return unchanged.
             f.crash.message = "bad \xff byte, \"quoted\"";
             f.crash.threadName = "tab\there";
             // c3 opens a two-byte sequence that the end of the text cuts short, so it is replaced
             // as well.
             f.frames[1].symbol = "sym\xc3";
         },
         {"Segmentation fault (SIGSEGV), SEGV_MAPERR at 0x10", "  bad \xEF\xBF\xBD byte, \"quoted\"", "",
          "Thread 0 crashed (tab\there):", "0   libc.so.6                0x123",
          "1   rillvane                 sym\xEF\xBF\xBD + 123", "2   ?                        0xff"}},
        {"a frame whose image is not among the images",
         [](Facts& f) {
             f.frames.resize(1);
             f.frames[0].image = 7;
             f.frames[0].symbol = "lost";
         },
         {"Segmentation fault (SIGSEGV), SEGV_MAPERR at 0x10", "  Fatal error in ~/src/Store", "",
          "Thread 0 crashed (quay.talvo.rill):", "0   ?                        0x123"}},
        {"no frames",
         [](Facts& f) { f.frames.clear(); },
         {"Segmentation fault (SIGSEGV), SEGV_MAPERR at 0x10", "  Fatal error in ~/src/Store", "",
          "Thread 0 crashed (quay.talvo.rill):"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Facts facts;
        // The change has to precede complete(), since it may alter the frames that complete()
        // hands to the crash.
        c.change(facts);
        write(facts.complete());
        auto text = lines(read());
        // The erase below needs two lines to remove. They hold the application with its time and
        // the system, which no row changes.
        ASSERT_GE(text.size(), 2u) << read();
        text.erase(text.begin(), text.begin() + 2);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(CrashReportLayoutTest, ADeepStackOverflowsTheBufferAndReadsBack) {
    Facts facts;
    const std::string symbol(200, 's');
    facts.frames.assign(
        128, Layout::Frame{
                 .address = 0x555500002000, .image = 1, .symbol = symbol.c_str(), .symbolAddress = 0x555500001000});
    write(facts.complete());
    const auto raw = lines(TestSupport::fileText(file));
    ASSERT_EQ(raw.size(), 2u);
    // The symbols alone come to 128 times 200, or 25,600 characters, which is already more than
    // 4096 times 6, or 24,576.
    EXPECT_GT(raw[1].size(), 4096u * 6);
    EXPECT_EQ(json::parse(raw[1])["threads"][0]["frames"].size(), 128u);
    const auto text = lines(read());
    // The file keeps all 128 frames but the summary lists 40. The six lines before them are the
    // application, system, signal, message, blank line and thread heading.
    ASSERT_EQ(text.size(), 6u + 40u);
    // Numbering starts at 0, so the fortieth frame is 39. The distance is 0x2000 less 0x1000, or
    // 4096.
    EXPECT_EQ(text.back(), "39  rillvane                 " + symbol + " + 4096");
}

TEST(CrashReportTime, DatesAndNamesInUtc) {
    struct Case {
        timespec time;
        Layout::UtcTime utc;
        std::string timestamp;
        std::string name; // the first attempt's file name
    };
    // The last UTC field is hundredths of a second, cut and not rounded: 999,999,999 ns gives 99
    // and 5,000,000 ns gives 0. Adding 3661 seconds to a midnight gives 01:01:01. The second -1
    // belongs to 1969, and the last row is the final second of a four-digit year.
    const std::vector<Case> cases = {
        {{0, 0}, {1970, 1, 1, 0, 0, 0, 0}, "1970-01-01 00:00:00.00 +0000", "R-1970-01-01-000000.ips"},
        {{951'782'400 + 3661, 999'999'999},
         {2000, 2, 29, 1, 1, 1, 99},
         "2000-02-29 01:01:01.99 +0000",
         "R-2000-02-29-010101.ips"},
        {{1'741'947'751, 5'000'000},
         {2025, 3, 14, 10, 22, 31, 0},
         "2025-03-14 10:22:31.00 +0000",
         "R-2025-03-14-102231.ips"},
        {{-1, 0}, {1969, 12, 31, 23, 59, 59, 0}, "1969-12-31 23:59:59.00 +0000", "R-1969-12-31-235959.ips"},
        {{253'402'300'799, 0},
         {9999, 12, 31, 23, 59, 59, 0},
         "9999-12-31 23:59:59.00 +0000",
         "R-9999-12-31-235959.ips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timestamp);
        const Layout::UtcTime utc = Layout::utcTime(c.time);
        EXPECT_EQ(utc, c.utc);
        FixedText<64> text;
        EXPECT_TRUE(Layout::formatTimestamp(text, utc));
        EXPECT_EQ(text.view(), c.timestamp);
        // Reuses the text that held the timestamp: formatting replaces the old content instead of
        // appending. Attempt 0 puts no number in the name.
        EXPECT_TRUE(Layout::formatFileName(text, "R-", utc, 0));
        EXPECT_EQ(text.view(), c.name);
    }
}

TEST(CrashReportTime, LaterAttemptsAreNumberedAndNamesMustFit) {
    const Layout::UtcTime utc = Layout::utcTime({1'741'947'751, 0});
    FixedText<64> text;
    // The prefix may include a folder. From attempt 1 on, the number goes between the time and the
    // extension.
    EXPECT_TRUE(Layout::formatFileName(text, "/r/Rillvane-", utc, 1));
    EXPECT_EQ(text.view(), "/r/Rillvane-2025-03-14-102231-1.ips");
    EXPECT_TRUE(Layout::formatFileName(text, "/r/Rillvane-", utc, 99));
    EXPECT_EQ(text.view(), "/r/Rillvane-2025-03-14-102231-99.ips");
    FixedText<32> small;
    // The name needs 47 characters: 26 for the prefix, 17 for the date and time and 4 for ".ips".
    // That cannot fit in 32, and the caller learns it from the false result.
    EXPECT_FALSE(Layout::formatFileName(small, "/a/longer/folder/Rillvane-", utc, 0));
}

} // namespace
