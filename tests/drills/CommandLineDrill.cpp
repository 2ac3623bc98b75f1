// The command line as a user meets it, through the real executable against the running application: every word is
// checked, every refusal is a sentence on standard error with a non-zero status, failures carry their reason, and
// paths that are relative or hold a NUL byte, typed, sent straight to the socket or imported in a settings file, are
// refused before anything is written.

#include "Drill.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneShell/ControlSocket.h"

#include <fstream>
#include <sys/stat.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;
using Rillvane::CommandCenter;
namespace ControlSocket = Rillvane::ControlSocket;

const std::string noDownload99 = "No download 99. `rillvane list` shows their numbers.\n";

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

    const std::vector<Line> lines = {
        // Extra words, for any command.
        {"list with a word more",
         {"list", "extra"},
         1,
         "",
         "Too many words for rillvane list: \"extra\" isn't part of it. Usage: rillvane list\n"},
        {"pause with two numbers",
         {"pause", one, "2"},
         1,
         "",
         "Too many words for rillvane pause: \"2\" isn't part of it. Usage: rillvane pause <number|all>\n"},
        {"welcome with a word",
         {"welcome", "now"},
         1,
         "",
         "Too many words for rillvane welcome: \"now\" isn't part of it. Usage: rillvane welcome\n"},
        {"link with a word after the link",
         {"link", one, link, "please"},
         1,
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
         1,
         "",
         "There's no settings pane \"colours\": give general, files, rules, connections or about.\n"},
        {"checksum without the checksum",
         {"checksum", one},
         1,
         "",
         "Give the checksum, or none to take it away: rillvane checksum " + one + " <SHA-256, SHA-1 or MD5|none>\n"},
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
        // Failures carry their reason.
        {"add into a folder that takes no files",
         {"add", link, "--to", "/proc/sys"},
         1,
         "",
         "Rillvane can't save into /proc/sys: Permission denied.\n"},
        {"snapshots into a folder that takes no files",
         {"snapshot", "/proc/sys/shots"},
         1,
         "",
         "Couldn't save snapshots into /proc/sys/shots: Permission denied.\n"},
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

    // checksum none takes the checksum away, and only it.
    ASSERT_EQ(tool({"checksum", one, std::string(64, 'a')}).status, 0);
    EXPECT_TRUE(entry(finished).contains("checksum"));
    const ToolRun removed = tool({"checksum", one, "none"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(entry(finished).contains("checksum"));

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
