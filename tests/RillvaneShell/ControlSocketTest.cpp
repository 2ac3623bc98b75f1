/*
 * Plays the peer of the control socket's client in several ways, and checks the encoding of
 * answers and the rules for the socket's folder. A request travels as a JSON array of strings; the
 * answer comes back as a status line, then the text, up to the peer's close. Each test that
 * touches the socket sets up a temporary home first, and a peer listens before the client sends.
 * Peers run on a thread or in a forked process because `send` blocks the test's own thread. A call
 * ends in a reply, a refusal with its reason, or nothing when no full answer came.
 */
#include "RillvaneShell/ControlSocket.h"

#include "ControlTesting.h"
#include "ReplyPrinter.h"
#include "RillvaneShell/ControlServer.h"
#include "System/Descriptor.h"
#include "support/LogCapture.h"
#include "support/ManualMainQueue.h"
#include "support/ScopedUser.h"
#include "support/TempHome.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace ControlSocket = RillvaneShell::ControlSocket;
using Reply = RillvaneShell::CommandCenter::Reply;

namespace {

// A listener on the control socket that answers one connection through `answer`, given the request it read.
class OneAnswer {
public:
    // Binding and listening happen before the thread starts, so a client may call `send` as soon
    // as the constructor returns: its connection waits in the backlog until the thread accepts it.
    explicit OneAnswer(std::function<void(int connection, const std::string& request)> answer) {
        const auto address = ControlSocket::address();
        std::filesystem::create_directories(ControlSocket::path().parent_path());
        listener_ = System::Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength),
                  0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        thread_ = std::thread([this, answer = std::move(answer)] {
            System::Descriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            const auto request = ControlSocket::receive(connection.get(), 1 << 20, 4096);
            answer(connection.get(), request.bytes);
        });
    }
    OneAnswer(const OneAnswer&) = delete;
    OneAnswer& operator=(const OneAnswer&) = delete;
    // Blocks until a client has connected and `answer` has returned, so a test must make one
    // connection and release whatever `answer` waits for. Joining here keeps `listener_` open for
    // as long as the thread uses it.
    ~OneAnswer() { thread_.join(); }

private:
    System::Descriptor listener_;
    std::thread thread_;
};

TEST(ControlSocketTest, AClientWithoutPatienceWaitsForTheWholeAnswer) {
    TestSupport::TempHome home;
    // Declared before the server, whose thread writes to it, so that it outlives the join. It is
    // set before any of the answer goes out, so it is complete once `send` has returned.
    std::string received;
    OneAnswer server([&](int connection, const std::string& request) {
        received = request;
        ControlSocket::writeAll(connection, "ok\nAdded ");
        // The pause splits the answer in two: a client that took a quiet moment for the end would
        // return just "Added ".
        std::this_thread::sleep_for(300ms);
        ControlSocket::writeAll(connection, "download 1");
    });
    EXPECT_EQ(ControlSocket::send({"add", "https://example.com/a"}), Reply::done("Added download 1"));
    EXPECT_EQ(received, R"(["add","https://example.com/a"])");
}

TEST(ControlSocketTest, AnAnswerOfAnyLengthArrivesWhole) {
    TestSupport::TempHome home;
    // Past the 16 MiB a client once stopped at, mid-entry.
    std::string text(40 * 1024 * 1024, 'x');
    // A step of 4099 moves each line break 3 bytes further within a 4096-byte block (offsets 0, 3,
    // 6 and so on), so neighbouring blocks differ and a lost or swapped one spoils the comparison.
    for (std::size_t at = 0; at < text.size(); at += 4099) {
        text[at] = '\n';
    }
    OneAnswer server([&](int connection, const std::string&) { ControlSocket::writeAll(connection, "ok\n" + text); });
    const auto reply = ControlSocket::send({"list"});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->text.size(), text.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 40 MiB strings on a failure.
    EXPECT_TRUE(reply->text == text);
}

// An answer reads back as it was encoded, its text as UTF-8: bytes that are not are replaced, the rest kept.
TEST(ControlSocketTest, AnAnswerReadsBackWithItsTextAsUtf8) {
    struct Case {
        Reply reply;
        // The text expected after the round trip, which differs from the reply's own where a byte
        // such as 0xFF became U+FFFD, three bytes in UTF-8.
        std::string text;
    };
    const Case cases[] = {
        {Reply::done("Added download 3\nré sumé"), "Added download 3\nré sumé"},
        {Reply::refused("bad \xFF byte"), "bad \xEF\xBF\xBD byte"},
        {Reply::done(""), ""},
    };
    for (const auto& c : cases) {
        const auto read = ControlSocket::decodeAnswer(ControlSocket::encodeAnswer(c.reply));
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->ok, c.reply.ok) << c.text;
        EXPECT_EQ(read->text, c.text);
    }
    // Without a line break there is no status line, hence no answer at all. With one there is an
    // answer, but a status that isn't exactly "ok" makes it a refusal; the bad byte isn't dropped
    // to leave "ok".
    EXPECT_FALSE(ControlSocket::decodeAnswer("ok"));
    EXPECT_EQ(ControlSocket::decodeAnswer("o\xFFk\ntext")->ok, false);
}

// A note travels beside the text, whatever either holds; a status line with a count that doesn't fit is no success.
TEST(ControlSocketTest, ANoteTravelsBesideTheText) {
    Reply noted = Reply::done("Added download 1\nAdded download 2");
    noted.note = "one line\nand \"another\" \u00e9";
    // The count is the note's length in bytes: 8 for "one line", 1 for the break, 4 for "and ", 9
    // for the quoted word, 1 for the space and 2 for the accented letter make 25.
    EXPECT_EQ(ControlSocket::encodeAnswer(noted).substr(0, 6), "ok 25\n");
    EXPECT_EQ(ControlSocket::decodeAnswer(ControlSocket::encodeAnswer(noted)), noted);
    Reply empty = Reply::done();
    // The note imitates a status line of its own; it survives because the count, not the content,
    // says where it ends.
    empty.note = "ok 3\nxyz";
    EXPECT_EQ(ControlSocket::decodeAnswer(ControlSocket::encodeAnswer(empty)), empty);
    EXPECT_EQ(ControlSocket::encodeAnswer(Reply::done("x")), "ok\nx");
    // The first promises 9 bytes where 5 follow. The others have a count that isn't plain digits;
    // "+1" would fit the text if a sign were let through.
    for (const char* answer : {"ok 9\nshort", "ok -1\ntext", "ok +1\ntext", "ok x\ntext"}) {
        EXPECT_FALSE(ControlSocket::decodeAnswer(answer)->ok) << answer;
    }
}

// Uses its own listener because `OneAnswer` reads the request, and here it has to stay unread.
TEST(ControlSocketTest, AnAnswerCutByAFailedReadIsARefusalThatSaysSo) {
    TestSupport::TempHome home;
    const auto address = ControlSocket::address();
    std::filesystem::create_directories(ControlSocket::path().parent_path());
    System::Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    std::thread server([&] {
        System::Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Once the whole request is there, half an answer, then a close that leaves the request unread: the
        // client's next read fails with a reset.
        char peek[64];
        // MSG_PEEK leaves the bytes in the queue, so the close finds them unread. The size counts
        // the terminating zero, so 9 - 1 gives the 8 characters of the request.
        while (::recv(connection.get(), peek, sizeof peek, MSG_PEEK) < static_cast<ssize_t>(sizeof "[\"list\"]") - 1) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
        // What arrives starts with "ok", so decoding it as it stands would pass broken JSON off as
        // a success.
        ControlSocket::writeAll(connection.get(), "ok\n[{\"id\": 1");
    });
    EXPECT_EQ(ControlSocket::send({"list"}), Reply::refused(std::string(ControlSocket::unreadAnswer)));
    server.join();
}

TEST(ControlSocketTest, AClientWithPatienceGivesUpOnAnAnswerThatStopsComing) {
    TestSupport::TempHome home;
    std::promise<void> given;
    OneAnswer server([&](int connection, const std::string&) {
        ControlSocket::writeAll(connection, "ok\n");
        given.get_future().wait(); // holds the connection open, answering no more
    });
    // The "ok" line alone has the shape of a success with no text, yet the open connection means
    // the end never came. This must not become an ASSERT: returning early would skip `set_value`,
    // and the server's destructor would wait forever.
    EXPECT_EQ(ControlSocket::send({"list"}, 200ms), std::nullopt);
    given.set_value();
}

TEST(ControlSocketTest, AClientFindsNobodyWithoutAListener) {
    TestSupport::TempHome home;
    EXPECT_EQ(ControlSocket::send({"list"}, 200ms), std::nullopt);
    // Having no time limit applies to waiting for an answer, not for a listener to appear.
    EXPECT_EQ(ControlSocket::send({"list"}), std::nullopt);
}

// The socket's folder: made for the user alone, and refused by the app and the client when another could change it.
TEST(ControlSocketTest, AFolderOthersCouldChangeIsRefusedByServerAndClient) {
    TestSupport::TempHome home;
    TestSupport::ScopedUser other;
    const std::filesystem::path folder = ControlSocket::path().parent_path();
    // Target of the link case, kept empty to show whether anything was written through the link.
    const std::filesystem::path elsewhere = home.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string start = "Rillvane won't use " + folder.string() + " for its socket: ";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string sentence;
    };
    // The modes are set by chmod because the umask would strip bits from a mode given at creation.
    std::vector<Case> cases = {
        {"a link", [&] { std::filesystem::create_directory_symlink(elsewhere, folder); }, start + "it's a link."},
        {"a file", [&] { std::ofstream(folder) << "x"; }, start + "it isn't a folder."},
        {"open to all", [&] { std::filesystem::create_directory(folder), ::chmod(folder.c_str(), 0777); },
         start + "other users can change it."},
        {"open to the group", [&] { std::filesystem::create_directory(folder), ::chmod(folder.c_str(), 0770); },
         start + "other users can change it."},
    };
    // Giving a folder away takes root, so without a second user this case is left out.
    if (other.made()) {
        cases.push_back({"another user's",
                         [&] {
                             std::filesystem::create_directory(folder);
                             EXPECT_EQ(::chown(folder.c_str(), other.uid(), other.gid()), 0);
                         },
                         start + "it belongs to another user."});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not its target, so `elsewhere` lasts through the loop.
        std::filesystem::remove_all(folder);
        c.make();
        EXPECT_EQ(ControlSocket::folderProblem(folder), c.sentence);
        // Must refuse without repairing: the client's check below expects the same sentence from
        // the same folder.
        EXPECT_EQ(RillvaneShell::ControlServer::prepareFolder(), c.sentence);
        // The client never connects, whoever listens.
        EXPECT_EQ(ControlSocket::send({"list"}, 200ms), Reply::refused(c.sentence));
        // The server neither listens nor makes anything in it.
        TestSupport::LogCapture log;
        TestSupport::ManualMainQueue main;
        ControlTesting::EchoCenter center;
        RillvaneShell::ControlServer server(main, center.runner());
        server.start();
        EXPECT_FALSE(server.listening());
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "control.sock"));
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "app.lock"));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
    // A missing folder is made for the user alone.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(RillvaneShell::ControlServer::prepareFolder(), std::nullopt);
    struct stat facts {};
    // lstat doesn't follow links, so a link in the folder's place would show up by its own mode.
    ASSERT_EQ(::lstat(folder.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0700u);
}

// A process of another user listening at the socket's name (put there before the folder was made safe, say) is
// never talked to: its answer is not printed as the application's.
TEST(ControlSocketTest, AClientRefusesAServerOfAnotherUser) {
    TestSupport::TempHome home;
    TestSupport::ScopedUser other;
    if (!other.made()) {
        GTEST_SKIP() << "needs root to make a second user";
    }
    ASSERT_EQ(RillvaneShell::ControlServer::prepareFolder(), std::nullopt);
    const auto address = ControlSocket::address();
    // Bound before the fork, while still the folder's owner: with mode 0700 the other user
    // couldn't create the name.
    System::Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    // Tells the parent that the child is listening, so the client can't connect too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t serving = ::fork();
    ASSERT_GE(serving, 0);
    // The child leaves through `_exit` so that the test's destructors and the test runner don't
    // run a second time. Its status tells what happened: 3 for no listener, 4 for a request
    // received, 0 for none.
    if (serving == 0) {
        // The credentials a client sees are those of whoever called listen.
        if (!other.become() || ::listen(listener.get(), 1) != 0) {
            ::_exit(3);
        }
        [[maybe_unused]] const auto wrote = ::write(ready[1], "y", 1);
        System::Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const auto request = ControlSocket::receive(connection.get(), 1 << 20, 4096, std::chrono::seconds(5));
        ControlSocket::writeAll(connection.get(), "ok\nforged");
        ::_exit(request.bytes.empty() ? 0 : 4);
    }
    ::close(ready[1]);
    // With the parent's write end closed, a child that died early gives a read of 0 here and not
    // an endless wait.
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ControlSocket::send({"list"}, 5s), Reply::refused(std::string(ControlSocket::foreignServer)));
    int status = 0;
    ASSERT_EQ(::waitpid(serving, &status, 0), serving);
    // The exit status means something only if the child wasn't ended by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the request reached the other user's process";
}

} // namespace
