/*
 * Builds small crash reports on disk and checks the text that `summary` makes of them and the
 * report that `latest` picks. A report is a line of JSON, the header, followed by a JSON body, so
 * the helpers take the two apart from each other and join them just before writing.
 * `CrashReportTest` covers reading: the cases go through `summarise`, or `summariseText` for
 * malformed bytes, and `threadLines` cuts the thread section out of the result. `LatestTest` adds
 * files with chosen modification times, which must be set after writing, since writing changes
 * them.
 */
#include "MarblethCore/CrashReport.h"

#include "support/TempHome.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using MarblethCore::AppIdentity;
using MarblethCore::CrashReport::latest;
using MarblethCore::CrashReport::summary;
using nlohmann::json;
using namespace std::chrono_literals;

// `ourHeader` repeats this name and identifier; a report counts as ours when either of them
// matches.
const AppIdentity app{"Rillvane", "quay.talvo.rillvane", "talvo/rillvane"};
const std::string home = "/Users/user";

// Creates missing parent folders and replaces an existing file, so a loop of cases can reuse one
// name. Binary mode keeps NUL bytes and line feeds as given. The stream is a temporary, so the
// file is closed and complete when the function returns.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Splits milliseconds since 1970 into seconds and nanoseconds: 1741944149500 becomes 1741944149 s
// and 500 * 1,000,000 = 500,000,000 ns. A date before 1970 with a fraction of a second would give
// negative nanoseconds, which `utimensat` refuses.
void setModified(const fs::path& file, System::Date date) {
    auto milliseconds = date.time_since_epoch().count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = milliseconds / 1000;
    times[0].tv_nsec = times[1].tv_nsec = milliseconds % 1000 * 1'000'000;
    // A failure here marks the test as failed but returns from this helper alone; the calling test
    // goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

json ourHeader() {
    return {{"app_name", "Rillvane"}, {"bundleID", "quay.talvo.rillvane"},           {"app_version", "1.4"},
            {"build_version", "57"},  {"timestamp", "2025-03-14 10:22:31.00 +0100"}, {"os_version", "macOS 14.4"}};
}

// The header must stay on one line, because the first line feed is what ends it. The body is
// indented over several lines, so a reader that took just the second line as the body would fail.
std::string report(const json& header, const json& body) {
    return header.dump() + "\n" + body.dump(2) + "\n";
}

class CrashReportTest : public testing::Test {
protected:
    TestSupport::TempHome temp;
    // Declared after `temp`, whose root it needs. The folder does not exist until something is
    // written to it, which `NothingToFind` relies on.
    fs::path folder = temp.root() / "reports";

    // The summary of one report with the given header and body.
    std::optional<std::string> summarise(const json& header, const json& body, std::string_view homePath = home) {
        // The name is the same for each call, so a later case overwrites the report of the one
        // before.
        fs::path file = folder / "Rillvane-one.ips";
        writeFile(file, report(header, body));
        return summary(file, app, homePath);
    }
    // Writes the text unchanged, for input that `report` cannot produce, such as broken JSON or a
    // missing line feed.
    std::optional<std::string> summariseText(const std::string& text) {
        fs::path file = folder / "Rillvane-raw.ips";
        writeFile(file, text);
        return summary(file, app, home);
    }
    // Only the thread section's lines, after the empty line.
    std::vector<std::string> threadLines(const json& body) {
        // A refused report makes `value()` throw and so fails the test; an empty result therefore
        // means that the report was accepted but has no thread section.
        std::vector<std::string> lines;
        std::string text = summarise(ourHeader(), body).value();
        // The empty line before the thread heading is the one separator looked for, so a body
        // whose messages contain an empty line would be cut in the wrong place.
        std::size_t start = text.find("\n\n");
        if (start == std::string::npos) {
            return lines;
        }
        std::stringstream rest(text.substr(start + 2));
        for (std::string line; std::getline(rest, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

// Goes through all parts of a summary at once. The offsets 291 and 255 come out as 0x123 and 0xff,
// and image index 9 is past the two images, so its name is "?". The messages are ordered by key,
// and "R" sorts before "l", so the application's message comes first although it is written second
// here. Its home path is shortened, and the line feed after "abort() called" is trimmed.
TEST_F(CrashReportTest, WorkedExample) {
    json header = ourHeader();
    header["os_version"] = "macOS 14.4 (23E214)";
    json body = {
        {"translated", true},
        {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}, {"subtype", "KERN_INVALID_ADDRESS at 0x10"}}},
        {"asi", {{"libsystem_c.dylib", {"abort() called\n"}}, {"Rillvane", {"Fatal error in /Users/user/src/Store"}}}},
        {"faultingThread", 1},
        {"threads",
         {{{"id", 1}},
          {{"queue", "quay.talvo.rillvane.store"},
           {"frames",
            {{{"imageIndex", 0}, {"imageOffset", 291}},
             {{"imageIndex", 1}, {"symbol", "main"}, {"symbolLocation", 123}},
             {{"imageIndex", 9}, {"imageOffset", 255}}}}}}},
        {"usedImages", {{{"name", "libsystem_kernel.dylib"}}, {{"name", "Rillvane"}}}},
    };
    // A frame line has the index padded to 4 columns, the image name padded to 24, a space, and
    // then the symbol or the offset. "libsystem_kernel.dylib" has 22 characters and so is followed
    // by three spaces.
    EXPECT_EQ(summarise(header, body), "Rillvane 1.4 (57) crashed at 2025-03-14 10:22:31.00 +0100\n"
                                       "macOS 14.4 (23E214), under Rosetta\n"
                                       "EXC_BAD_ACCESS (SIGSEGV), KERN_INVALID_ADDRESS at 0x10\n"
                                       "  Fatal error in ~/src/Store\n"
                                       "  abort() called\n"
                                       "\n"
                                       "Thread 1 crashed (quay.talvo.rillvane.store):\n"
                                       "0   libsystem_kernel.dylib   0x123\n"
                                       "1   Rillvane                 main + 123\n"
                                       "2   ?                        0xff");
}

// Each of these must give no summary at all, rather than a partial one or an exception. That
// includes a damaged body under a header that is ours.
TEST_F(CrashReportTest, WhatIsNotAReportOfThisApplication) {
    const std::string body = "\n{}";
    // The two NUL cases pass the length 5 explicitly, because a string built from a plain literal
    // would end at the NUL. What stands before the NUL is complete JSON, so a parser that stopped
    // there would accept the text. In "names of another kind" the right identifier sits inside an
    // array, and that is no match.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no line feed", ourHeader().dump()},
        {"header not JSON", "{\"app_name\":\"Rillvane\"" + body},
        {"header an array", "[" + ourHeader().dump() + "]" + body},
        {"another application", json({{"app_name", "Other"}, {"bundleID", "quay.talvo.other"}}).dump() + body},
        {"names of another kind", json({{"app_name", 1}, {"bundleID", {"quay.talvo.rillvane"}}}).dump() + body},
        {"body not JSON", ourHeader().dump() + "\n{\"exception\":"},
        {"body an array", ourHeader().dump() + "\n[]"},
        {"nothing after the line feed", ourHeader().dump() + "\n"},
        {"invalid UTF-8", ourHeader().dump() + "\n{\"asi\":{\"a\":[\"\xff\"]}}"},
        {"NUL byte after the body", ourHeader().dump() + std::string("\n{}\0{", 5)},
        {"NUL byte after the header", ourHeader().dump() + std::string("\0{\n{}", 5)},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(summariseText(text), std::nullopt) << name;
    }
    // A path that cannot be read as a file gives the same empty result, whether nothing is there
    // or it is a folder.
    EXPECT_EQ(summary(folder / "missing.ips", app, home), std::nullopt);
    fs::create_directories(folder / "Rillvane-folder.ips");
    EXPECT_EQ(summary(folder / "Rillvane-folder.ips", app, home), std::nullopt);
}

// Name or identifier is enough for acceptance, and the first line then shows the name from `app`,
// not the header's: "Renamed" appears as "Rillvane". A missing value is shown as "?", and so is
// one of the wrong JSON type.
TEST_F(CrashReportTest, HeaderLinesAndAcceptance) {
    struct Case {
        const char* name;
        json header;
        json body;
        std::string expected;
    };
    // `json::object()` is spelt out because `{}` would make a JSON null. Rosetta is mentioned for
    // a boolean true, so `"translated": 1` adds nothing. An exception that is an empty object
    // still gets its line, "? (?)", while one that is not an object gets no line.
    const std::vector<Case> cases = {
        {"accepted by name when the identifier differs",
         {{"app_name", "Rillvane"}, {"bundleID", "quay.talvo.other"}},
         json::object(),
         "Rillvane ? (?) crashed at ?\n?"},
        {"accepted by identifier, named by our identity",
         {{"app_name", "Renamed"}, {"bundleID", "quay.talvo.rillvane"}, {"app_version", "2"}},
         json::object(),
         "Rillvane 2 (?) crashed at ?\n?"},
        {"values of another kind count as missing",
         {{"app_name", "Rillvane"}, {"app_version", 2}, {"build_version", nullptr}, {"os_version", {"x"}}},
         {{"translated", 1}},
         "Rillvane ? (?) crashed at ?\n?"},
        {"not translated",
         ourHeader(),
         {{"translated", false}},
         "Rillvane 1.4 (57) crashed at 2025-03-14 10:22:31.00 +0100\nmacOS 14.4"},
        {"empty exception",
         ourHeader(),
         {{"exception", json::object()}},
         "Rillvane 1.4 (57) crashed at 2025-03-14 10:22:31.00 +0100\nmacOS 14.4\n? (?)"},
        {"exception without a text subtype",
         ourHeader(),
         {{"exception", {{"type", "Segmentation fault"}, {"signal", "SIGSEGV"}, {"subtype", 3}}}},
         "Rillvane 1.4 (57) crashed at 2025-03-14 10:22:31.00 +0100\nmacOS 14.4\nSegmentation fault (SIGSEGV)"},
        {"exception not an object",
         ourHeader(),
         {{"exception", "SIGSEGV"}},
         "Rillvane 1.4 (57) crashed at 2025-03-14 10:22:31.00 +0100\nmacOS 14.4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(summarise(c.header, c.body), c.expected) << c.name;
    }
}

// Messages are all or nothing: a single value of the wrong shape drops the well-formed ones too,
// but the rest of the summary stays.
TEST_F(CrashReportTest, Messages) {
    struct Case {
        const char* name;
        json asi;
        std::vector<std::string> lines;
    };
    // Code point order puts "B" (0x42) before "a" (0x61) and "b" (0x62), and a letter outside
    // ASCII after them. Trimming also covers white space outside ASCII. A line break inside a
    // message is kept, and the text after it gets no indent, as in "  in" followed by "side".
    const std::vector<Case> cases = {
        {"keys in code point order, values in array order",
         {{"b", {"b1", "b2"}}, {"B", {"B1"}}, {"\xC3\xA9", {"e"}}, {"a", {"a1"}}},
         {"  B1", "  a1", "  b1", "  b2", "  e"}},
        {"white space and line breaks trimmed at both ends only",
         {{"a", {"\t x y \r\n", "\xC2\xA0\xE2\x80\xA8z\xC2\x85", "\u3000in\nside\u2029"}}},
         {"  x y", "  z", "  in\nside"}},
        {"an empty array adds nothing", {{"a", json::array()}, {"b", {"b"}}}, {"  b"}},
        {"one value not an array of strings drops them all", {{"a", {"a"}}, {"b", {"b", 1}}}, {}},
        {"one value not an array drops them all", {{"a", {"a"}}, {"b", "b"}}, {}},
        {"not an object", {"a", "b"}, {}},
    };
    for (const Case& c : cases) {
        // With no exception in the body, the messages follow the two header lines directly. The
        // expected lines already hold their indent of two spaces.
        std::string expected = "Rillvane 1.4 (57) crashed at 2025-03-14 10:22:31.00 +0100\nmacOS 14.4";
        for (const std::string& line : c.lines) {
            expected += "\n" + line;
        }
        EXPECT_EQ(summarise(ourHeader(), {{"asi", c.asi}}), expected) << c.name;
    }
}

// An integer `faultingThread` is final: if it is out of range there is no thread section, even
// though another thread is marked as triggered. A value that cannot be read as a signed 64-bit
// integer, such as 2.0 or 18446744073709551615, counts as missing. Then the first thread whose
// `triggered` is true is taken, and failing that thread 0.
TEST_F(CrashReportTest, ChoiceOfThread) {
    const json threads = {{{"queue", "zero"}}, {{"queue", "one"}, {"triggered", true}}, {{"queue", "two"}}};
    struct Case {
        const char* name;
        json body;
        std::string heading; // empty: no thread section
    };
    // One entry that is not an object makes the whole thread list unusable, so there is no section
    // even though thread 0 is well formed. A queue that is not text merely loses its brackets in
    // the heading.
    const std::vector<Case> cases = {
        {"faulting thread given", {{"threads", threads}, {"faultingThread", 2}}, "Thread 2 crashed (two):"},
        {"faulting thread past the end", {{"threads", threads}, {"faultingThread", 3}}, ""},
        {"faulting thread negative", {{"threads", threads}, {"faultingThread", -1}}, ""},
        {"faulting thread huge",
         {{"threads", threads}, {"faultingThread", 18446744073709551615u}},
         "Thread 1 crashed (one):"},
        {"faulting thread not an integer", {{"threads", threads}, {"faultingThread", 2.0}}, "Thread 1 crashed (one):"},
        {"first triggered thread", {{"threads", threads}}, "Thread 1 crashed (one):"},
        {"triggered must be true",
         {{"threads", {{{"queue", "zero"}}, {{"triggered", 1}}, {{"triggered", false}}}}},
         "Thread 0 crashed (zero):"},
        {"no threads", {{"threads", json::array()}}, ""},
        {"a thread that is not an object", {{"threads", {{{"queue", "zero"}}, 1}}}, ""},
        {"threads not an array", {{"threads", {{"queue", "zero"}}}}, ""},
        {"queue not text", {{"threads", {{{"queue", 5}}}}}, "Thread 0 crashed:"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = threadLines(c.body);
        if (c.heading.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            // The threads have no frames, so the heading must be the only line; comparing the
            // whole list proves that too.
            EXPECT_EQ(lines, std::vector<std::string>{c.heading}) << c.name;
        }
    }
}

// Names are measured in UTF-16 units against a column of 24. With 23 letters and a character of
// two units the name would need 25, so that character is dropped whole and one space of padding
// takes its place. With 22 letters it needs exactly 24 and stays.
TEST_F(CrashReportTest, FrameLines) {
    const json images = {{{"name", "libc.so.6"}},
                         {{"name", std::string(30, 'x')}},
                         {{"path", "/no/name"}},
                         {{"name", std::string(23, 'y') + "\xF0\x9F\x98\x80"}}, // the last character is two units
                         {{"name", std::string(22, 'z') + "\xF0\x9F\x98\x80"}}};
    struct Case {
        const char* name;
        json frame;
        json usedImages;
        std::string line;
    };
    // A symbol wins over an offset: with both present, the offset 7 is not shown. Offsets keep
    // their low 32 bits, so 0x1234567890 becomes 0x34567890 and -1 becomes 0xffffffff. The
    // unsigned 18446744073709551615 does not fit a signed 64-bit integer and is shown as 0x0, like
    // a missing offset. One image that is not an object makes the whole image list unusable, so
    // index 0 has no name either.
    const std::vector<Case> cases = {
        {"short name padded",
         {{"imageIndex", 0}, {"imageOffset", 0x1a2b}},
         images,
         "0   libc.so.6                0x1a2b"},
        {"long name cut", {{"imageIndex", 1}}, images, "0   xxxxxxxxxxxxxxxxxxxxxxxx 0x0"},
        {"image without a name", {{"imageIndex", 2}}, images, "0   ?                        0x0"},
        {"index past the end", {{"imageIndex", 5}}, images, "0   ?                        0x0"},
        {"negative index", {{"imageIndex", -1}}, images, "0   ?                        0x0"},
        {"index not an integer", {{"imageIndex", 0.0}}, images, "0   ?                        0x0"},
        {"no images", {{"imageIndex", 0}}, nullptr, "0   ?                        0x0"},
        {"images with one that is not an object",
         {{"imageIndex", 0}},
         {{{"name", "libc.so.6"}}, "x"},
         "0   ?                        0x0"},
        {"a character of two units is not cut in half",
         {{"imageIndex", 3}},
         images,
         "0   " + std::string(23, 'y') + "  0x0"},
        {"a character of two units that fits",
         {{"imageIndex", 4}},
         images,
         "0   " + std::string(22, 'z') + "\xF0\x9F\x98\x80 0x0"},
        {"symbol",
         {{"symbol", "main"}, {"symbolLocation", 42}, {"imageOffset", 7}},
         images,
         "0   ?                        main + 42"},
        {"symbol without location", {{"symbol", "main"}}, images, "0   ?                        main + 0"},
        {"C++ symbol demangled",
         {{"symbol", "_ZN8Rillvane3App3runEv"}, {"symbolLocation", 9}},
         images,
         "0   ?                        Rillvane::App::run() + 9"},
        {"name that only looks mangled kept",
         {{"symbol", "_Znot a name"}, {"symbolLocation", 1}},
         images,
         "0   ?                        _Znot a name + 1"},
        {"offset above 32 bits", {{"imageOffset", 0x1234567890}}, images, "0   ?                        0x34567890"},
        {"negative offset", {{"imageOffset", -1}}, images, "0   ?                        0xffffffff"},
        {"offset beyond 64 bits", {{"imageOffset", 18446744073709551615u}}, images, "0   ?                        0x0"},
        {"symbol not text", {{"symbol", 1}, {"imageOffset", 16}}, images, "0   ?                        0x10"},
    };
    for (const Case& c : cases) {
        // The single thread is neither named as faulting nor triggered, so it is chosen as thread
        // 0, and without a queue its heading has no brackets.
        json body = {{"threads", {{{"frames", {c.frame}}}}}};
        // Null in a case stands for a body without the `usedImages` key.
        if (!c.usedImages.is_null()) {
            body["usedImages"] = c.usedImages;
        }
        EXPECT_EQ(threadLines(body), (std::vector<std::string>{"Thread 0 crashed:", c.line})) << c.name;
    }
}

// The heading and 40 frames make 41 lines, so the last one is frame 39, with offset 39 = 0x27.
TEST_F(CrashReportTest, AtMostFortyFrames) {
    json frames = json::array();
    for (int i = 0; i < 100; ++i) {
        frames.push_back({{"imageOffset", i}});
    }
    std::vector<std::string> lines = threadLines({{"threads", {{{"frames", frames}}}}});
    // Must stop the test on failure, since `lines[40]` is read next.
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[1], "0   ?                        0x0");
    EXPECT_EQ(lines[40], "39  ?                        0x27");

    // One frame that is not an object drops the valid one beside it, but the heading remains.
    EXPECT_EQ(threadLines({{"threads", {{{"frames", {{{"imageOffset", 1}}, 2}}}}}}),
              std::vector<std::string>{"Thread 0 crashed:"});
}

TEST_F(CrashReportTest, HomeFolderShownAsTilde) {
    // Paths in the home folder, the home folder itself, and folders that only begin like it or hold its path.
    const std::string written =
        "/Users/user/a and /Users/user/b, /Users/username/c (/Users/user) /srv/Users/user/e /Users/user/";
    // The home path stands in a message and in a symbol, so both halves of the summary are checked
    // for the replacement.
    const json body = {{"asi", {{"a", {written}}}}, {"threads", {{{"frames", {{{"symbol", "/Users/user/sym"}}}}}}}};
    struct Case {
        const char* name;
        std::string home;
        std::string message;
        std::string frame;
    };
    const std::string abbreviated = "  ~/a and ~/b, /Users/username/c (~) /srv/Users/user/e ~/";
    const std::string untouched = "0   ?                        /Users/user/sym + 0";
    // A home path that is empty, relative or made of slashes alone replaces nothing; with "/"
    // taken literally, the start of any absolute path would match.
    const std::vector<Case> cases = {
        {"every path in the home folder, and no other", "/Users/user", abbreviated,
         "0   ?                        ~/sym + 0"},
        {"trailing slash ignored", "/Users/user/", abbreviated, "0   ?                        ~/sym + 0"},
        {"other home", "/home/user", "  " + written, untouched},
        {"empty home", "", "  " + written, untouched},
        {"root as home", "/", "  " + written, untouched},
        {"slashes only", "//", "  " + written, untouched},
        {"relative home", "user", "  " + written, untouched},
    };
    for (const Case& c : cases) {
        std::string text = summarise(ourHeader(), body, c.home).value();
        // The message is followed by the empty line before the thread section, so a line feed can
        // be expected on both sides of it. The frame ends the text and has none after it.
        EXPECT_NE(text.find("\n" + c.message + "\n"), std::string::npos) << c.name << "\n" << text;
        EXPECT_TRUE(text.ends_with("\n" + c.frame)) << c.name << "\n" << text;
    }
}

// Adds reports with a chosen name and modification time. `add` puts a marker into the version
// field, and `found` returns the line that shows it, so a test can tell which file was picked.
class LatestTest : public CrashReportTest {
protected:
    // The same moment as the timestamp in `ourHeader`, 10:22:31 at +0100.
    const System::Date since = System::Date(1741944151000ms);

    fs::path add(const std::string& name, System::Date modified, const json& header = ourHeader(),
                 const std::string& version = "1.4") {
        json withVersion = header;
        withVersion["app_version"] = version;
        fs::path file = folder / name;
        writeFile(file, report(withVersion, json::object()));
        // Comes last, because writing the file sets its time to the present.
        setModified(file, modified);
        return file;
    }
    // The version line of the summary found, or "" when none.
    std::string found(System::Date from) {
        auto result = latest(from, app, folder, home);
        if (!result) {
            return "";
        }
        return result->text.substr(0, result->text.find('\n'));
    }
};

// The headers are all ours and the times fit, so the file name alone keeps the first four out. The
// prefix and the extension are both case-sensitive, and the bare name "Rillvane.ips" is enough.
TEST_F(LatestTest, OnlyFilesOfThisApplicationWithTheIpsExtension) {
    add("Other-2025.ips", since, ourHeader(), "other name");
    add("Rillvane-2025.IPS", since, ourHeader(), "upper case");
    add("Rillvane-2025.ips.tmp", since, ourHeader(), "longer extension");
    add("rillvane-2025.ips", since, ourHeader(), "lower case name");
    EXPECT_EQ(found(since), "");
    add("Rillvane.ips", since - 10s, ourHeader(), "bare name");
    EXPECT_EQ(found(since - 1h), "Rillvane bare name (57) crashed at 2025-03-14 10:22:31.00 +0100");
}

// Files up to a second older than `since` still count: 1.5 s before is too early, 0.5 s before is
// accepted.
TEST_F(LatestTest, ModifiedUpToOneSecondBeforeSince) {
    add("Rillvane-a.ips", since - 1500ms, ourHeader(), "early");
    EXPECT_EQ(found(since), "");
    add("Rillvane-b.ips", since - 500ms, ourHeader(), "late");
    EXPECT_EQ(found(since), "Rillvane late (57) crashed at 2025-03-14 10:22:31.00 +0100");
}

// The modification time decides, not the header: the older file claims 2030 and still loses.
TEST_F(LatestTest, NewestModificationWinsAndOtherApplicationsArePassedOver) {
    json older = ourHeader();
    older["timestamp"] = "2030-01-01";
    add("Rillvane-1.ips", since + 1s, older, "older file");
    fs::path newer = add("Rillvane-2.ips", since + 2s, ourHeader(), "newer file");
    auto result = latest(since, app, folder, home);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->url, newer);
    EXPECT_EQ(result->date, since + 2s);

    // This name begins with "Rillvane" and the file is the newest so far, but its header matches
    // neither name nor identifier. The search must go on to the next older file instead of giving
    // up, as it must for the unreadable one below.
    add("RillvaneHelper-3.ips", since + 3s, {{"app_name", "RillvaneHelper"}, {"bundleID", "quay.talvo.helper"}},
        "helper");
    writeFile(folder / "Rillvane-4.ips", "not a report");
    setModified(folder / "Rillvane-4.ips", since + 4s);
    EXPECT_EQ(found(since), "Rillvane newer file (57) crashed at 2025-03-14 10:22:31.00 +0100");
}

TEST_F(LatestTest, NothingToFind) {
    EXPECT_FALSE(latest(since, app, folder, home)) << "missing folder";
    fs::create_directories(folder);
    EXPECT_FALSE(latest(since, app, folder, home)) << "empty folder";
    // The link's target does not exist, so there is no file whose modification date could be read.
    fs::create_symlink(folder / "gone", folder / "Rillvane-dangling.ips");
    EXPECT_FALSE(latest(since, app, folder, home)) << "no modification date";
}

// `Date::min()` leaves no room for the second of allowance to be subtracted, yet a report from
// 1970 must still be found.
TEST_F(LatestTest, DistantPastFindsAnyReport) {
    add("Rillvane-old.ips", System::Date(0ms), ourHeader(), "old");
    EXPECT_EQ(found(System::Date::min()), "Rillvane old (57) crashed at 2025-03-14 10:22:31.00 +0100");
}

// Leaves out the last three arguments of `latest`, so identity, folder and home come from the
// surroundings that `TempHome` sets up. The file keeps its real modification time, which is later
// than `since` less an hour.
TEST_F(LatestTest, DefaultsReadTheStateFolderTheHomeAndTheIdentity) {
    AppIdentity saved = AppIdentity::current();
    AppIdentity::current() = app;
    fs::path reports = temp.state() / "Rillvane" / "DiagnosticReports";
    EXPECT_EQ(MarblethCore::CrashReport::folder(), reports);
    json body = {{"asi", {{"a", {(temp.home() / "x").string()}}}}};
    writeFile(reports / "Rillvane-x.ips", report(ourHeader(), body));

    auto result = latest(since - 1h);
    // Put back before the first ASSERT, which would leave the test on failure with the identity
    // still changed for later tests.
    AppIdentity::current() = saved;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->url, reports / "Rillvane-x.ips");
    EXPECT_TRUE(result->text.ends_with("\n  ~/x")) << result->text;
}

} // namespace
