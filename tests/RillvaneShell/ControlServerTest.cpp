#include "RillvaneShell/ControlServer.h"

#include "ControlTesting.h"
#include "RillvaneShell/ControlSocket.h"
#include "System/Descriptor.h"
#include "support/LogCapture.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using ControlTesting::EchoCenter;
using ControlTesting::Reply;
using ControlTesting::talk;
using ControlTesting::whileServing;
using RillvaneShell::ControlServer;
namespace ControlSocket = RillvaneShell::ControlSocket;

namespace {

const std::string notACommand = "error\nThat wasn't a command.";

class ControlServerTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    TestSupport::LogCapture log;
    TestSupport::ManualMainQueue main;
    EchoCenter center;
    std::optional<ControlServer> server;

    ControlServer& startServer() {
        server.emplace(main, center.runner());
        server->start();
        return *server;
    }

    // One request and its whole answer, the main queue served meanwhile.
    std::optional<std::string> ask(std::string request, bool halfClose = true) {
        std::optional<std::string> answer;
        EXPECT_TRUE(whileServing(main, [&] { answer = talk(request, halfClose); }));
        return answer;
    }

    // A client connected to the socket, having sent nothing.
    static System::Descriptor connect() {
        const auto address = ControlSocket::address();
        System::Descriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength),
                  0);
        return client;
    }

    // As many clients as commands may wait for the main thread, each having sent a command the center keeps
    // unanswered; none when they didn't all arrive.
    std::vector<System::Descriptor> fillTheQueue() {
        std::vector<System::Descriptor> waiting;
        for (std::size_t i = 0; i < ControlServer::queueLimit; ++i) {
            waiting.push_back(connect());
            ControlSocket::writeAll(waiting.back().get(), R"(["later"])");
            ::shutdown(waiting.back().get(), SHUT_WR);
        }
        const bool arrived = main.runUntil([&] { return center.waiting.size() == ControlServer::queueLimit; }, 10s);
        EXPECT_TRUE(arrived);
        return arrived ? std::move(waiting) : std::vector<System::Descriptor>{};
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> messages;
        for (const auto& line : log.lines()) {
            if (line.category == "lifecycle" && line.level == MarblethCore::LogLevel::error) {
                messages.push_back(line.message);
            }
        }
        return messages;
    }
};

} // namespace

TEST_F(ControlServerTest, AnswersOneRequestPerConnection) {
    ASSERT_TRUE(startServer().listening());
    EXPECT_EQ(ask(R"(["list"])"), R"(ok
["list"])");
    EXPECT_EQ(ask(" [ \"PAUSE\" ,\n\t\"3\" ] "), "ok\n[\"pause\",\"3\"]");
    EXPECT_EQ(ask("[]"), "error\nNo command.");
    EXPECT_EQ(ask(R"(["quiet"])"), "ok\n");
    EXPECT_EQ(ask(R"(["fail","No","way.\nReally."])"), "error\nNo way.\nReally.");
    EXPECT_EQ(ask(R"(["add","caf\u00e9"])"), std::string("ok\n[\"add\",\"caf\u00e9\"]"));
    // A NUL byte written as an escape reaches the center, which refuses it.
    EXPECT_EQ(ask(R"(["add","\u0000"])"),
              "error\nA command can't hold a NUL byte: Rillvane takes no word or path with one.");
    EXPECT_EQ(center.received.size(), 3u);
}

TEST_F(ControlServerTest, RefusesWhatIsNoCommand) {
    startServer();
    const std::vector<std::string> requests = {
        "",
        R"({"word":"list"})",
        R"(["list")",
        R"(["list",5])",
        "5",
        R"("list")",
        "null",
        R"([["list"]])",
        R"(["list"]])",
        "[\"caf\xff\"]",
        std::string("[\"list\"\0]", 9),
        std::string(100'000, '['),
    };
    for (const auto& request : requests) {
        EXPECT_EQ(ask(request), notACommand) << request.substr(0, 40);
    }
    EXPECT_TRUE(center.received.empty());
}

TEST_F(ControlServerTest, ReadsAtMostAboutOneMebibyte) {
    startServer();
    // A request of one byte under the limit is read whole.
    const std::size_t limit = ControlServer::requestLimit;
    std::string fits = "[\"add\",\"" + std::string(limit - 1 - 10, 'a') + "\"]";
    ASSERT_EQ(fits.size(), limit - 1);
    auto answer = ask(fits);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->substr(0, 3), "ok\n");
    // One that reaches the limit is refused as too long, whatever it holds: its end is never read.
    const std::string tooLong = "error\n" + std::string(ControlServer::tooLong);
    EXPECT_EQ(ask("[\"add\",\"" + std::string(3 * limit, 'a') + "\"]"), tooLong);
    EXPECT_EQ(ask(std::string(limit, ' ')), tooLong);
    EXPECT_EQ(center.received.size(), 1u);
}

TEST_F(ControlServerTest, AnswersASilentClientAtItsDeadline) {
    server.emplace(main, center.runner());
    EXPECT_EQ(server->requestDeadline, 2000ms);
    server->requestDeadline = 300ms;
    server->start();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("", false), notACommand);
    EXPECT_EQ(ask(R"(["li)", false), notACommand);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
}

TEST_F(ControlServerTest, WaitsTheWholeDeadlineByDefault) {
    startServer();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("", false), notACommand);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5s);
}

// A client that keeps trickling its request in never idles long enough for the read time-out; stopping must not wait
// for it, or the application could not quit.
TEST_F(ControlServerTest, StopsWithoutWaitingForAClientThatTricklesItsRequest) {
    startServer();
    const auto address = ControlSocket::address();
    System::Descriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    std::atomic<bool> stopped{false};
    std::thread trickle([&] {
        for (int i = 0; i < 100 && !stopped; ++i) {
            ::send(client.get(), i == 0 ? "[" : " ", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    server->stop();
    const auto took = std::chrono::steady_clock::now() - started;
    stopped = true;
    trickle.join();
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(server->listening());
}

// A client that never reads an answer larger than the socket holds keeps the others waiting only for the time-out.
TEST_F(ControlServerTest, AClientThatNeverReadsItsAnswerHoldsOthersOnlyForTheTimeOut) {
    server.emplace(main, center.runner());
    server->answerTimeout = 300ms;
    server->start();
    const auto address = ControlSocket::address();
    System::Descriptor idle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(idle.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    ControlSocket::writeAll(idle.get(), ControlSocket::encodeRequest({"add", std::string(900'000, 'q')}));
    ::shutdown(idle.get(), SHUT_WR);
    // The echo of that request is far larger than the socket's buffer.
    EXPECT_TRUE(main.runUntil([&] { return center.received.size() == 1; }, 10s));
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
}

TEST_F(ControlServerTest, KeepsALateAnswersConnectionOpenWhileServingOthers) {
    startServer();
    System::Descriptor late = connect();
    ControlSocket::writeAll(late.get(), R"(["later"])");
    ::shutdown(late.get(), SHUT_WR);
    ASSERT_TRUE(main.runUntil([&] { return !center.waiting.empty(); }, 10s));
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    pollfd watched{late.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 0), 0) << "nothing yet, and still open";
    // The answer may come from any thread. The connection closes once it is written, though the command keeps its
    // completion.
    std::thread([&] { center.waiting.front()(Reply::done("at last")); }).join();
    const auto received = ControlSocket::receive(late.get(), 1 << 20, 4096, 10s);
    EXPECT_EQ(received.bytes, "ok\nat last");
    EXPECT_EQ(received.end, ControlSocket::End::finished);
    ASSERT_EQ(center.waiting.size(), 1u);
    center.waiting.front()(Reply::done("twice")); // a second reply finds no connection
}

TEST_F(ControlServerTest, SurvivesAClientThatLeavesBeforeItsAnswer) {
    startServer();
    {
        // Sends, then closes at once without reading.
        const auto address = ControlSocket::address();
        System::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength),
                  0);
        ControlSocket::writeAll(socket.get(), R"(["later"])");
        ::shutdown(socket.get(), SHUT_WR);
        ASSERT_TRUE(main.runUntil([&] { return center.waiting.size() == 1; }, 10s));
    }
    for (auto& completion : center.waiting) {
        completion(Reply::done(std::string(1'000'000, 'x')));
    }
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
}

TEST_F(ControlServerTest, CreatesTheSocketForItsOwnerOnly) {
    const mode_t previous = ::umask(0);
    startServer();
    const mode_t during = ::umask(previous);
    EXPECT_EQ(during, 0u); // the mask is put back at once
    struct stat info {};
    ASSERT_EQ(::stat(ControlSocket::path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(ControlSocket::path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(ControlSocket::path(), home.runtime() / "Rillvane" / "control.sock");
}

TEST_F(ControlServerTest, StopsAndStartsAgain) {
    startServer();
    server->start(); // already listening: nothing happens
    EXPECT_TRUE(server->listening());
    server->stop();
    EXPECT_FALSE(server->listening());
    EXPECT_FALSE(std::filesystem::exists(ControlSocket::path()));
    EXPECT_FALSE(talk(R"(["list"])"));
    server->start();
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(ControlSocket::path()));
    EXPECT_TRUE(errors().empty());
}

TEST_F(ControlServerTest, ReplacesAStaleSocket) {
    const auto path = ControlSocket::path();
    std::filesystem::create_directories(path.parent_path());
    {
        // A socket file nobody listens on any more, as a crashed run leaves it.
        System::Descriptor stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        const auto address = ControlSocket::address();
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(startServer().listening());
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
}

TEST_F(ControlServerTest, LeavesALiveInstanceAlone) {
    startServer();
    // A second application of the same user: the instance lock is taken.
    ControlServer second(main, center.runner());
    EXPECT_FALSE(second.claimInstance());
    second.start();
    EXPECT_FALSE(second.listening());
    EXPECT_EQ(errors(), std::vector<std::string>{"another instance has the command-line socket"});
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
}

TEST_F(ControlServerTest, LeavesASocketThatAnotherProcessAnswersOn) {
    // A listener that holds no instance lock, as an older build's would.
    const auto path = ControlSocket::path();
    std::filesystem::create_directories(path.parent_path());
    System::Descriptor other(::socket(AF_UNIX, SOCK_STREAM, 0));
    const auto address = ControlSocket::address();
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    ASSERT_EQ(::listen(other.get(), 8), 0);
    EXPECT_FALSE(startServer().listening());
    EXPECT_EQ(errors(), std::vector<std::string>{"another instance answers on the command-line socket"});
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ControlServerTest, NeedsAnAddressThatHoldsThePath) {
    // The runtime folder's name is chosen so that the socket's path has exactly the length wanted.
    auto runtimeFor = [&](std::size_t pathLength) {
        const std::string suffix = "/Rillvane/control.sock";
        std::string folder = home.root().string() + "/";
        folder += std::string(pathLength - folder.size() - suffix.size(), 'r');
        std::filesystem::create_directory(folder);
        home.setVariable("XDG_RUNTIME_DIR", folder);
        EXPECT_EQ(ControlSocket::path().string().size(), pathLength);
    };
    runtimeFor(ControlSocket::maxPathBytes);
    ASSERT_TRUE(ControlSocket::address());
    EXPECT_TRUE(startServer().listening());
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    server.reset();

    runtimeFor(ControlSocket::maxPathBytes + 1);
    EXPECT_FALSE(ControlSocket::address());
    EXPECT_FALSE(startServer().listening());
    EXPECT_EQ(errors(), std::vector<std::string>{"the command-line socket's path is too long"});
}

TEST_F(ControlServerTest, PutsTheSocketInApplicationSupportWithoutARuntimeFolder) {
    home.setVariable("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(ControlSocket::path(), home.data() / "Rillvane" / "control.sock");
    EXPECT_EQ(ControlSocket::lockPath(), home.data() / "Rillvane" / "app.lock");
    EXPECT_TRUE(startServer().listening());
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
}

// The server runs as another user, here the unprivileged "nobody", and the client as root: the socket's mode does
// not stop root, so the server's own check of the peer's user is what refuses.
TEST_F(ControlServerTest, ClosesConnectionsOfAnotherUserWithoutAnswer) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the server as another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The server's user reaches its runtime folder through the test's folder and owns it.
    std::filesystem::permissions(home.root(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    ASSERT_EQ(::chown(home.runtime().c_str(), uid, gid), 0);

    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t serving = ::fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(3);
        }
        TestSupport::ManualMainQueue childMain;
        EchoCenter childCenter;
        ControlServer childServer(childMain, childCenter.runner());
        childServer.start();
        const char state = childServer.listening() ? 'y' : 'n';
        [[maybe_unused]] auto wrote = ::write(ready[1], &state, 1);
        for (int round = 0; round < 300; ++round) {
            pollfd parent{done[0], POLLIN, 0};
            if (::poll(&parent, 1, 0) != 0) {
                break;
            }
            childMain.runFor(100ms);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');

    // Root is refused: the connection closes without a byte.
    EXPECT_EQ(talk(R"(["list"])"), "");

    // The server's own user is answered, so the refusal above is the check of the user and nothing else.
    const pid_t asking = ::fork();
    ASSERT_GE(asking, 0);
    if (asking == 0) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(3);
        }
        const auto answer = talk(R"(["list"])");
        ::_exit(answer == std::optional<std::string>("ok\n[\"list\"]") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(asking, &status, 0), asking);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ::close(done[1]);
    ASSERT_EQ(::waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
}

// Idle clients, one that trickles its request in a byte at a time and one that takes its answer in slowly each hold
// only their own connection: a command sent meanwhile is answered at once, and the idle ones are still answered when
// their own time is up.
TEST_F(ControlServerTest, SlowAndIdleClientsNeverHoldAnotherClientsAnswer) {
    server.emplace(main, center.runner());
    server->requestDeadline = 2s;
    server->start();
    std::vector<System::Descriptor> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connect());
    }
    System::Descriptor slow = connect();
    std::atomic<bool> stopped{false};
    std::thread trickle([&] {
        // A byte well within every time-out, so its request never ends on its own.
        for (int i = 0; i < 60 && !stopped; ++i) {
            ::send(slow.get(), i == 0 ? "[" : " ", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });
    // And one that takes its large answer in a few bytes at a time.
    System::Descriptor reader = connect();
    ControlSocket::writeAll(reader.get(), ControlSocket::encodeRequest({"add", std::string(900'000, 'q')}));
    ::shutdown(reader.get(), SHUT_WR);
    EXPECT_TRUE(main.runUntil([&] { return center.received.size() == 1; }, 10s));
    std::size_t taken = 0;
    std::thread sip([&] {
        char bytes[16];
        for (int i = 0; i < 30 && !stopped; ++i) {
            const ssize_t got = ::recv(reader.get(), bytes, sizeof bytes, 0);
            taken += got > 0 ? static_cast<std::size_t>(got) : 0;
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    for (int round = 0; round < 3; ++round) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "round " << round;
    }
    // The idle ones get their own refusal after their own time-out.
    for (auto& client : idle) {
        EXPECT_EQ(ControlSocket::receive(client.get(), 1 << 20, 4096, 10s).bytes, notACommand);
    }
    stopped = true;
    trickle.join();
    sip.join();
    EXPECT_GT(taken, 0u);
}

// Many connections that trickle their requests in or send nothing at all hold no slot a new client needs: `list`
// is answered while they are held, and each of them is closed once its own request's deadline has passed (or, in a
// crowd larger than the slots, when a newer connection needs its slot).
TEST_F(ControlServerTest, CrowdsOfSlowAndIdleConnectionsNeverKeepANewOneWaiting) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    server.emplace(main, center.runner());
    server->requestDeadline = 3s;
    server->start();
    auto unanswered = [](const System::Descriptor& client) {
        pollfd watched{client.get(), POLLIN, 0};
        return ::poll(&watched, 1, 0) == 0;
    };

    // 64 that each sent the first byte of their request and would send the next only 4 s later.
    std::vector<System::Descriptor> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(connect());
        ASSERT_EQ(::send(slow.back().get(), "[", 1, MSG_NOSIGNAL), 1);
    }
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    EXPECT_EQ(std::ranges::count_if(slow, unanswered), 64) << "the slow ones are held while the new one is served";
    for (auto& client : slow) {
        EXPECT_EQ(ControlSocket::receive(client.get(), 1 << 20, 4096, 10s).bytes, notACommand);
    }

    // 1,000 that connect and send nothing, more than there are slots.
    std::vector<System::Descriptor> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(connect());
    }
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    for (auto& client : idle) {
        const auto received = ControlSocket::receive(client.get(), 1 << 20, 4096, 10s);
        EXPECT_EQ(received.end, ControlSocket::End::finished);
        EXPECT_TRUE(received.bytes.empty() || received.bytes == notACommand) << received.bytes;
    }
    EXPECT_EQ(center.received.size(), 2u);
}

// Only so many commands wait for the main thread: one more is told the application is busy, without being run, and
// is served again once one of them is answered.
TEST_F(ControlServerTest, AnswersBusyPastTheCommandsWaitingForTheMainThread) {
    startServer();
    std::vector<System::Descriptor> waiting = fillTheQueue();
    ASSERT_EQ(waiting.size(), ControlServer::queueLimit);
    const std::string busy = "error\n" + std::string(ControlServer::busy);
    EXPECT_EQ(ask(R"(["list"])"), busy);
    EXPECT_EQ(ask(R"(["pause","3"])"), busy);
    EXPECT_TRUE(center.received.empty()) << "refused without being run";

    center.waiting.front()(Reply::done("first"));
    EXPECT_EQ(ControlSocket::receive(waiting.front().get(), 1 << 20, 4096, 10s).bytes, "ok\nfirst");
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    for (std::size_t i = 1; i < waiting.size(); ++i) {
        center.waiting[i](Reply::done(std::to_string(i)));
        const auto received = ControlSocket::receive(waiting[i].get(), 1 << 20, 4096, 10s);
        EXPECT_EQ(received.bytes, "ok\n" + std::to_string(i));
        EXPECT_EQ(received.end, ControlSocket::End::finished);
    }
}

// A command dropped without an answer closes its connection and frees its place in line.
TEST_F(ControlServerTest, ACommandDroppedUnansweredFreesItsPlace) {
    startServer();
    std::vector<System::Descriptor> waiting = fillTheQueue();
    ASSERT_EQ(waiting.size(), ControlServer::queueLimit);
    center.waiting.clear();
    for (auto& client : waiting) {
        const auto received = ControlSocket::receive(client.get(), 1 << 20, 4096, 10s);
        EXPECT_EQ(received.end, ControlSocket::End::finished);
        EXPECT_TRUE(received.bytes.empty());
    }
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
}

// A client that sent its command and left before its turn costs nothing: the command is not run.
TEST_F(ControlServerTest, ACommandWhoseClientHasGoneByItsTurnIsNotRun) {
    startServer();
    {
        System::Descriptor client = connect();
        ControlSocket::writeAll(client.get(), R"(["pause","1"])");
        ::shutdown(client.get(), SHUT_WR);
        // Handed to the main queue, which has not run it yet.
        for (int i = 0; i < 2000 && main.pending() == 0; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(main.pending(), 1u);
    }
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    EXPECT_EQ(center.received, (std::vector<std::vector<std::string>>{{"list"}}));
}

// One thread connecting, sending a command and closing as fast as it can, while the main thread is busy elsewhere:
// the server's descriptors stay bounded, nothing the flood sent is run, and `list` is answered afterwards.
TEST_F(ControlServerTest, AFloodOfClientsThatSendAndLeaveHoldsBoundedDescriptors) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    startServer();
    const auto descriptors = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            ++count;
        }
        return count;
    };
    const std::size_t before = descriptors();
    std::size_t most = before;
    constexpr int clients = 20'000;
    const auto address = ControlSocket::address();
    const std::string request = R"(["list"])";
    for (int i = 0; i < clients; ++i) {
        System::Descriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength) != 0) {
            continue; // a full backlog
        }
        ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (i % 500 == 0) {
            most = std::max(most, descriptors());
        }
    }
    most = std::max(most, descriptors());
    // What is read, waits its turn or is being answered, and what the test and the flood hold.
    const std::size_t bound = 2 * ControlServer::readingLimit + ControlServer::queueLimit + 64;
    EXPECT_LE(most - before, bound);
    EXPECT_EQ(ask(R"(["list"])"), "ok\n[\"list\"]");
    EXPECT_EQ(center.received, (std::vector<std::vector<std::string>>{{"list"}})) << "none of the flood was run";
}

// Answers held for clients that don't take them in count against a budget: past it a command is answered busy
// rather than run, until those clients have gone.
TEST_F(ControlServerTest, AnswersHeldForClientsThatDontReadAreBounded) {
    server.emplace(main, center.runner());
    server->answerBudget = 1 << 20;
    server->start();
    std::vector<System::Descriptor> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(connect());
        ControlSocket::writeAll(idle.back().get(), ControlSocket::encodeRequest({"add", std::string(900'000, 'q')}));
        ::shutdown(idle.back().get(), SHUT_WR);
    }
    ASSERT_TRUE(main.runUntil([&] { return center.received.size() == 2; }, 10s));
    EXPECT_EQ(ask(R"(["list"])"), "error\n" + std::string(ControlServer::busy));
    EXPECT_EQ(center.received.size(), 2u) << "refused without being run";
    idle.clear();
    // Once the server has seen them go, what it held for them is let go.
    std::optional<std::string> answer;
    for (int attempt = 0; attempt < 200 && answer != "ok\n[\"list\"]"; ++attempt) {
        answer = ask(R"(["list"])");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(answer, "ok\n[\"list\"]");
}
