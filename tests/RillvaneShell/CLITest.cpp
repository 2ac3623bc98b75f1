#include "RillvaneShell/CLI.h"

#include "ControlTesting.h"
#include "MarblethCore/AppIdentity.h"
#include "RillvaneShell/ControlServer.h"
#include "RillvaneShell/ControlSocket.h"
#include "System/Descriptor.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using ControlTesting::EchoCenter;
using ControlTesting::whileServing;
using RillvaneShell::ControlServer;
using ToolRunning::runTool;
using ToolRunning::ToolRun;
namespace CLI = RillvaneShell::CLI;
namespace ControlSocket = RillvaneShell::ControlSocket;

namespace {

class CLITest : public testing::Test {
protected:
    TestSupport::TempHome home;
    TestSupport::ManualMainQueue main;
    EchoCenter center;
    std::optional<ControlServer> server;
    std::filesystem::path folder = home.root() / "work";
    // Nothing is started unless a test says so.
    std::map<std::string, std::optional<std::string>> variables{{CLI::appVariable, ""}};

    void SetUp() override { std::filesystem::create_directory(folder); }

    void startServer() {
        server.emplace(main, center.runner());
        server->start();
        ASSERT_TRUE(server->listening());
    }

    // Runs the tool while the test serves the main queue.
    ToolRun tool(const std::vector<std::string>& arguments) {
        ToolRun run;
        EXPECT_TRUE(whileServing(
            main, [&] { run = runTool(arguments, folder, variables); }, 60s));
        return run;
    }

    std::vector<std::string> lastReceived() const {
        return center.received.empty() ? std::vector<std::string>{} : center.received.back();
    }

    std::string path(const std::filesystem::path& relative) const { return (folder / relative).string(); }
};

const std::string notRunning = "Rillvane isn't running.\n";

} // namespace

TEST_F(CLITest, PrintsTheUsageForAHelpWord) {
    for (const char* word : {"help", "--help", "-h", "HELP", "Help"}) {
        const ToolRun run = tool({word, "ignored"});
        EXPECT_EQ(run.status, 0) << word;
        EXPECT_EQ(run.out, CLI::usage() + "\n") << word;
        EXPECT_EQ(run.err, "") << word;
    }
}

// "--version", "-V" and "version" print the version; "--help" or "-h" after any word prints that word's usage, and
// neither asks the application anything (no server runs here), nor takes "--help" for a file.
TEST_F(CLITest, PrintsTheVersionAndAWordsUsage) {
    for (const char* word : {"--version", "-V", "version", "Version"}) {
        const ToolRun run = runTool({word}, folder, variables);
        EXPECT_EQ(run.status, 0) << word;
        EXPECT_EQ(run.out, "Rillvane " + MarblethCore::AppIdentity::current().version() + "\n") << word;
        EXPECT_EQ(run.err, "") << word;
    }
    for (const std::vector<std::string>& asked : std::vector<std::vector<std::string>>{{"export", "--help"},
                                                                                       {"import", "-h"},
                                                                                       {"snapshot", "--help"},
                                                                                       {"add", "https://a/x", "--help"},
                                                                                       {"pause", "3", "-h"},
                                                                                       {"list", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(asked));
        const ToolRun run = runTool(asked, folder, variables);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, CLI::usage(asked.front()) + "\n");
        EXPECT_TRUE(run.out.starts_with("Usage: rillvane " + asked.front())) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "--help"));
    EXPECT_FALSE(std::filesystem::exists(folder / "-h"));
}

// Standard output that takes no more (a full disk, here /dev/full) is said on standard error with a failed status,
// never a success with the answer lost.
TEST_F(CLITest, SaysWhenStandardOutputTakesNothing) {
    startServer();
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"help"}, {"--version"}, {"list"}, {"export", "-"}}) {
        SCOPED_TRACE(testing::PrintToString(command));
        ToolRun run;
        EXPECT_TRUE(whileServing(
            main, [&] { run = runTool(command, folder, variables, "/dev/full"); }, 60s));
        EXPECT_EQ(run.status, CLI::failed);
        EXPECT_EQ(run.err, "Couldn't write to standard output: no space left on device.\n");
    }
    // "export -" asks for the settings as "export" alone does.
    EXPECT_EQ(center.received.back(), (std::vector<std::string>{"export"}));
}

TEST_F(CLITest, TheUsageHasItsFortyLinesAndEveryCommand) {
    const std::string& usage = CLI::usage();
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 41);
    EXPECT_EQ(usage.find("\n\n\n"), std::string::npos); // one blank line between parts
    // Each word's usage in the help is the one its refusals give.
    EXPECT_NE(usage.find("\n  remove <number>  "), std::string::npos);
    EXPECT_EQ(usage.substr(0, usage.find('\n')), "Usage: rillvane <command>");
    for (std::string_view word : RillvaneShell::CommandCenter::commands) {
        EXPECT_NE(usage.find("\n  " + std::string(word) + " "), std::string::npos) << word;
    }
    EXPECT_EQ(usage.find("  help"), std::string::npos);
    // Descriptions begin in the eighteenth column unless the command reaches it.
    EXPECT_NE(usage.find("\n  list           Print every download as JSON, with its number\n"), std::string::npos);
    EXPECT_NE(usage.find("\n  prioritize <number> [off]  Start a download now"), std::string::npos);
    EXPECT_NE(usage.find("\nrillvane <command> --help shows a command's usage, and rillvane --version the version.\n"),
              std::string::npos);
    EXPECT_NE(
        usage.find("\n                 A numbered range, like \"https://example.com/part[01-20].zip\", gives a\n"),
        std::string::npos);
    // Linux usage: links through xdg-open or as the tool's argument, and how the application is quit.
    EXPECT_EQ(usage.find("open \""), std::string::npos);
    EXPECT_NE(usage.find("\n  rillvane 'rillvane://add?url=<link>'  Open a rillvane link, as xdg-open does"),
              std::string::npos);
    EXPECT_EQ(usage.substr(usage.rfind('\n') + 1),
              "Rillvane keeps running in the tray: quit it with Quit Rillvane in the tray icon's menu (Ctrl+Q).");
}

TEST_F(CLITest, RefusesAWordThatIsNoCommand) {
    for (const char* word : {"Frobnicate", "LISTS", ""}) {
        const ToolRun run = tool({word, "1"});
        EXPECT_EQ(run.status, 2) << word;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Unknown command '" + std::string(word) + "'. Try: rillvane help\n");
    }
}

TEST_F(CLITest, SaysTheApplicationIsNotRunningWithoutAServer) {
    const std::filesystem::path marker = home.root() / "started";
    const std::filesystem::path script = home.root() / "app.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    variables[CLI::appVariable] = script.string();

    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"list"}, {"pause", "all"}, {"log"}}) {
        const std::string& word = command.front();
        const ToolRun run = tool(command);
        EXPECT_EQ(run.status, 1) << word;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, notRunning);
        EXPECT_LT(run.took, 4s) << word;
    }
    EXPECT_FALSE(std::filesystem::exists(marker)); // none of those words starts the application

    // A word that may start it, with nothing to start or a program that cannot be run.
    variables[CLI::appVariable] = "";
    EXPECT_EQ(tool({"show"}).err, notRunning);
    variables[CLI::appVariable] = (home.root() / "missing").string();
    const ToolRun missing = tool({"welcome"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, notRunning);
    EXPECT_LT(missing.took, 4s);
}

// A command the application would refuse whatever it holds is refused by the tool itself, and starts nothing.
TEST_F(CLITest, RefusesWithoutStartingTheApplicationWhatItWouldRefuse) {
    const std::filesystem::path marker = home.root() / "started";
    const std::filesystem::path script = home.root() / "app.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    variables[CLI::appVariable] = script.string();
    std::ofstream(folder / "empty.txt") << "no links here\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
        int status = CLI::failed; // else misused: refused by the table, whether the application runs or not
    };
    const std::string addUsage = "rillvane " + std::string(RillvaneShell::CommandCenter::usage("add"));
    const std::string noLink = "Give at least one http or https link: rillvane add <link>\n";
    const std::vector<Case> cases = {
        {{"add"}, noLink},
        {{"add", "ftp://x"}, noLink},
        {{"add", "empty.txt"}, noLink},
        {{"add", "https://a.com/1", "--md5", "zz"},
         "That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.\n",
         CLI::misused},
        {{"add", "https://a.com/1", "https://a.com/2", "--md5", std::string(32, 'a')},
         "A checksum goes with one link at a time.\n"},
        {{"add", "https://a.com/1", "--to", "/proc/sys"}, "Rillvane can't save into /proc/sys: permission denied.\n"},
        {{"settings", "nosuchpane"},
         "There's no settings pane \"nosuchpane\": give general, files, rules, connections or about.\n",
         CLI::misused},
        {{"welcome", "now"},
         "Too many words for rillvane welcome: \"now\" isn't part of it. Usage: rillvane welcome\n",
         CLI::misused},
        {{"show", "x"}, "No download x. `rillvane list` shows their numbers.\n", CLI::misused},
        {{"show", ""}, "Give a download's number: `rillvane list` shows them.\n", CLI::misused},
        {{"show", "0"}, "No download 0. `rillvane list` shows their numbers.\n", CLI::misused},
        {{"show", "-1"}, "No download -1. `rillvane list` shows their numbers.\n", CLI::misused},
        {{"add", "https://a.com/1", "--to"}, "--to needs a folder after it: " + addUsage + "\n", CLI::misused},
        {{"add", "https://a.com/1", "--checksum"},
         "--checksum needs a hash after it: " + addUsage + "\n",
         CLI::misused},
        {{"add", "https://a.com/1", "--frob"},
         "There's no option --frob for add (give a file whose name begins with \"-\" as ./--frob): " + addUsage + "\n",
         CLI::misused},
        {{"add", "https://a.com/1", "--to=/proc/sys"}, "Rillvane can't save into /proc/sys: permission denied.\n"},
        {{"add", "nosuchfile.txt"},
         "There's no file \"nosuchfile.txt\", and it holds no http or https link: " + addUsage + "\n"},
        {{"export", ""}, "Give a file: rillvane export [file|-]\n", CLI::misused},
        {{"rillvane://settings?pane=bogus"},
         "There's no settings pane \"bogus\": give general, files, rules, connections or about.\n"},
        {{"rillvane://frobnicate"},
         "Rillvane doesn't know the link rillvane://frobnicate: it knows add, show, downloads, settings, welcome and "
         "whats-new.\n"},
        {{"rillvane://add?url=nothing"},
         "That rillvane link holds no http or https link to download: rillvane://add?url=<link>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // A command only the application can judge starts it; so does a link the application can carry out beside one
    // it can't.
    for (const std::vector<std::string>& started :
         {std::vector<std::string>{"show", "99"}, {"rillvane://frobnicate", "rillvane://show"}}) {
        EXPECT_EQ(tool(started).err, notRunning);
        EXPECT_TRUE(std::filesystem::exists(marker)) << testing::PrintToString(started);
        std::filesystem::remove(marker);
    }
}

TEST_F(CLITest, StartsTheApplicationInTheBackgroundAndWaitsForItsSocket) {
    const std::filesystem::path marker = home.root() / "started";
    const std::filesystem::path script = home.root() / "app.sh";
    // The stand-in application notes where it runs: its folder, its standard output and its session.
    std::ofstream(script) << "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\n"
                          << "{ pwd; echo \"$out\"; cut -d' ' -f6 /proc/$$/stat; } > '" << marker.string()
                          << ".tmp'\nmv '" << marker.string() << ".tmp' '" << marker.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    variables[CLI::appVariable] = script.string();

    ToolRun run;
    std::thread client([&] { run = runTool({"Show", "3"}, folder, variables); });
    // The server opens once the stand-in has run, as the application opens its socket after starting.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(marker));
    startServer();
    ASSERT_TRUE(main.runUntil([&] { return !center.received.empty(); }, 20s));
    client.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, R"(["show","3"])"
                       "\n");
    EXPECT_EQ(run.err, "");

    std::ifstream notes(marker);
    std::string workingFolder, output, session;
    std::getline(notes, workingFolder);
    std::getline(notes, output);
    std::getline(notes, session);
    EXPECT_EQ(workingFolder, "/");
    EXPECT_EQ(output, "/dev/null");
    EXPECT_NE(session, std::to_string(::getsid(0)));
}

TEST_F(CLITest, GivesUpWhenTheStartedApplicationNeverAnswers) {
    variables[CLI::appVariable] = "/bin/true";
    const ToolRun run = tool({"settings", "rules"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, notRunning);
    EXPECT_GE(run.took, 4500ms); // fifty more tries a tenth of a second apart
}

TEST_F(CLITest, PrintsAnswersAndRefusals) {
    startServer();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"list"}, 0, "[\"list\"]\n", ""},
        {{"LIST"}, 0, "[\"list\"]\n", ""},
        {{"Pause", "7"}, 0, "[\"pause\",\"7\"]\n", ""},
        {{"add", "caf\u00e9", "a b", "./-"}, 0, "[\"add\",\"caf\u00e9\",\"a b\",\"./-\"]\n", ""},
        // Words a command doesn't take are refused by the tool, with the command's usage, and never sent.
        {{"LIST", "x"}, 2, "", "Too many words for rillvane list: \"x\" isn't part of it. Usage: rillvane list\n"},
        // A link's bytes that are not UTF-8 travel as their escapes, never as replacement characters.
        {{"add", "http://host/caf\xe9.txt", "http://host/caf\u00e9.txt"},
         0,
         "[\"add\",\"http://host/caf%E9.txt\",\"http://host/caf\u00e9.txt\"]\n",
         ""},
        {{"link", "3", "https://host/\xff\xfe"}, 0, "[\"link\",\"3\",\"https://host/%FF%FE\"]\n", ""},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.arguments);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A link of the application's own scheme as the argument, as xdg-open or a script gives it, goes to the application
// as a launch for links hands it over; a link it can't carry out is a refusal.
TEST_F(CLITest, HandsRillvaneLinksToTheApplication) {
    startServer();
    const ToolRun shown = tool({"rillvane://add?url=https://example.com/a.zip", "rillvane://show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, "");
    const ToolRun refused = tool({"rillvane:nothing"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "nothing to do\n");
    const ToolRun mixed = tool({"rillvane://show", "list"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err, "Give rillvane links alone: rillvane 'rillvane://add?url=<link>'\n");
    // Schemes are case-blind: written in capitals it is a link of the scheme all the same.
    EXPECT_EQ(tool({"RILLVANE://show"}).status, 0);
    EXPECT_EQ(center.opened, (std::vector<std::vector<std::string>>{
                                 {"--open-url", "rillvane://add?url=https://example.com/a.zip", "rillvane://show"},
                                 {"--open-url", "rillvane:nothing"},
                                 {"--open-url", "RILLVANE://show"}}));
    EXPECT_TRUE(center.received.empty());
}

TEST_F(CLITest, SendsALongAddInSeveralRequestsAndRefusesAnyOtherCommandTooLongForOne) {
    startServer();
    // 25,000 links as `rillvane add $(cat links.txt)` gives them: more than one request holds.
    std::vector<std::string> add{"add"};
    std::size_t bytes = 0;
    for (int i = 0; i < 25'000; ++i) {
        add.push_back("https://mirror.example/files/part-" + std::to_string(i) + ".bin");
        bytes += add.back().size();
    }
    ASSERT_GT(bytes, ControlServer::requestLimit);
    std::vector<std::string> arguments = add;
    arguments.insert(arguments.end(), {"--to", "/tmp/into"});
    const ToolRun run = tool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_GE(center.received.size(), 2u);
    std::vector<std::string> sent{"add"};
    for (const auto& request : center.received) {
        ASSERT_GE(request.size(), 4u);
        EXPECT_EQ(request[0], "add");
        EXPECT_EQ(std::vector<std::string>(request.end() - 2, request.end()),
                  (std::vector<std::string>{"--to", "/tmp/into"}));
        sent.insert(sent.end(), request.begin() + 1, request.end() - 2);
    }
    EXPECT_EQ(sent, add);

    // Any other word is refused in a sentence rather than cut at the server.
    center.received.clear();
    add.front() = "checksum";
    add[1] = "7";
    const ToolRun tooLong = tool(add);
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.err, "That's too long to send to Rillvane: a command holds at most 1 MiB.\n");
    EXPECT_TRUE(center.received.empty());
}

TEST_F(CLITest, ExitsByTheAnswersStatus) {
    // A server of its own answers each connection from a script, so that the tool's reading of answers is tested
    // whatever the command center says.
    const auto address = ControlSocket::address();
    std::filesystem::create_directories(ControlSocket::path().parent_path());
    System::Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    struct Case {
        std::string answer;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"ok\nAdded download 1\nAdded download 2", 0, "Added download 1\nAdded download 2\n", ""},
        {"ok\n", 0, "", ""},
        {"error\nNo download 9. `rillvane list` shows their numbers.", 1, "",
         "No download 9. `rillvane list` shows their numbers.\n"},
        {"error\n", 1, "", "\n"},
        // A note beside the answer goes to standard error, and the command still succeeded.
        {"ok 15\n1 link left outAdded download 1", 0, "Added download 1\n", "1 link left out\n"},
        {"ok 4\nnote", 0, "", "note\n"},
        {"okay\nsomething", 1, "", "something\n"},
        {"ok\ncaf\xff", 0, "caf\uFFFD\n", ""},
        {"no status line", 1, "", notRunning},
        {"", 1, "", notRunning},
    };
    for (const auto& c : cases) {
        std::string request;
        std::thread answering([&] {
            System::Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char chunk[4096];
            ssize_t got = 0;
            while ((got = ::recv(connection.get(), chunk, sizeof chunk, 0)) > 0) {
                request.append(chunk, static_cast<std::size_t>(got));
            }
            ControlSocket::writeAll(connection.get(), c.answer);
        });
        const ToolRun run = runTool({"list"}, folder, variables);
        answering.join();
        EXPECT_EQ(request, R"(["list"])");
        EXPECT_EQ(run.status, c.status) << c.answer;
        EXPECT_EQ(run.out, c.out) << c.answer;
        EXPECT_EQ(run.err, c.err) << c.answer;
    }
}

TEST_F(CLITest, MakesPathsAbsoluteWhereTheCommandTakesThem) {
    startServer();
    std::ofstream(folder / "links.txt") << "https://example.com/a\n";
    std::filesystem::create_directory(folder / "sub");
    std::filesystem::create_directory(folder / "Later");
    const std::string homeFolder = home.home().string();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {{"add", "links.txt", "https://example.com/x.zip", "word"},
         {"add", path("links.txt"), "https://example.com/x.zip", "word"}},
        {{"ADD", "./sub/../links.txt", "sub"}, {"add", path("links.txt"), path("sub")}},
        {{"add", "x", "--to", "~/Later"}, {"add", "x", "--to", homeFolder + "/Later"}},
        // Every folder, since the last one counts.
        {{"add", "--to", "Later", "--to", "Later"}, {"add", "--to", path("Later"), "--to", path("Later")}},
        // An option with its value in one word is its two words; a checksum is never a path.
        {{"add", "x", "--to=Later"}, {"add", "x", "--to", path("Later")}},
        {{"add", "l", "--checksum", std::string(32, 'a')}, {"add", "l", "--checksum", std::string(32, 'a')}},
        {{"add", "ftp://x/links.txt", "file://links.txt"}, {"add", "ftp://x/links.txt", "file://links.txt"}},
        {{"export", "settings.json"}, {"export", path("settings.json")}},
        {{"export"}, {"export"}},
        {{"import", "~/in.json"}, {"import", homeFolder + "/in.json"}},
        {{"snapshot", "shots/", "links.txt"}, {"snapshot", path("shots"), "links.txt"}},
        {{"show", "7"}, {"show", "7"}},
        {{"export", "-"}, {"export"}},
        {{"export", "./-name"}, {"export", path("-name")}},
        {{"checksum", "1", "links.txt"}, {"checksum", "1", "links.txt"}},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lastReceived(), c.sent) << testing::PrintToString(c.arguments);
    }
}

TEST(CLIPathTest, ExpandsAndNormalisesPaths) {
    TestSupport::TempHome home;
    const std::string h = home.home().string();
    struct Case {
        std::string argument;
        std::string folder;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a.txt", "/work", "/work/a.txt"},
        {"./a/./b/", "/work", "/work/a/b"},
        {"../x", "/work/sub", "/work/x"},
        {"/abs/../other", "/work", "/other"},
        {"/..", "/work", "/"},
        {"", "/work", "/work"},
        {".", "/work", "/work"},
        {"~", "/work", h},
        {"~/", "/work", h},
        {"~/a/../b", "/work", h + "/b"},
        {"~root/x", "/work", "/root/x"},
        {"~no-such-user-here/x", "/work", "/work/~no-such-user-here/x"},
        {"a~b", "/work", "/work/a~b"},
        {"rel", "", "rel"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLI::absolutePath(c.argument, c.folder), c.path) << c.argument;
    }
}

TEST_F(CLITest, RunsTheToolOnlyForACommandWordOrHelp) {
    startServer();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool tool;
    };
    const std::vector<Case> cases = {
        {{}, 0, false},
        {{"--open-url", "rillvane://add"}, 0, false},
        {{"--open-url=rillvane://add"}, 0, false},
        // Without a link it is a usage error, never a launch.
        {{"--open-url"}, 2, false},
        {{"--open-url="}, 2, false},
        {{"-h"}, 0, true},
        {{"--help"}, 0, true},
        {{"-H"}, 0, true},
        {{"--HELP"}, 0, true},
        {{"list"}, 0, true},
        // Any other dash-word is no command: it never starts the application nor reaches the running one.
        {{"--version"}, 0, true},
        {{"-V"}, 0, true},
        {{"-psn_0_12345"}, 2, true},
        {{"-platform", "offscreen"}, 2, true},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.arguments);
        if (!c.tool && c.status == 2) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Say which link to open: rillvane --open-url 'rillvane://add?url=<link>'\n");
        } else if (!c.tool) {
            // The application: it finds the instance taken by the server here, hands over its links and ends.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
        } else if (c.status == 2) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Unknown command '" + c.arguments.front() + "'. Try: rillvane help\n");
        } else if (c.arguments.front() == "--version" || c.arguments.front() == "-V") {
            EXPECT_EQ(run.out, CLI::version() + "\n");
        } else if (c.arguments.front() != "list") {
            EXPECT_EQ(run.out, CLI::usage() + "\n") << testing::PrintToString(c.arguments);
        }
    }
    EXPECT_EQ(center.received, (std::vector<std::vector<std::string>>{{"list"}}));
}
