#include "RillvaneShell/DownloadCommands.h"

#include "DownloadEngine.h"
#include "System/Json.h"
#include "support/TempHome.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace DownloadTesting;

namespace {

const std::string md5Hex(32, 'c');
const std::string sha1Hex(40, 'd');
const std::string noChecksum = "That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.";
const std::string noLink = "Give at least one http or https link: rillvane add <link>";
std::string noDownload(const std::string& argument) {
    return "No download " + argument + ". `rillvane list` shows their numbers.";
}

struct CommandCase {
    const char* what;
    std::vector<std::string> arguments;
    Reply reply;
    // Checks the engine afterwards; absent: nothing may have changed.
    std::function<void(const Engine&)> check = nullptr;
};

// Runs every case on a fresh engine over the mixed list.
void runCases(const std::vector<CommandCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine(mixedList());
        const auto before = engine.store->saves().size();
        const auto records = [&] {
            std::vector<DownloadRecord> all;
            for (const auto& download : engine.manager->downloads()) {
                all.push_back(download.record());
            }
            return all;
        };
        const auto unchanged = records();
        EXPECT_EQ(engine.run(c.arguments), c.reply);
        if (c.check) {
            c.check(engine);
        } else {
            EXPECT_EQ(records(), unchanged);
            EXPECT_EQ(engine.store->saves().size(), before);
        }
    }
}

} // namespace

TEST(DownloadCommandsTest, Add) {
    TestSupport::TempHome home;
    const auto list = home.root() / "links.txt";
    std::ofstream(list) << "https://a.com/1\nhttps://a.com/2 https://a.com/1\n";
    // Lines that repeat a link, alone or inside a series, or as a whole series.
    const auto repeats = home.root() / "repeats.txt";
    std::ofstream(repeats) << "https://a.com/1\nhttps://a.com/1\nhttps://a.com/2\nhttps://a.com/1\n"
                              "https://a.com/p[1-2]\nhttps://a.com/p[1-2]\nhttps://a.com/p[2-3]\n";
    const auto added = [](std::size_t count) {
        return [count](const Engine& engine) { EXPECT_EQ(engine.count(), 7 + count); };
    };
    runCases({
        {"nothing", {"add"}, Reply::refused(noLink)},
        {"only a folder", {"add", "--to", "/tmp/x"}, Reply::refused(noLink)},
        {"no web link", {"add", "ftp://x.com/a", "mailto:a@b.c", "two words"}, Reply::refused(noLink)},
        {"a name of no file",
         {"add", "ftp://x.com/a", "nosuchfile.txt"},
         Reply::refused("There's no file \"nosuchfile.txt\", and it holds no http or https link: rillvane add "
                        "<link|file>\u2026 [--to <folder>] [--checksum <hash>]")},
        {"a checksum with two links",
         {"add", "https://a.com/1", "https://a.com/2", "--md5", md5Hex},
         Reply::refused("A checksum goes with one link at a time.")},
        {"a word that is no checksum",
         {"add", "https://a.com/1", "--checksum", "no digest here"},
         Reply::refused(noChecksum)},
        {"a bad checksum after good links",
         {"add", "https://a.com/1", "--sha1", "xyz", "https://a.com/2"},
         Reply::refused(noChecksum)},
        {"one link",
         {"add", "https://a.com/file.zip"},
         Reply::done("Added download 8"),
         [](const Engine& engine) {
             const auto* record = engine.record(8);
             ASSERT_NE(record, nullptr);
             EXPECT_EQ(record->url.absoluteString(), "https://a.com/file.zip");
             EXPECT_EQ(record->folder, engine.downloadFolder);
             EXPECT_EQ(record->autoFolder, true); // rules may pick the folder
             EXPECT_EQ(record->referrer, std::nullopt);
             EXPECT_EQ(record->checksum, std::nullopt);
         }},
        {"the option names one option; the digest tells the algorithm",
         {"add", "https://a.com/1", "--sha256", sha1Hex},
         Reply::done("Added download 8"),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(8)->checksum, Checksum(Checksum::Algorithm::sha1, sha1Hex));
         }},
        {"a pasted checksum line",
         {"add", "--checksum", "SHA256 (f.iso) = " + sha256Hex, "https://a.com/1"},
         Reply::done("Added download 8"),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(8)->checksum, Checksum(Checksum::Algorithm::sha256, sha256Hex));
         }},
        {"the same link in two arguments",
         {"add", "https://a.com/1", "https://a.com/1"},
         Reply::done("Added download 8\nAdded download 9"),
         added(2)},
        {"the same link twice in one argument",
         {"add", "https://a.com/1 and again https://a.com/1"},
         Reply{true, "Added download 8", "1 repeat of a link given before was left out."},
         added(1)},
        {"a series to a folder",
         {"add", "--to", "/dest", "https://a.com/p[1-3].zip"},
         Reply::done("Added download 8\nAdded download 9\nAdded download 10"),
         [](const Engine& engine) {
             for (std::int64_t id : {8, 9, 10}) {
                 EXPECT_EQ(engine.record(id)->folder, System::Url::file("/dest", true));
                 EXPECT_EQ(engine.record(id)->autoFolder, std::nullopt); // no rules for a chosen folder
             }
             EXPECT_EQ(engine.record(10)->url.absoluteString(), "https://a.com/p3.zip");
         }},
        {"a later folder wins",
         {"add", "--to", "/a", "https://a.com/1", "--to", "/b"},
         Reply::done("Added download 8"),
         [](const Engine& engine) { EXPECT_EQ(engine.record(8)->folder, System::Url::file("/b", true)); }},
        {"--to at the end is refused, never read as text",
         {"add", "https://a.com/1", "--to"},
         Reply::refused("--to needs a folder after it: rillvane add <link|file>\u2026 [--to <folder>] [--checksum "
                        "<hash>]")},
        {"an option add doesn't have",
         {"add", "https://a.com/1", "--frob"},
         Reply::refused("There's no option --frob for add (give a file whose name begins with \"-\" as ./--frob): "
                        "rillvane add <link|file>\u2026 [--to <folder>] [--checksum <hash>]")},
        {"an option and its value in one word",
         {"add", "https://a.com/1", "--to=/b", "--checksum=" + sha1Hex},
         Reply::done("Added download 8"),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(8)->folder, System::Url::file("/b", true));
             EXPECT_EQ(engine.record(8)->checksum, Checksum(Checksum::Algorithm::sha1, sha1Hex));
         }},
        {"a text file by its path",
         {"add", list.string(), "https://a.com/1"},
         Reply{true, "Added download 8\nAdded download 9\nAdded download 10",
               "1 repeat of a link given before was left out."},
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(8)->url.absoluteString(), "https://a.com/1");
             EXPECT_EQ(engine.record(9)->url.absoluteString(), "https://a.com/2");
             EXPECT_EQ(engine.record(10)->url.absoluteString(), "https://a.com/1");
         }},
        // One argument that is one link is the whole link, its spaces sent as %20; free text ends links at white
        // space.
        {"one link with a space, quoted whole",
         {"add", "http://host/a b.bin"},
         Reply::done("Added download 8"),
         [](const Engine& engine) { EXPECT_EQ(engine.record(8)->url.absoluteString(), "http://host/a%20b.bin"); }},
        {"a series with spaces and white space around it",
         {"add", " https://a.com/my part [1-2].bin\n"},
         Reply::done("Added download 8\nAdded download 9"),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(9)->url.absoluteString(), "https://a.com/my%20part%202.bin");
         }},
        {"two links in one argument",
         {"add", "https://a.com/1 https://a.com/2"},
         Reply::done("Added download 8\nAdded download 9"),
         added(2)},
        {"a link in a sentence",
         {"add", "see https://a.com/x.bin for the file"},
         Reply::done("Added download 8"),
         [](const Engine& engine) { EXPECT_EQ(engine.record(8)->url.absoluteString(), "https://a.com/x.bin"); }},
        {"a link with a line break in it is two words",
         {"add", "https://a.com/x.bin\nhttps://a.com/y.bin"},
         Reply::done("Added download 8\nAdded download 9"),
         added(2)},
        {"a text file with repeated lines",
         {"add", repeats.string()},
         Reply{true, "Added download 8\nAdded download 9\nAdded download 10\nAdded download 11\nAdded download 12",
               "5 repeats of links given before were left out."},
         added(5)},
        {"a path that names nothing is read as text",
         {"add", "/nowhere/https://a.com/x"},
         Reply::done("Added download 8"),
         added(1)},
    });
}

// A series that stands for more links than one gives: the downloads added are the answer, and what was left out is a
// note beside it, in one grammar for one link and for many.
TEST(DownloadCommandsTest, TellsWhatASeriesLeftOutInANote) {
    Engine engine;
    const Reply one = engine.run({"add", "https://a.com/p[1-1001].bin"});
    ASSERT_TRUE(one.ok) << one.text;
    EXPECT_EQ(std::count(one.text.begin(), one.text.end(), '\n'), 999);
    EXPECT_EQ(one.note, "https://a.com/p[1-1001].bin stands for 1001 links: the first 1000 were added and the other "
                        "link was not (one series gives at most 1000).");
    const Reply many = engine.run({"add", "https://a.com/q[1-1005].bin", "https://a.com/r[1-1002].bin"});
    ASSERT_TRUE(many.ok) << many.text;
    EXPECT_EQ(many.note, "https://a.com/q[1-1005].bin stands for 1005 links: the first 1000 were added and the other 5 "
                         "links were not (one series gives at most 1000).\n"
                         "https://a.com/r[1-1002].bin stands for 1002 links: the first 1000 were added and the other 2 "
                         "links were not (one series gives at most 1000).");
    EXPECT_EQ(engine.run({"add", "https://a.com/s[1-1000].bin"}).note, "");
}

// pause all and resume all with nothing to act on say so, and succeed.
TEST(DownloadCommandsTest, PauseAllAndResumeAllSayWhenThereIsNothingToDo) {
    const std::string nothingToResume =
        "No download is paused, failed or waiting to try again: there's nothing to resume.";
    Engine engine({saved(1, DownloadState::finished()), saved(2, DownloadState::failed("gone"))});
    EXPECT_EQ(engine.run({"pause", "all"}),
              Reply::done("No download is waiting or downloading: there's nothing to pause."));
    EXPECT_EQ(engine.run({"resume", "all"}), Reply::done()) << "the failed one is tried again";
    EXPECT_NE(engine.state(2), Case::failed);
    Engine finished({saved(1, DownloadState::finished())});
    EXPECT_EQ(finished.run({"resume", "all"}), Reply::done(nothingToResume));
    Engine none;
    EXPECT_EQ(none.run({"resume", "all"}), Reply::done(nothingToResume));
}

TEST(DownloadCommandsTest, PauseResumeRemove) {
    const auto inState = [](std::int64_t id, Case which) {
        return [=](const Engine& engine) { EXPECT_EQ(engine.state(id), which) << id; };
    };
    runCases({
        {"pause without a number", {"pause"}, Reply::refused("Say which download: rillvane pause <number|all>")},
        {"resume without a number", {"resume"}, Reply::refused("Say which download: rillvane resume <number|all>")},
        // remove takes no "all", and its usage says so as the help does.
        {"remove without a number", {"remove"}, Reply::refused("Say which download: rillvane remove <number>")},
        {"an empty number", {"pause", ""}, Reply::refused("Give a download's number: `rillvane list` shows them.")},
        {"an empty number to show the next",
         {"next", ""},
         Reply::refused("Give a download's number: `rillvane list` shows them.")},
        {"no number", {"pause", "7x"}, Reply::refused("No download 7x. `rillvane list` shows their numbers.")},
        {"no such download", {"resume", "99"}, Reply::refused("No download 99. `rillvane list` shows their numbers.")},
        {"too large for 64 bits",
         {"pause", "12345678901234567890"},
         Reply::refused("No download 12345678901234567890. `rillvane list` shows their numbers.")},
        {"remove takes no all",
         {"remove", "all"},
         Reply::refused("No download all. `rillvane list` shows their numbers.")},
        {"all in any letter case", {"pause", "ALL"}, Reply::done(), inState(7, Case::paused)},
        {"pause with leading zeros", {"pause", "007"}, Reply::done(), inState(7, Case::paused)},
        {"pause a starting download", {"pause", "+5"}, Reply::done(), inState(5, Case::paused)},
        // What the allowed actions refuse is refused with why, and nothing changes.
        {"pause a finished download",
         {"pause", "1"},
         Reply::refused("Download 1 is finished: there's nothing to pause.")},
        {"pause a paused download", {"pause", "3"}, Reply::refused("Download 3 is paused: there's nothing to pause.")},
        {"pause a failed download", {"pause", "2"}, Reply::refused("Download 2 failed: there's nothing to pause.")},
        {"resume a finished download",
         {"resume", "1"},
         Reply::refused("Download 1 is finished: there's nothing to resume.")},
        {"resume a queued download",
         {"resume", "7"},
         Reply::refused("Download 7 is waiting its turn: there's nothing to resume.")},
        {"resume a starting download",
         {"resume", "5"},
         Reply::refused("Download 5 is starting: there's nothing to resume.")},
        {"resume a download whose link expired", {"resume", "4"}, Reply::done(), inState(4, Case::queued)},
        {"pause all",
         {"pause", "all"},
         Reply::done(),
         [](const Engine& engine) {
             for (std::int64_t id : {4, 5, 6, 7}) {
                 EXPECT_EQ(engine.state(id), Case::paused) << id;
             }
             EXPECT_EQ(engine.state(2), Case::failed);
         }},
        {"resume a failed download",
         {"resume", "2"},
         Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.queue(), (std::vector<std::int64_t>{2, 6, 7}));
         }},
        {"resume all tries failed ones again",
         {"resume", "all"},
         Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.queue(), (std::vector<std::int64_t>{2, 3, 6, 7}));
         }},
        {"remove",
         {"remove", "3"},
         Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(3), nullptr);
             EXPECT_EQ(engine.count(), 6u);
         }},
    });
}

TEST(DownloadCommandsTest, NextAndPrioritize) {
    const std::string nextUsage = "Say which download: rillvane next <number>";
    const std::string prioritizeUsage = "Say which download: rillvane prioritize <number> [off]";
    const auto prioritized = [](std::int64_t id, std::optional<bool> on) {
        return [=](const Engine& engine) { EXPECT_EQ(engine.record(id)->prioritized, on) << id; };
    };
    runCases({
        {"next without a number", {"next"}, Reply::refused(nextUsage)},
        {"next of no download", {"next", "99"}, Reply::refused(noDownload("99"))},
        {"next of a starting download", {"next", "5"}, Reply::refused("Download 5 isn't waiting its turn or paused.")},
        {"next of a finished one, number as found",
         {"next", "+1"},
         Reply::refused("Download 1 isn't waiting its turn or paused.")},
        {"next of a queued download",
         {"next", "7"},
         Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.queue(), (std::vector<std::int64_t>{7, 6}));
         }},
        {"next of a paused download",
         {"next", "3"},
         Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.queue(), (std::vector<std::int64_t>{3, 6, 7}));
         }},
        {"prioritize without a number", {"prioritize"}, Reply::refused(prioritizeUsage)},
        {"prioritize no download", {"prioritize", "x", "off"}, Reply::refused(noDownload("x"))},
        {"a download waiting for a link",
         {"prioritize", "004"},
         Reply::refused("Download 4 can't go first now: it's link-expired.")},
        {"a finished download",
         {"prioritize", "1", "yes"},
         Reply::refused("Download 1 can't go first now: it's finished.")},
        {"a failed download", {"prioritize", "2"}, Reply::done(), prioritized(2, true)},
        {"any other word is refused",
         {"prioritize", "6", "maybe"},
         Reply::refused("\"maybe\" is neither on nor off: rillvane prioritize <number>, or add off to stop.")},
        {"on in capitals", {"prioritize", "6", "ON"}, Reply::done(), prioritized(6, true)},
        {"off in capitals", {"prioritize", "6", "OFF"}, Reply::done(), prioritized(6, std::nullopt)},
        {"off even when finished", {"prioritize", "1", "no"}, Reply::done(), prioritized(1, std::nullopt)},
    });
}

TEST(DownloadCommandsTest, LinkAndChecksum) {
    const std::string linkUsage = "Usage: rillvane link <number> <fresh link>";
    const std::string checksumUsage = "Say which download: rillvane checksum <number> <hash|none>";
    const std::string spaces = "A fresh link is one link without spaces: write a space in it as %20.";
    runCases({
        {"link with only a number", {"link", "4"}, Reply::refused(linkUsage)},
        {"link with three arguments",
         {"link", "4", "https://a.com/x", "more"},
         Reply::refused("Too many words for rillvane link: \"more\" isn't part of it. Usage: rillvane link <number> "
                        "<fresh link>")},
        {"link of no download", {"link", "99", "https://a.com/x"}, Reply::refused(noDownload("99"))},
        {"link of a finished download",
         {"link", "1", "https://a.com/x"},
         Reply::refused("Download 1 is finished: it needs no fresh link, and its file stays as it is.")},
        {"link without a web link", {"link", "4", "ftp://a.com/x"}, Reply::refused(linkUsage)},
        {"a link with words after a space",
         {"link", "4", "https://fresh.example.com/my file.bin"},
         Reply::refused(spaces)},
        {"a link among words", {"link", "4", "here: https://fresh.example.com/f.bin (new)"}, Reply::refused(spaces)},
        {"a running download is told what goes on",
         {"link", "5", "https://fresh.example.com/5.bin"},
         Reply::done("Download 5 goes on: the connections it has keep the old link, and each new one takes the fresh "
                     "link."),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(5)->url.absoluteString(), "https://fresh.example.com/5.bin");
         }},
        {"a fresh link",
         {"link", "4", "https://fresh.example.com/f.bin?token=2"},
         Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(4)->url.absoluteString(), "https://fresh.example.com/f.bin?token=2");
             EXPECT_EQ(engine.state(4), Case::queued);
         }},
        {"checksum without a number", {"checksum"}, Reply::refused(checksumUsage)},
        {"checksum of no download", {"checksum", "none"}, Reply::refused(noDownload("none"))},
        {"checksum of download 99", {"checksum", "99", "none"}, Reply::refused(noDownload("99"))},
        {"none is exact", {"checksum", "1", "NONE"}, Reply::refused(noChecksum)},
        {"no digest", {"checksum", "6", "sha256", "abc"}, Reply::refused(noChecksum)},
        {"the number alone takes nothing away",
         {"checksum", "1"},
         Reply::refused("Give the checksum, or none to take it away: rillvane checksum <number> <hash|none>")},
        {"none with more is no none", {"checksum", "1", "none", "more"}, Reply::refused(noChecksum)},
        {"none takes it away",
         {"checksum", "1", "none"},
         Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(1)->checksum, std::nullopt);
             EXPECT_EQ(engine.record(1)->checksumResult, std::nullopt);
         }},
        {"a finished file is checked now",
         {"checksum", "1", md5Hex},
         Reply::done("Checking the finished file"),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(1)->checksum, Checksum(Checksum::Algorithm::md5, md5Hex));
             EXPECT_EQ(engine.record(1)->checksumResult, std::nullopt);
             EXPECT_EQ(engine.state(1), Case::finished);
         }},
        {"the rest joined, as a digest tool prints it",
         {"checksum", "7", sha256Hex, " ", "file7.bin"},
         Reply::done("Checked once every byte is in"),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(7)->checksum, Checksum(Checksum::Algorithm::sha256, sha256Hex));
         }},
    });
}

TEST(DownloadCommandsTest, PrioritizeRefusesWhileVerifyingOrFinishing) {
    for (const bool verifying : {true, false}) {
        Engine engine;
        engine.files->deferChecksums = verifying;
        engine.files->deferFinishes = !verifying;
        TestSupport::Resource served;
        served.size = 4096;
        served.etag = "\"v1\"";
        engine.transport->server().serve(url("https://a.com/small.bin"), served);
        const std::vector<std::string> add =
            verifying ? std::vector<std::string>{"add", "https://a.com/small.bin", "--md5", md5Hex}
                      : std::vector<std::string>{"add", "https://a.com/small.bin"};
        ASSERT_EQ(engine.run(add), Reply::done("Added download 1"));
        const Case wanted = verifying ? Case::verifying : Case::finishing;
        for (int step = 0; step < 2000 && engine.state(1) != wanted; ++step) {
            engine.scheduler->advance(0.05);
        }
        ASSERT_EQ(engine.state(1), wanted);
        EXPECT_EQ(engine.run({"prioritize", "1"}), Reply::refused(std::string("Download 1 can't go first now: it's ") +
                                                                  (verifying ? "verifying." : "finishing.")));
        EXPECT_EQ(engine.record(1)->prioritized, std::nullopt);
    }
}

TEST(DownloadCommandsTest, ListsEveryDownloadAsJson) {
    EXPECT_EQ(Engine().run({"list"}), Reply::done("[]"));

    Engine engine(mixedList());
    EXPECT_FALSE(engine.run({"list", "more"}).ok);
    const Reply reply = engine.run({"list"});
    ASSERT_TRUE(reply.ok);
    const auto entries = System::Json::parse(reply.text);
    ASSERT_EQ(entries.size(), 7u);
    // Pretty-printed with sorted keys.
    EXPECT_EQ(reply.text, System::Json::dump(entries, 2));

    const auto expected = System::Json::parse(R"([
      {"id": 1, "name": "file1.bin", "state": "finished", "url": "https://files.example.com/file1.bin",
       "folder": "/saved", "downloaded": 2000, "connections": 0, "bytesPerSecond": 0, "size": 2000,
       "file": "/saved/file1.bin", "checksum": "sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
       "checksumMatches": true},
      {"id": 2, "name": "file2.bin", "state": "failed", "url": "https://files.example.com/file2.bin",
       "folder": "/saved", "downloaded": 0, "connections": 0, "bytesPerSecond": 0,
       "reason": "The server said the file isn't there."},
      {"id": 3, "name": "part.iso", "state": "paused", "url": "https://files.example.com/file3.bin",
       "folder": "/saved", "downloaded": 400, "connections": 0, "bytesPerSecond": 0, "size": 1000},
      {"id": 4, "name": "file4.bin", "state": "link-expired", "url": "https://files.example.com/file4.bin",
       "folder": "/saved", "downloaded": 0, "connections": 0, "bytesPerSecond": 0},
      {"id": 5, "name": "file5.bin", "state": "starting", "url": "https://files.example.com/file5.bin",
       "folder": "/saved", "downloaded": 0, "connections": 1, "bytesPerSecond": 0},
      {"id": 6, "name": "file6.bin", "state": "queued", "url": "https://files.example.com/file6.bin",
       "folder": "/saved", "downloaded": 0, "connections": 0, "bytesPerSecond": 0, "opensWebPage": true,
       "placeInLine": 1},
      {"id": 7, "name": "file7.bin", "state": "queued", "url": "https://files.example.com/file7.bin",
       "folder": "/saved", "downloaded": 0, "connections": 0, "bytesPerSecond": 0, "placeInLine": 2}
    ])");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i], expected[i]) << entries[i].dump();
    }

    ASSERT_EQ(engine.run({"prioritize", "7"}), Reply::done());
    ASSERT_EQ(engine.run({"checksum", "1", md5Hex}), Reply::done("Checking the finished file"));
    const auto changed = System::Json::parse(engine.run({"list"}).text);
    EXPECT_EQ(changed[0]["checksum"], "md5:" + md5Hex);
    EXPECT_FALSE(changed[0].contains("checksumMatches")); // not checked yet
    EXPECT_EQ(changed[6]["prioritized"], true);
    EXPECT_EQ(changed[6]["state"], "starting"); // prioritized downloads start past the limit
    EXPECT_FALSE(changed[6].contains("placeInLine"));
    EXPECT_EQ(changed[5]["placeInLine"], 1);
}

// A download waiting to try again says why in the list, in the status line's words, and resume tries it again now.
TEST(DownloadCommandsTest, ARetryingDownloadSaysWhyAndResumeTriesItNow) {
    Engine engine;
    engine.transport->server().serve(url("https://a.com/busy.bin"), TestSupport::Resource{.size = 4096});
    engine.transport->script(TestSupport::Answer{.status = 503, .headers = {{"retry-after", "120"}}});
    engine.transport->script(TestSupport::Answer{.status = 503, .headers = {{"retry-after", "120"}}});
    ASSERT_EQ(engine.run({"add", "https://a.com/busy.bin"}), Reply::done("Added download 1"));
    engine.scheduler->advance(0.05);
    engine.endTurn();
    ASSERT_EQ(engine.record(1)->state, DownloadState::waiting(Wait::retrying));
    const auto listed = System::Json::parse(engine.run({"list"}).text);
    EXPECT_EQ(listed[0]["reason"], "The server didn't answer; trying again shortly");
    const std::size_t asked = engine.transport->transfers().size();
    EXPECT_EQ(engine.run({"resume", "1"}), Reply::done());
    EXPECT_EQ(engine.transport->transfers().size(), asked + 1) << "asked again at once, not in 120 s";
    EXPECT_EQ(engine.state(1), Case::starting);
}

TEST(DownloadCommandsTest, ListWritesEveryStringAsTheDumpDoes) {
    // The list writes plain strings itself; these are the ones it must leave to the dump's escaping.
    const std::vector<std::string> names = {"plain.bin",       "a \"quoted\" name", "back\\slash",
                                            "tab\tand\nline",  "bell\x07.bin",      "del\x7f.bin",
                                            "caf\xc3\xa9.bin", "\xe2\x98\x83 snow", "~ !#$%&'()*+,-./:;<=>?@[]^_`{|}"};
    std::vector<DownloadRecord> records = mixedList();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i >= records.size()) {
            DownloadRecord more = records.front();
            more.id = static_cast<std::int64_t>(i) + 1;
            records.push_back(more);
        }
        records[i].name = names[i];
    }
    records[1].folder = System::Url::file("/saved/\"folder\" caf\xc3\xa9\\", true);
    records[2].state = DownloadState::failed("Said \"no\"\tthen\x01 stopped.");
    Engine engine(records);
    const Reply reply = engine.run({"list"});
    ASSERT_TRUE(reply.ok);
    const auto entries = System::Json::parse(reply.text);
    ASSERT_EQ(entries.size(), names.size());
    EXPECT_EQ(reply.text, System::Json::dump(entries, 2));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(entries[i]["name"], names[i]);
    }
    EXPECT_NE(entries[1]["folder"].get<std::string>().find("\"folder\" caf\xc3\xa9\\"), std::string::npos);
    EXPECT_EQ(entries[2]["reason"], "Said \"no\"\tthen\x01 stopped.");
}

// A link's password never reaches the list's answer; the download keeps the link whole, and so does a fresh one.
TEST(DownloadCommandsTest, ListShowsLinksWithoutTheirPasswords) {
    std::vector<DownloadRecord> records = mixedList();
    records[0].url = *System::Url::parse("https://user:s3cret@files.example.com/file1.bin?x=1");
    records[1].url = *System::Url::parse("https://user@files.example.com/file2.bin");
    Engine engine(records);
    ASSERT_EQ(engine.run({"link", "4", "https://me:hunter2@fresh.example.com/4.bin"}), Reply::done());
    const Reply reply = engine.run({"list"});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.text.find("s3cret"), std::string::npos);
    EXPECT_EQ(reply.text.find("hunter2"), std::string::npos);
    const auto entries = System::Json::parse(reply.text);
    EXPECT_EQ(entries[0]["url"], "https://user:***@files.example.com/file1.bin?x=1");
    EXPECT_EQ(entries[1]["url"], "https://user@files.example.com/file2.bin");
    EXPECT_EQ(entries[2]["url"], "https://files.example.com/file3.bin");
    EXPECT_EQ(entries[3]["url"], "https://me:***@fresh.example.com/4.bin");
    EXPECT_EQ(engine.manager->download(1)->record().url.absoluteString(),
              "https://user:s3cret@files.example.com/file1.bin?x=1");
    EXPECT_EQ(engine.manager->download(4)->record().url.absoluteString(), "https://me:hunter2@fresh.example.com/4.bin");
}

TEST(DownloadCommandsTest, ChangesAreAnsweredOnceTheListHoldingThemIsSaved) {
    Engine engine(mixedList());
    engine.store->holding = true;
    std::vector<Reply> replies;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"add", "https://a.com/new.bin"}, {"pause", "5"}, {"list"}}) {
        engine.center->run(arguments, [&](Reply reply) { replies.push_back(std::move(reply)); });
    }
    engine.endTurn();
    ASSERT_EQ(replies.size(), 1u); // only the list, which changes nothing
    EXPECT_TRUE(replies.front().ok);
    const auto saved = engine.store->lastSaved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 8u); // the added download is in the save the answer waits for

    engine.store->holding = false;
    engine.store->releaseSaved();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], Reply::done("Added download 8"));
    EXPECT_EQ(replies[2], Reply::done());
}
