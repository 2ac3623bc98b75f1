// The real application, started as a child process in temporary HOME and XDG folders, driven by the real
// command-line tool and downloading from a real nginx on the loopback interface.

#include "MarblethCore/LastRun.h"
#include "RillvaneCore/DownloadRecord.h"
#include "System/Date.h"
#include "System/Defaults.h"
#include "System/Json.h"
#include "support/AppProcess.h"
#include "support/AppTool.h"
#include "support/Digest.h"
#include "support/FileText.h"
#include "support/Nginx.h"
#include "support/SavedList.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using AppTesting::AppProcess;
using AppTesting::fileText;
using AppTesting::waitUntil;
using ToolRunning::runTool;
using ToolRunning::ToolRun;
namespace fs = std::filesystem;

namespace {

using TestSupport::sha256;

// Each test gets its own home, server and folders, so the first download added in it has number 1.
// The folders are initialised from `home`, which therefore has to stay declared before them.
class AppTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    std::optional<TestSupport::Nginx> nginx;
    fs::path work = home.root() / "work";
    fs::path downloads = home.root() / "downloads";

    void SetUp() override {
        // A skip in SetUp keeps GoogleTest from running the test body, so the tests can use
        // `nginx` without checking that it holds a server.
        if (!TestSupport::Nginx::installed()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        // Slow enough that a download of a few megabytes is still running a second or two after it starts.
        nginx.emplace(512 * 1024);
        // The logs of the started applications go into `work`, so it has to exist before a test
        // creates an AppProcess.
        fs::create_directories(work);
        fs::create_directories(downloads);
    }

    fs::path logFile(const std::string& name) const { return work / (name + ".log"); }

    ToolRun tool(const std::vector<std::string>& arguments) const { return AppTesting::runAppTool(arguments, work); }

    // The list command's entry for a download, or null when it has none or the app does not answer.
    System::Json::Value entry(std::int64_t id) const { return AppTesting::listEntry(work, id); }

    // An empty string stands for a missing entry as well as for an app that doesn't answer, so a
    // wait on a state just polls again instead of throwing.
    std::string state(std::int64_t id) const {
        const System::Json::Value found = entry(id);
        return found.is_object() ? found.value("state", "") : "";
    }

    // Gives -1 for a missing entry, which keeps it apart from a download that is listed but has no
    // bytes yet; a wait for more than 0 passes on neither.
    std::int64_t downloaded(std::int64_t id) const {
        const System::Json::Value found = entry(id);
        return found.is_object() ? found.value("downloaded", std::int64_t{-1}) : -1;
    }

    bool waitForState(std::int64_t id, const std::string& wanted, std::chrono::milliseconds timeout = 40s) const {
        return waitUntil([&] { return state(id) == wanted; }, timeout);
    }

    // The bytes done of a download in the saved list, summed over its pieces; -1 when it isn't there.
    std::int64_t savedBytes(std::int64_t id) const {
        System::Json::Value saved;
        try {
            // The file may not exist yet while a test polls, and the exception then becomes -1 so
            // that the polling goes on.
            saved = TestSupport::readSavedList(TestSupport::savedListFile(home.data()));
        } catch (const std::exception&) {
            return -1;
        }
        for (const auto& record : saved.value("downloads", System::Json::Value::array())) {
            if (record.value("id", -1) == id) {
                // Pieces with 5 and 13 bytes done give 18. A record without pieces gives 0, which
                // still differs from the -1 of a record that isn't there.
                std::int64_t done = 0;
                for (const auto& piece : record.value("pieces", System::Json::Value::array())) {
                    done += piece.value("done", std::int64_t{0});
                }
                return done;
            }
        }
        return -1;
    }

    // The path hangs on the runtime folder alone, which is why an application with another
    // XDG_RUNTIME_DIR has a socket of its own.
    fs::path socketFile() const { return home.runtime() / "Rillvane" / "control.sock"; }
};

TEST_F(AppTest, AddDownloadsAMultiPieceFileThatListFollowsToFinished) {
    const std::string source = TestSupport::patternBytes(6 * 1024 * 1024, 7);
    nginx->addFile("big.bin", source);
    AppProcess app(logFile("app"));
    // The command-line tool talks to the running application, so nothing may be asked of it before
    // it serves. Each test waits here first and shows the application's output if it never does.
    ASSERT_TRUE(app.waitUntilServing()) << app.output();

    const ToolRun added = tool({"add", nginx->url("/files/big.bin"), "--to", downloads.string()});
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_TRUE(waitForState(1, "finished")) << tool({"list"}).out << app.output();

    const System::Json::Value finished = entry(1);
    EXPECT_EQ(finished.value("downloaded", std::int64_t{0}), static_cast<std::int64_t>(source.size()));
    const fs::path file = downloads / "big.bin";
    EXPECT_EQ(finished.value("file", ""), file.string());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of both files.
    EXPECT_TRUE(fileText(file) == source) << "the finished file differs from the served one";

    std::size_t ranged = 0;
    // Counts the requests that carried a byte range and were answered with 206 Partial Content; a
    // plain GET of the whole file isn't counted.
    for (const std::string& request : nginx->requests()) {
        ranged += request.starts_with("GET /files/big.bin 206|bytes=") ? 1 : 0;
    }
    // The right content alone would also come from a single request, so this is what shows that
    // the file was split.
    EXPECT_GE(ranged, 2u) << "fetched in one piece";

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

TEST_F(AppTest, PausesAndResumesADownload) {
    const std::string source = TestSupport::patternBytes(3 * 1024 * 1024, 8);
    nginx->addFile("paused.bin", source);
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ASSERT_EQ(tool({"add", nginx->url("/slow/paused.bin"), "--to", downloads.string()}).status, 0);
    // Bytes have to be arriving before the pause; otherwise the check that they stop would pass on
    // a download that never began.
    ASSERT_TRUE(waitUntil([&] { return downloaded(1) > 0; }, 20s)) << tool({"list"}).out;

    const ToolRun paused = tool({"pause", "1"});
    ASSERT_EQ(paused.status, 0) << paused.err;
    ASSERT_TRUE(waitForState(1, "paused", 5s)) << tool({"list"}).out;
    // Read only after the state says paused, so that bytes which arrived while the command was
    // being carried out belong to the kept count.
    const std::int64_t kept = downloaded(1);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(downloaded(1), kept) << "bytes still arrive while paused";

    const ToolRun resumed = tool({"resume", "1"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    ASSERT_TRUE(waitForState(1, "finished")) << tool({"list"}).out;
    // The whole file is compared, so a resume that left a gap or wrote at the wrong offset shows
    // even though the state says finished.
    EXPECT_TRUE(fileText(downloads / "paused.bin") == source);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

TEST_F(AppTest, AKilledAppResumesFromItsSavedBytesAndFinishesWithTheRightDigest) {
    const std::string source = TestSupport::patternBytes(10 * 1024 * 1024, 9);
    nginx->addFile("killed.bin", source);
    {
        // The block ends the first process object before the second application starts on the same
        // home folder.
        AppProcess app(logFile("first"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        // The expected digest goes in with the download, is kept across the kill, and lets the
        // second run report `checksumMatches`.
        ASSERT_EQ(tool({"add", nginx->url("/slow/killed.bin"), "--to", downloads.string(), "--sha256", sha256(source)})
                      .status,
                  0);
        // The list is saved every two seconds while bytes arrive.
        ASSERT_TRUE(waitUntil([&] { return savedBytes(1) > 0; }, 20s)) << tool({"list"}).out;
        // SIGKILL can't be caught, so nothing is saved on the way out and the list holds just what
        // a periodic save had put there.
        app.signal(SIGKILL);
        // A death by signal is reported as 128 plus its number, as shells do: SIGKILL is 9, so
        // 137.
        ASSERT_EQ(app.waitForExit(10s), 128 + SIGKILL);
    }
    // Read once the process is gone, when no later save can move the number.
    const std::int64_t saved = savedBytes(1);
    ASSERT_GT(saved, 0);
    // With all bytes already saved there would be nothing to resume, and the checks below would
    // prove nothing.
    ASSERT_LT(saved, static_cast<std::int64_t>(source.size())) << "finished before it was killed";

    AppProcess again(logFile("second"));
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    // The saved count is a lower bound: the resumed download may already have fetched more by the
    // time the list is asked for.
    EXPECT_GE(downloaded(1), saved) << "started over instead of resuming";
    ASSERT_TRUE(waitForState(1, "finished")) << tool({"list"}).out << again.output();
    const System::Json::Value finished = entry(1);
    // The default of false makes a missing field fail too, not only a mismatch.
    EXPECT_EQ(finished.value("checksumMatches", false), true) << finished.dump();
    // The digest is worked out again from the file on disk, so the test doesn't rest on the
    // application's own verdict.
    EXPECT_EQ(sha256(fileText(downloads / "killed.bin")), sha256(source));
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(20s), 0);
}

TEST_F(AppTest, QuitSignalsSaveTheListRemoveTheSocketAndEndTheRunCleanly) {
    const std::string source = TestSupport::patternBytes(4 * 1024 * 1024, 10);
    nginx->addFile("stopped.bin", source);
    // The rounds share one home folder. Only the first adds a download; the later applications
    // start from the list that the round before saved, so number 1 exists in all three.
    for (const int quit : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(quit);
        AppProcess app(logFile("app" + std::to_string(quit)));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        if (quit == SIGTERM) {
            ASSERT_EQ(tool({"add", nginx->url("/slow/stopped.bin"), "--to", downloads.string()}).status, 0);
            ASSERT_TRUE(waitUntil([&] { return downloaded(1) > 0; }, 20s)) << tool({"list"}).out;
        }
        // Taken before the signal, so it is the least the saved list must hold afterwards; bytes
        // that arrive in between can only raise the saved count.
        const std::int64_t before = downloaded(1);
        // Seen to exist first, so that its absence after the quit means it was removed and not
        // that the path is wrong.
        ASSERT_TRUE(fs::exists(socketFile()));
        app.signal(quit);
        ASSERT_EQ(app.waitForExit(20s), 0) << app.output();

        EXPECT_FALSE(fs::exists(socketFile()));
        // The bytes written up to the quit are in the saved list, not only those of the last periodic save.
        EXPECT_GE(savedBytes(1), before);
        // The test takes the part of a next start here: it opens the same defaults file, and
        // begin() has to come before previous() can tell how the application's run ended.
        System::Defaults defaults(home.config() / "Rillvane" / "defaults.json");
        MarblethCore::LastRun::Tracker lastRun(
            defaults, [] { return System::Date(); }, "test");
        lastRun.begin();
        // An assertion that stops the test, since the next line dereferences the result.
        ASSERT_TRUE(lastRun.previous());
        EXPECT_TRUE(lastRun.previous()->clean);
        EXPECT_FALSE(lastRun.endedBadly());
    }
}

TEST_F(AppTest, ASecondStartForwardsItsLinksToTheRunningAppAndExits) {
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();

    // Run with runTool and not as an AppProcess because this start is expected to hand over its
    // link and end by itself, with status 0.
    const ToolRun forwarded = runTool({"--open-url", "rillvane://settings?pane=rules"}, work, {{"RILLVANE_APP", ""}});
    EXPECT_EQ(forwarded.status, 0) << forwarded.err;
    // The forwarded link opens the settings window, which the state lists.
    EXPECT_TRUE(waitUntil([&] { return tool({"state"}).out.find("\"Rillvane Settings\"") != std::string::npos; }, 10s))
        << tool({"state"}).out << app.output();
    // Without a link there is still something to pass on: the start itself, which has to bring up
    // a window in the running application.
    const ToolRun plain = runTool({}, work, {{"RILLVANE_APP", ""}});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // A plain start reopens the application, which shows its Downloads window.
    EXPECT_TRUE(waitUntil(
        [&] {
            const ToolRun state = tool({"state"});
            return state.status == 0 && state.out.find("\"Downloads\"") != std::string::npos;
        },
        10s))
        << tool({"state"}).out << app.output();
    // The running one carries on, with its socket.
    EXPECT_FALSE(app.waitForExit(0ms));
    // Being alive isn't enough: an answer to `list` shows that the second start didn't take over
    // or remove the first one's socket.
    EXPECT_EQ(tool({"list"}).status, 0);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

// Two sessions of one user on one home folder have runtime folders of their own, so the instance lock doesn't meet;
// the list's lock does: the second application refuses before it reads or writes anything of the first's.
TEST_F(AppTest, ASecondAppOnTheSameListInAnotherSessionRefusesAndTouchesNothing) {
    nginx->addFile("kept.bin", TestSupport::patternBytes(4 * 1024 * 1024, 3));
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ASSERT_EQ(tool({"add", nginx->url("/files/kept.bin"), "--to", downloads.string()}).status, 0);
    // Finished before the folders are recorded, so that no save of a running download changes them
    // between the two looks.
    ASSERT_TRUE(waitForState(1, "finished")) << tool({"list"}).out << app.output();
    // What the second would write first: the record of its run and the settings; and no file beside the list.
    const auto contents = [&] {
        // Under the data folder only the paths count, so a new or vanished file shows. Under state
        // and config the modification time is held as well, which also reveals a rewrite of an
        // existing file.
        std::vector<std::pair<std::string, std::optional<fs::file_time_type>>> found;
        for (const auto& item : fs::recursive_directory_iterator(home.data())) {
            found.emplace_back(item.path().string(), std::nullopt);
        }
        for (const fs::path& folder : {home.state(), home.config()}) {
            for (const auto& item : fs::recursive_directory_iterator(folder)) {
                found.emplace_back(item.path().string(), fs::last_write_time(item.path()));
            }
        }
        return found;
    };
    const auto before = contents();

    // The second session differs from the first in its runtime folder only; home, data, state and
    // config stay shared. The XDG specification wants the runtime folder open to its owner alone,
    // hence the permissions.
    const fs::path otherRuntime = home.root() / "other-runtime";
    fs::create_directory(otherRuntime);
    fs::permissions(otherRuntime, fs::perms::owner_all);
    const std::map<std::string, std::optional<std::string>> otherSession{{"RILLVANE_APP", ""},
                                                                         {"XDG_RUNTIME_DIR", otherRuntime.string()}};
    const ToolRun second = runTool({}, work, otherSession);
    // The refusal has to be an exit with status 1 and this one sentence as the whole of stderr,
    // naming the folder of the list so that the user knows which one is taken.
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Rillvane is already running with the download list in " +
                              (home.data() / "Rillvane").string() +
                              ", in another session of this user; quit it there first.\n");
    EXPECT_EQ(contents(), before);
    // The first carries on with its list.
    EXPECT_FALSE(app.waitForExit(0ms));
    EXPECT_EQ(state(1), "finished");
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);

    // Once it has quit, the other session's application runs on the same list.
    AppProcess other(logFile("other"), {}, {{"XDG_RUNTIME_DIR", otherRuntime.string()}});
    // The tool is given the other runtime folder, so the answer can only come from the new
    // application, and the file's name in it shows that the shared list was loaded.
    EXPECT_TRUE(
        waitUntil([&] { return runTool({"list"}, work, otherSession).out.find("kept.bin") != std::string::npos; }, 30s))
        << other.output();
    other.signal(SIGTERM);
    EXPECT_EQ(other.waitForExit(20s), 0) << other.output();
}

TEST_F(AppTest, AFreshAppOpensTheLinksItIsGivenOnceStarted) {
    // Covers both ways to pass a link: as the next argument and joined with `=`. The first link
    // carries two `url` parameters.
    AppProcess app(logFile("app"), {"--open-url", "rillvane://add?url=https://example.com/a.zip&url=Other:x",
                                    "--open-url=RILLVANE://welcome"});
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    // The New Download window opens; the state lists it.
    EXPECT_TRUE(waitUntil([&] { return tool({"state"}).out.find("\"New Download\"") != std::string::npos; }, 10s))
        << tool({"state"}).out << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
    // A scheme written with capitals is not the application's; nothing added a download by itself.
    EXPECT_EQ(app.output().find("no window in this build for the Welcome window\n"),
              app.output().rfind("no window in this build for the Welcome window\n"));
    // Opening an `add` link only fills a window: the saved list has no download 1, since nobody
    // confirmed it.
    EXPECT_EQ(savedBytes(1), -1);
}

TEST_F(AppTest, ACrashLeavesAReportThatTheNextStartFindsAndSummarises) {
    {
        AppProcess app(logFile("crashed"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        // The signal is sent from outside, which runs the same handling as a real fault without
        // needing a way to make the application crash.
        app.signal(SIGSEGV);
        // The report is written on the way down, yet the process still ends as killed by the
        // signal: 128 + 11 is 139 on Linux.
        ASSERT_EQ(app.waitForExit(20s), 128 + SIGSEGV) << app.output();
    }
    const fs::path reports = home.state() / "Rillvane" / "DiagnosticReports";
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(reports)) {
        found.push_back(item.path());
    }
    // Stops the test when there is no report, because front() on an empty vector is undefined.
    // More than one would mean that a single crash was reported twice.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.front().filename().string().starts_with("Rillvane")) << found.front();
    EXPECT_EQ(found.front().extension(), ".ips");

    EXPECT_NE(fileText(found.front()).find("SIGSEGV"), std::string::npos);

    // The next start finds the run unclean, looks for the report four seconds in and opens its note.
    AppProcess next(logFile("next"));
    ASSERT_TRUE(next.waitUntilServing()) << next.output();
    // The closing quote belongs to the search, so "Rillvane Settings" doesn't count as the note.
    // The 20 seconds leave room for the four that pass before the application looks for the
    // report.
    EXPECT_TRUE(waitUntil([&] { return tool({"state"}).out.find(R"("title": "Rillvane")") != std::string::npos; }, 20s))
        << tool({"state"}).out << next.output();
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(20s), 0);
}

TEST_F(AppTest, NeitherTheAppNorTheClientUsesASocketFolderOthersCouldChange) {
    const fs::path folder = home.runtime() / "Rillvane";
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string start = "Rillvane won't use " + folder.string() + " for its socket: ";
    // Each case pairs a step that prepares the socket folder with the sentence it must lead to.
    // The steps capture by reference and run only in the loop, after the folder has been cleared.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { fs::create_directory_symlink(elsewhere, folder); }, start + "it's a link."},
        {[&] { fs::create_directory(folder), fs::permissions(folder, fs::perms::all); },
         start + "other users can change it."},
    };
    for (const auto& [make, sentence] : cases) {
        SCOPED_TRACE(sentence);
        // Clears what the round before made. remove_all deletes a symbolic link itself and doesn't
        // follow it, so `elsewhere` stays for the check at the end.
        fs::remove_all(folder);
        make();
        const ToolRun app = runTool({}, work, {{"RILLVANE_APP", ""}});
        EXPECT_EQ(app.status, 1);
        EXPECT_EQ(app.err, sentence + "\n");
        // The client makes the same check on its own, with no application running. Its error may
        // hold more than the sentence, so this searches for it where the application's stderr is
        // compared whole.
        const ToolRun list = tool({"list"});
        EXPECT_NE(list.status, 0);
        EXPECT_NE(list.err.find(sentence), std::string::npos) << list.err;
        // An application that followed the link before refusing would have left something here.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

// A hand-edited list naming files outside a download's folder: those downloads are set aside at start (logged and
// kept in a copy), so no command can resume into, move or remove the outside files, and the other downloads stay.
TEST_F(AppTest, SavedDownloadsThatLeadOutOfTheirFolderAreSetAsideAndTouchNothingOutside) {
    const fs::path outside = home.root() / "outside";
    fs::create_directories(outside);
    TestSupport::writeText(outside / "victim", "outside bytes");
    const System::Url folderLink = System::Url::file(downloads, true);
    const System::Url origin = *System::Url::parse(nginx->url("/files/none.bin"));
    auto record = [&](std::int64_t id) {
        // Builds a paused, resumable download that is valid as it stands; the lines below then
        // change just the fields that make each one lead outside. Paused means nothing starts by
        // itself and `resume` is a sensible command.
        RillvaneCore::DownloadRecord r(id, origin, folderLink, std::nullopt, System::Date(1'766'112'884'000ms));
        r.name = "a" + std::to_string(id);
        r.state = RillvaneCore::DownloadState::paused();
        r.resumable = true;
        // The same length as the victim's "outside bytes", 13, so the size gives no reason to turn
        // the record down; only its paths do.
        r.size = 13;
        r.pieces = RillvaneCore::PieceList{{.start = 0, .end = 13, .done = 5}};
        return r;
    };
    std::vector<RillvaneCore::DownloadRecord> records;
    records.push_back(record(1)); // its own, and fine
    records.back().partial = System::Url::file(downloads / "a1.rillvane");
    records.push_back(record(2)); // resume would write into the victim
    records.back().partial = System::Url::file(outside / "victim");
    records.push_back(record(3)); // a name leading out of the folder
    records.back().name = "../outside/victim";
    // The path begins with the downloads folder as text but resolves into `outside`, so comparing
    // prefixes alone would let it through.
    records.back().partial = System::Url::file(downloads / "../outside/victim.rillvane");
    records.push_back(record(4)); // finished, its file outside: remove would delete it
    records.back().state = RillvaneCore::DownloadState::finished();
    // All 13 bytes are done, in keeping with the finished state, so that the outside file is the
    // one thing wrong with this record.
    records.back().pieces = RillvaneCore::PieceList{{.start = 0, .end = 13, .done = 13}};
    records.back().file = System::Url::file(outside / "victim");
    System::Json::Value list = System::Json::Value::object();
    list["version"] = 1;
    list["downloads"] = System::Json::Value::array();
    for (const auto& r : records) {
        // Written by the records' own toJson, so that the list has the form the application reads
        // and is judged by its paths.
        list["downloads"].push_back(r.toJson(System::Json::DateCoding::iso8601()));
    }
    const fs::path listFile = home.data() / "Rillvane" / "downloads.json";
    fs::create_directories(listFile.parent_path());
    const std::string text = System::Json::dump(list, 2);
    // The list has to be in place before the application starts, since that is when it is read.
    TestSupport::writeText(listFile, text);
    TestSupport::writeText(downloads / "a1.rillvane", "own bytes");

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const ToolRun listed = tool({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::int64_t> ids;
    for (const auto& item : System::Json::parse(listed.out)) {
        ids.push_back(item.value("id", std::int64_t{-1}));
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1}));
    // Numbers 2 to 4 must be unknown to the commands that could write to or delete a file; a
    // refusal by `list` alone would not show that.
    for (const char* id : {"2", "3", "4"}) {
        EXPECT_NE(tool({"resume", id}).status, 0) << id;
        EXPECT_NE(tool({"remove", id}).status, 0) << id;
    }
    // The untouched download still obeys, so the refusals above come from the records set aside
    // and not from a list that was rejected as a whole.
    EXPECT_EQ(tool({"remove", "1"}).status, 0);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
    EXPECT_EQ(fileText(outside / "victim"), "outside bytes");
    // One entry means that no partial file, such as `victim.rillvane`, was created beside the
    // victim either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    // The copy holds the list exactly as it was written, with all four records, so the user loses
    // nothing of it.
    EXPECT_EQ(fileText(listFile.string() + ".unreadable"), text);
}

} // namespace
