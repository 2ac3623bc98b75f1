// The command line as a user meets it, through the real executable against the running application: every word is
// checked, every refusal is a sentence on standard error with a non-zero status, failures carry their reason, and
// paths that are relative or hold a NUL byte, typed, sent straight to the socket or imported in a settings file, are
// refused before anything is written.

#include "Drill.h"
#include "Rillvane/App.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneShell/CLI.h"
#include "RillvaneShell/CommandTable.h"
#include "RillvaneShell/ControlSocket.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;
using RillvaneShell::CommandCenter;
namespace ControlSocket = RillvaneShell::ControlSocket;

const std::string noDownload99 = "No download 99. `rillvane list` shows their numbers.\n";
const std::string noNumber = "Give a download's number: `rillvane list` shows them.\n";

struct Line {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string out; // the whole of standard output expected
    std::string err; // the whole of standard error expected, newline included
};

class CommandLineDrill : public Drill {
protected:
    std::optional<TestSupport::Nginx> nginx;
    const std::string alpha = TestSupport::patternBytes(200'000, 21);
    const std::string slow = TestSupport::patternBytes(4'000'000, 22);

    void SetUp() override {
        Drill::SetUp();
        if (!TestSupport::Nginx::installed()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        nginx.emplace(64 * 1024);
        nginx->addFile("alpha.bin", alpha);
        nginx->addFile("slow.bin", slow);
        nginx->addFile("alpha copy.bin", alpha);
    }

    std::string url(const std::string& path) const { return nginx->url(path); }

    void runLines(const std::vector<Line>& lines, AppProcess& app) const {
        for (const Line& line : lines) {
            SCOPED_TRACE(line.name);
            const ToolRun run = tool(line.arguments);
            EXPECT_EQ(run.status, line.status) << run.err;
            EXPECT_EQ(run.out, line.out);
            EXPECT_EQ(run.err, line.err);
            if (line.status != 0) {
                EXPECT_FALSE(run.err.empty()) << "a refusal without a sentence";
            }
            ASSERT_FALSE(app.waitForExit(0ms).has_value()) << app.output();
        }
    }
};

} // namespace

TEST_F(CommandLineDrill, EveryWordIsCheckedAndEveryRefusalSaysWhy) {
    AppProcess app(logFile("words"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::int64_t finished = addedId(tool({"add", url("/files/alpha.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(finished, "finished"));
    const std::string one = std::to_string(finished);
    const std::string link = url("/files/alpha.bin");

    // Settings files to import and a place an export cannot go.
    const fs::path wrongKind = work / "wrong kind.json";
    std::ofstream(wrongKind) << R"({"speedLimit": "fast"})";
    const fs::path exportTarget = work / "missing" / "settings.json";
    const fs::path shots = work / "shots";
    const fs::path longFolder = work / std::string(256, 'f');
    const fs::path pipe = work / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path huge = work / "huge.json";
    std::ofstream(huge) << "{";
    fs::resize_file(huge, 300 * 1024 * 1024); // sparse: no disk taken
    const fs::path linkedFile = work / "linked.json";
    std::ofstream(linkedFile) << "{}";
    const fs::path linkToFile = work / "link.json";
    fs::create_symlink(linkedFile, linkToFile);
    const fs::path linkToNothing = work / "dangling.json";
    fs::create_symlink(work / "nowhere.json", linkToNothing);
    const std::string addUsage = "rillvane " + std::string(CommandCenter::usage("add"));

    const std::vector<Line> lines = {
        // Extra words, for any command.
        {"list with a word more",
         {"list", "extra"},
         2,
         "",
         "Too many words for rillvane list: \"extra\" isn't part of it. Usage: rillvane list\n"},
        {"pause with two numbers",
         {"pause", one, "2"},
         2,
         "",
         "Too many words for rillvane pause: \"2\" isn't part of it. Usage: rillvane pause <number|all>\n"},
        {"welcome with a word",
         {"welcome", "now"},
         2,
         "",
         "Too many words for rillvane welcome: \"now\" isn't part of it. Usage: rillvane welcome\n"},
        {"link with a word after the link",
         {"link", one, link, "please"},
         2,
         "",
         "Too many words for rillvane link: \"please\" isn't part of it. Usage: rillvane link <number> <fresh link>\n"},
        // Wrong words.
        {"prioritize with a word that is neither on nor off",
         {"prioritize", one, "blah"},
         1,
         "",
         "\"blah\" is neither on nor off: rillvane prioritize <number>, or add off to stop.\n"},
        {"settings at a pane there isn't",
         {"settings", "colours"},
         2,
         "",
         "There's no settings pane \"colours\": give general, files, rules, connections or about.\n"},
        {"checksum without the checksum",
         {"checksum", one},
         1,
         "",
         "Give the checksum, or none to take it away: rillvane checksum <number> <hash|none>\n"},
        {"a link with a space in it",
         {"link", one, url("/files/alpha copy.bin")},
         1,
         "",
         "A fresh link is one link without spaces: write a space in it as %20.\n"},
        // One answer for a download that isn't there.
        {"next 99", {"next", "99"}, 1, "", noDownload99},
        {"prioritize 99", {"prioritize", "99"}, 1, "", noDownload99},
        {"link 99", {"link", "99", link}, 1, "", noDownload99},
        {"checksum 99 none", {"checksum", "99", "none"}, 1, "", noDownload99},
        {"pause 99", {"pause", "99"}, 1, "", noDownload99},
        // An empty number is told as one.
        {"pause an empty number", {"pause", ""}, 2, "", noNumber},
        {"show an empty number", {"show", ""}, 2, "", noNumber},
        {"next an empty number", {"next", ""}, 2, "", noNumber},
        // Numbers no download can have, options and paths the table refuses, told by the tool alone.
        {"show 0", {"show", "0"}, 2, "", "No download 0. `rillvane list` shows their numbers.\n"},
        {"remove -1", {"remove", "-1"}, 2, "", "No download -1. `rillvane list` shows their numbers.\n"},
        {"add with --to and no folder",
         {"add", link, "--to"},
         2,
         "",
         "--to needs a folder after it: " + addUsage + "\n"},
        {"add with --checksum and no hash",
         {"add", link, "--checksum"},
         2,
         "",
         "--checksum needs a hash after it: " + addUsage + "\n"},
        {"add with an option it doesn't have",
         {"add", link, "--frob"},
         2,
         "",
         "There's no option --frob for add (give a file whose name begins with \"-\" as ./--frob): " + addUsage + "\n"},
        {"add of a file that isn't there",
         {"add", "nosuchfile.txt"},
         1,
         "",
         "There's no file \"nosuchfile.txt\", and it holds no http or https link: " + addUsage + "\n"},
        {"export to an empty name", {"export", ""}, 2, "", "Give a file: rillvane export [file|-]\n"},
        {"import of an empty name", {"import", ""}, 2, "", "Give a file: rillvane import <file>\n"},
        {"snapshot into an empty name",
         {"snapshot", ""},
         2,
         "",
         "Give a folder: rillvane snapshot [folder] [prefix]\n"},
        {"the version", {"--version"}, 0, RillvaneShell::CLI::version() + "\n", ""},
        {"export's usage, never a file", {"export", "--help"}, 0, RillvaneShell::CLI::usage("export") + "\n", ""},
        {"import's usage", {"import", "-h"}, 0, RillvaneShell::CLI::usage("import") + "\n", ""},
        {"snapshot's usage, never a folder",
         {"snapshot", "--help"},
         0,
         RillvaneShell::CLI::usage("snapshot") + "\n",
         ""},
        {"a fresh link for a finished download",
         {"link", one, link},
         1,
         "",
         "Download " + one + " is finished: it needs no fresh link, and its file stays as it is.\n"},
        {"export through a link to a file",
         {"export", linkToFile.string()},
         0,
         "Exported settings to " + linkToFile.string() + "\n",
         ""},
        {"export onto a link to nothing",
         {"export", linkToNothing.string()},
         1,
         "",
         "Couldn't export the settings to " + linkToNothing.string() +
             ": it's a link to nothing: give the file it should lead to.\n"},
        {"a settings link at a pane there isn't",
         {"rillvane://settings?pane=bogus"},
         1,
         "",
         "There's no settings pane \"bogus\": give general, files, rules, connections or about.\n"},
        {"a rillvane link in capitals", {"RILLVANE://show"}, 0, "", ""},
        {"log with a word",
         {"log", "x"},
         2,
         "",
         "Too many words for rillvane log: \"x\" isn't part of it. Usage: rillvane log\n"},
        {"diagnostics with a word",
         {"diagnostics", "x"},
         2,
         "",
         "Too many words for rillvane diagnostics: \"x\" isn't part of it. Usage: rillvane diagnostics\n"},
        {"state with a word",
         {"state", "x"},
         2,
         "",
         "Too many words for rillvane state: \"x\" isn't part of it. Usage: rillvane state\n"},
        {"crash-note with a word",
         {"crash-note", "x"},
         2,
         "",
         "Too many words for rillvane crash-note: \"x\" isn't part of it. Usage: rillvane crash-note\n"},
        {"whats-new with a word",
         {"whats-new", "x"},
         2,
         "",
         "Too many words for rillvane whats-new: \"x\" isn't part of it. Usage: rillvane whats-new\n"},
        // What the allowed actions refuse is refused with why; all with nothing to act on says so.
        {"pause a finished download",
         {"pause", one},
         1,
         "",
         "Download " + one + " is finished: there's nothing to pause.\n"},
        {"resume a finished download",
         {"resume", one},
         1,
         "",
         "Download " + one + " is finished: there's nothing to resume.\n"},
        {"pause all with nothing to pause",
         {"pause", "all"},
         0,
         "No download is waiting or downloading: there's nothing to pause.\n",
         ""},
        {"resume all with nothing to resume",
         {"resume", "all"},
         0,
         "No download is paused, failed or waiting to try again: there's nothing to resume.\n",
         ""},
        // remove's usage is the help's.
        {"remove without a number", {"remove"}, 1, "", "Say which download: rillvane remove <number>\n"},
        {"pause ALL as pause all",
         {"pause", "ALL"},
         0,
         "No download is waiting or downloading: there's nothing to pause.\n",
         ""},
        // A limit the engine can't hold is refused, and the limit stays.
        {"limit past what the engine takes",
         {"limit", "9.2e12"},
         1,
         "",
         "Give a speed in MB/s, like 5 or 0.5, or off: rillvane limit 5\n"},
        {"the limit after it", {"limit"}, 0, "No limit\n", ""},
        {"the most the engine takes", {"limit", "1000000"}, 0, "Up to 1 TB/s\n", ""},
        {"no limit again", {"limit", "off"}, 0, "No limit\n", ""},
        // The launch's option without a link is a usage error.
        {"--open-url without a link", {"--open-url"}, 2, "", std::string(Rillvane::App::noLinkToOpen) + "\n"},
        // Failures carry their reason, each written the same way.
        {"add into a folder that takes no files",
         {"add", link, "--to", "/proc/sys"},
         1,
         "",
         "Rillvane can't save into /proc/sys: permission denied.\n"},
        {"snapshots into a folder that takes no files",
         {"snapshot", "/proc/sys/shots"},
         1,
         "",
         "Couldn't save snapshots into /proc/sys/shots: permission denied.\n"},
        {"snapshots under a name with a slash",
         {"snapshot", shots.string(), "a/b"},
         1,
         "",
         "Couldn't save snapshots into " + shots.string() + ": a name can't hold \"/\".\n"},
        {"snapshots under an empty name",
         {"snapshot", shots.string(), ""},
         1,
         "",
         "Couldn't save snapshots into " + shots.string() + ": a name can't be empty.\n"},
        {"snapshots under a name past 255 bytes",
         {"snapshot", shots.string(), std::string(256, 'n')},
         1,
         "",
         "Couldn't save snapshots into " + shots.string() +
             ": the name is too long: a file name holds at most 255 bytes.\n"},
        {"snapshots into a folder whose name is past 255 bytes",
         {"snapshot", longFolder.string()},
         1,
         "",
         "Couldn't save snapshots into " + longFolder.string() + ": file name too long.\n"},
        {"import of a FIFO",
         {"import", pipe.string()},
         1,
         "",
         "Couldn't import the settings in " + pipe.string() + ": it isn't a regular file.\n"},
        {"import of a device",
         {"import", "/dev/zero"},
         1,
         "",
         "Couldn't import the settings in /dev/zero: it isn't a regular file.\n"},
        {"import of a file far larger than settings can be, refused unread",
         {"import", huge.string()},
         1,
         "",
         "Couldn't import the settings in " + huge.string() +
             ": it's larger than settings can be (1 MiB), so it can't be a settings file.\n"},
        {"crash-note with nothing on record", {"crash-note"}, 0, "No crash or hang is on record.\n", ""},
        {"export onto a FIFO",
         {"export", pipe.string()},
         1,
         "",
         "Couldn't export the settings to " + pipe.string() + ": it isn't a regular file.\n"},
        {"import of a setting of the wrong kind",
         {"import", wrongKind.string()},
         1,
         "",
         "Couldn't import the settings in " + wrongKind.string() +
             ": the setting \"speedLimit\" should be a whole number, but the file has text there.\n"},
        {"export into a folder that isn't there",
         {"export", exportTarget.string()},
         1,
         "",
         "Couldn't export the settings to " + exportTarget.string() + ": no such file or directory.\n"},
        // No check to make is no failure.
        {"update on a build that doesn't check", {"update"}, 0, "This build doesn't check for updates.\n", ""},
        // Links of the scheme as an argument, as xdg-open and scripts hand them over.
        {"a rillvane link", {"rillvane://show"}, 0, "", ""},
        // Carried out, not dropped: an add link without links it could take is refused (below).
        {"an add link whose file name is Latin-1", {"rillvane://add?url=" + url("/files/caf%E9.bin")}, 0, "", ""},
        {"an add link without a web link",
         {"rillvane://add?url=nothing"},
         1,
         "",
         "That rillvane link holds no http or https link to download: rillvane://add?url=<link>\n"},
        {"a link the application doesn't know",
         {"rillvane://frobnicate"},
         1,
         "",
         "Rillvane doesn't know the link rillvane://frobnicate: it knows add, show, downloads, settings, welcome and "
         "whats-new.\n"},
        {"a link with a command word after it",
         {"rillvane://show", "list"},
         1,
         "",
         "Give rillvane links alone: rillvane 'rillvane://add?url=<link>'\n"},
    };
    runLines(lines, app);
    // Standard output that takes nothing more is said, with a failed status.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"list"}, {"export"}, {"export", "-"}, {"help"}, {"state"}}) {
        SCOPED_TRACE(testing::PrintToString(command));
        const ToolRun full = ToolRunning::runTool(command, work, {{"RILLVANE_APP", ""}}, "/dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "Couldn't write to standard output: no space left on device.\n");
    }
    // Nothing refused wrote anything.
    EXPECT_FALSE(fs::exists(shots));
    std::error_code tooLong;
    EXPECT_FALSE(fs::exists(longFolder, tooLong));
    EXPECT_TRUE(fs::is_fifo(pipe));
    // The help has one blank line between its parts.
    const ToolRun help = tool({"help"});
    EXPECT_EQ(help.out, RillvaneShell::CLI::usage() + "\n");
    EXPECT_EQ(help.out.find("\n\n\n"), std::string::npos);
    EXPECT_NE(help.out.find("\n  remove <number>  Take a download off the list"), std::string::npos);
    // The drill runs every word the table has.
    for (const RillvaneShell::Command& command : RillvaneShell::commandTable) {
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const Line& line) {
            return !line.arguments.empty() && line.arguments.front() == command.word;
        })) << command.word;
    }
    // The export went through the link, which stays a link; the one to nothing made nothing.
    EXPECT_TRUE(fs::is_symlink(linkToFile));
    EXPECT_TRUE(fileText(linkedFile).find("\"exported\"") != std::string::npos) << fileText(linkedFile);
    EXPECT_TRUE(fs::is_symlink(linkToNothing));
    EXPECT_FALSE(fs::exists(work / "nowhere.json"));
    EXPECT_FALSE(fs::exists(work / "--help"));

    // A checksum given after the end judges the file as at the start: a wrong one fails it with the same sentence,
    // and none (or the right one) finishes it again.
    const ToolRun wrong = tool({"checksum", one, std::string(64, 'a')});
    EXPECT_EQ(wrong.out, "Checking the finished file\n") << wrong.err;
    ASSERT_TRUE(waitForState(finished, "failed"));
    EXPECT_EQ(entry(finished).value("checksumMatches", true), false);
    EXPECT_TRUE(entry(finished).value("reason", "").starts_with("Its SHA-256 doesn't match the one given"))
        << entry(finished);
    const ToolRun removed = tool({"checksum", one, "none"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    ASSERT_TRUE(waitForState(finished, "finished"));
    EXPECT_FALSE(entry(finished).contains("checksum"));
    EXPECT_EQ(fileText(downloads / "alpha.bin"), alpha);

    // A running download given a fresh link goes on, and is told so.
    const std::int64_t running = addedId(tool({"add", url("/slow/slow.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(running, "downloading"));
    const ToolRun fresh = tool({"link", std::to_string(running), url("/slow/slow.bin?fresh")});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out, "Download " + std::to_string(running) +
                             " goes on: the connections it has keep the old link, and each new one takes the fresh "
                             "link.\n");
    EXPECT_EQ(entry(running).value("url", ""), url("/slow/slow.bin?fresh"));

    // Nothing refused changed the list: the finished download and the running one.
    const auto all = listed();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 2u) << *all;
    EXPECT_FALSE(fs::exists(exportTarget));
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

// A link given whole in one argument is that link, its spaces sent as %20, and is downloaded; a series of more links
// than one gives adds what it can and says on standard error what it left out.
TEST_F(CommandLineDrill, AddTakesAQuotedLinkWholeAndNotesWhatASeriesLeftOut) {
    AppProcess app(logFile("whole"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::string series = url("/files/none[1-1001].bin");
    std::string added;
    for (int id = 2; id <= 1001; ++id) {
        added += "Added download " + std::to_string(id) + "\n";
    }
    runLines({{"a link with a space, given whole",
               {"add", url("/files/alpha copy.bin"), "--to", downloads.string()},
               0,
               "Added download 1\n",
               ""},
              {"a series of 1001 links",
               {"add", series, "--to", downloads.string()},
               0,
               added,
               series + " stands for 1001 links: the first 1000 were added and the other link was not (one series "
                        "gives at most 1000).\n"}},
             app);
    ASSERT_TRUE(waitForState(1, "finished"));
    EXPECT_EQ(entry(1).value("url", ""), url("/files/alpha%20copy.bin"));
    EXPECT_EQ(fileText(downloads / "alpha copy.bin"), alpha);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

// With no application running, a command the tool refuses by itself starts none: no process, no socket. One it can't
// judge starts the real application, which then answers it.
TEST_F(CommandLineDrill, ARefusedCommandStartsNoApplication) {
    const fs::path started = work / "started";
    const fs::path launcher = work / "launch.sh";
    std::ofstream(launcher) << "#!/bin/sh\necho $$ >> '" << started.string() << "'\nexec '" << RILLVANE_EXECUTABLE
                            << "'\n";
    fs::permissions(launcher, fs::perms::owner_all);
    const auto run = [&](const std::vector<std::string>& arguments) {
        return ToolRunning::runTool(arguments, work, {{"RILLVANE_APP", launcher.string()}});
    };
    const std::string link = url("/files/alpha.bin");
    const std::string noLink = "Give at least one http or https link: rillvane add <link>\n";
    const std::vector<Line> lines = {
        {"add without a link", {"add"}, 1, "", noLink},
        {"add of another scheme", {"add", "ftp://x"}, 1, "", noLink},
        {"add with no checksum",
         {"add", link, "--md5", "zz"},
         2,
         "",
         "That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.\n"},
        {"add into a folder that takes no files",
         {"add", link, "--to", "/proc/sys"},
         1,
         "",
         "Rillvane can't save into /proc/sys: permission denied.\n"},
        {"settings at a pane there isn't",
         {"settings", "nosuchpane"},
         2,
         "",
         "There's no settings pane \"nosuchpane\": give general, files, rules, connections or about.\n"},
        {"show a word", {"show", "x"}, 2, "", "No download x. `rillvane list` shows their numbers.\n"},
        {"show an empty number", {"show", ""}, 2, "", noNumber},
        {"show 0", {"show", "0"}, 2, "", "No download 0. `rillvane list` shows their numbers.\n"},
        {"show -1", {"show", "-1"}, 2, "", "No download -1. `rillvane list` shows their numbers.\n"},
        {"add with --to and no folder",
         {"add", link, "--to"},
         2,
         "",
         "--to needs a folder after it: rillvane " + std::string(CommandCenter::usage("add")) + "\n"},
        {"welcome with a word",
         {"welcome", "now"},
         2,
         "",
         "Too many words for rillvane welcome: \"now\" isn't part of it. Usage: rillvane welcome\n"},
        {"a rillvane link the application doesn't know",
         {"rillvane://frobnicate"},
         1,
         "",
         "Rillvane doesn't know the link rillvane://frobnicate: it knows add, show, downloads, settings, welcome and "
         "whats-new.\n"},
        {"--open-url without a link", {"--open-url"}, 2, "", std::string(Rillvane::App::noLinkToOpen) + "\n"},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.name);
        const ToolRun refused = run(line.arguments);
        EXPECT_EQ(refused.status, line.status);
        EXPECT_EQ(refused.out, line.out);
        EXPECT_EQ(refused.err, line.err);
        EXPECT_FALSE(fs::exists(started));
        EXPECT_FALSE(fs::exists(socketFile()));
    }

    // An add it can't judge starts the application, which adds the download.
    const ToolRun added = run({"add", link, "--to", downloads.string()});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Added download 1\n");
    ASSERT_TRUE(fs::exists(started));
    const pid_t pid = static_cast<pid_t>(std::stol(fileText(started)));
    EXPECT_TRUE(waitForState(1, "finished"));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Gone, or left a zombie of whoever adopted it: it was started away from this process.
    const auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        return !stat || close == std::string::npos || line.compare(close, 3, ") Z") == 0;
    };
    EXPECT_TRUE(waitUntil(ended, 20s));
    EXPECT_FALSE(fs::exists(socketFile()));
}

// Paths that hold a NUL byte or are relative, sent straight to the socket (the tool makes typed paths absolute and
// can send no NUL) or in an imported settings file, are refused, and nothing is written outside the folders meant.
TEST_F(CommandLineDrill, PathsWithANulOrRelativeAreRefusedEverywhere) {
    const fs::path meant = home.root() / "meant";
    const fs::path outside = home.root() / "outside";
    AppProcess app(logFile("paths"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::string link = url("/files/alpha.bin");
    // "meant\0/../outside": the system would stop at the NUL, while ".." taken against the whole text leads out.
    const std::string nulFolder = meant.string() + std::string("\0", 1) + "/../outside";
    const std::string nul = "A command can't hold a NUL byte: Rillvane takes no word or path with one.";
    struct Sent {
        std::string name;
        std::vector<std::string> request;
        std::string refusal;
    };
    const std::vector<Sent> sent = {
        {"a folder with a NUL", {"add", link, "--to", nulFolder}, nul},
        {"a file of links with a NUL", {"add", (work / "links.txt").string() + std::string("\0x", 2)}, nul},
        {"an import with a NUL", {"import", (work / "s.json").string() + std::string("\0", 1)}, nul},
        {"a relative folder",
         {"add", link, "--to", "relative/folder"},
         "Give the folder as an absolute path, not \"relative/folder\"."},
        {"a relative folder after another",
         {"add", link, "--to", downloads.string(), "--to", "later"},
         "Give the folder as an absolute path, not \"later\"."},
        {"a relative export", {"export", "settings.json"}, "Give the file as an absolute path, not \"settings.json\"."},
        {"a relative import", {"import", "settings.json"}, "Give the file as an absolute path, not \"settings.json\"."},
        {"a relative snapshot folder", {"snapshot", "shots"}, "Give the folder as an absolute path, not \"shots\"."},
    };
    for (const Sent& one : sent) {
        SCOPED_TRACE(one.name);
        const auto reply = ControlSocket::send(one.request, 30s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, CommandCenter::Reply::refused(one.refusal));
    }
    // A request past the limit is told it is too long.
    {
        const auto reply = ControlSocket::send({"add", std::string(2 << 20, 'x')}, 30s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, CommandCenter::Reply::refused("That request is too long: a command holds at most 1 MiB."));
    }

    // The same folder in an imported settings file.
    const fs::path file = work / "settings.json";
    System::Json::Value settings = System::Json::Value::object();
    settings["folder"] = nulFolder;
    std::ofstream(file) << System::Json::dump(settings);
    const ToolRun imported = tool({"import", file.string()});
    EXPECT_EQ(imported.status, 1);
    EXPECT_EQ(imported.err,
              "Couldn't import the settings in " + file.string() +
                  ": these settings can't be used: the download folder holds a NUL byte, which no path can.\n");

    // A folder in the home of a user this computer doesn't know names no folder: refused, never made relative.
    const std::string unknownHome = "~no-such-user-here/x";
    RillvaneEngine::Config ruled;
    ruled.rules.rules.emplace_back("r1", RillvaneCore::Rule::Match::site("example.com"), unknownHome);
    const fs::path ruledFile = work / "ruled.json";
    std::ofstream(ruledFile) << System::Json::dump(ruled.toJson());
    const ToolRun ruledImport = tool({"import", ruledFile.string()});
    EXPECT_EQ(ruledImport.status, 1);
    EXPECT_EQ(ruledImport.err, "Couldn't import the settings in " + ruledFile.string() +
                                   ": these settings can't be used: the folder of rule 1, \u201c" + unknownHome +
                                   "\u201d, isn't a full path: it starts with neither / nor ~ and a known user.\n");
    const ToolRun unknownTo = tool({"add", link, "--to", unknownHome});
    EXPECT_EQ(unknownTo.status, 1);
    EXPECT_EQ(unknownTo.err,
              "There is no user \"no-such-user-here\" on this computer, so \"" + unknownHome + "\" is no folder.\n");

    // Typed, a relative folder is made absolute against the working folder.
    const std::int64_t typed = addedId(tool({"add", link, "--to", "typed"}));
    ASSERT_TRUE(waitForState(typed, "finished"));
    EXPECT_EQ(fileText(work / "typed" / "alpha.bin"), alpha);
    // And a download without a folder goes where the settings say, which the import left alone.
    const std::int64_t plain = addedId(tool({"add", link}));
    ASSERT_TRUE(waitForState(plain, "finished"));
    const std::string plainFile = entry(plain).value("file", "");
    EXPECT_TRUE(plainFile.starts_with(home.root().string())) << plainFile;
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(meant));
    const auto all = listed();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 2u) << *all;
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

} // namespace Drills
