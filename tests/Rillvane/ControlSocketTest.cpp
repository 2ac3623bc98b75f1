/*
 * Runs the client call ControlSocket::send against small hand-made servers on the control socket
 * in a temporary home. A request travels as a JSON array of its arguments; the answer is a line
 * `ok`, then the text, and ends when the server closes the connection. The outcomes told apart are
 * a whole reply, a refusal when reading breaks off, and no value when nobody listens or patience
 * runs out. The TempHome comes first in each test because the servers and the client both take the
 * socket's path from ControlSocket.
 */
#include "Rillvane/ControlSocket.h"

#include "ReplyPrinter.h"
#include "System/Descriptor.h"
#include "support/TempHome.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;
namespace ControlSocket = Rillvane::ControlSocket;
using Reply = Rillvane::CommandCenter::Reply;

namespace {

// A listener on the control socket that answers one connection through `answer`, given the request it read.
class OneAnswer {
public:
    // Binds and listens before the thread starts, so a client that calls as soon as the
    // constructor returns finds the listener.
    explicit OneAnswer(std::function<void(int connection, const std::string& request)> answer) {
        const auto address = ControlSocket::address();
        std::filesystem::create_directories(ControlSocket::path().parent_path());
        listener_ = System::Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength),
                  0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        thread_ = std::thread([this, answer = std::move(answer)] {
            // The connection closes when the thread's function returns, after `answer`, and that
            // close tells the client that the answer is complete.
            System::Descriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            const auto request = ControlSocket::receive(connection.get(), 1 << 20, 4096);
            answer(connection.get(), request.bytes);
        });
    }
    // The thread holds `this`, so the object has to stay where it is; deleting the copies also
    // leaves it without moves.
    OneAnswer(const OneAnswer&) = delete;
    OneAnswer& operator=(const OneAnswer&) = delete;
    // Waits for the one connection to be served, so a test that creates a server has to connect to
    // it, or the join never returns.
    ~OneAnswer() { thread_.join(); }

private:
    System::Descriptor listener_;
    std::thread thread_;
};

TEST(ControlSocketTest, AClientWithoutPatienceWaitsForTheWholeAnswer) {
    TestSupport::TempHome home;
    std::string received;
    OneAnswer server([&](int connection, const std::string& request) {
        received = request;
        ControlSocket::writeAll(connection, "ok\nAdded ");
        // Splits the answer over two arrivals; a client that took the first for the whole would
        // return "Added ".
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
    // Steps of 4099 shift the line breaks by three bytes against blocks of 4096. The text also
    // begins with a newline, so only the one right after `ok` may be dropped as the separator.
    for (std::size_t at = 0; at < text.size(); at += 4099) {
        text[at] = '\n';
    }
    OneAnswer server([&](int connection, const std::string&) { ControlSocket::writeAll(connection, "ok\n" + text); });
    const auto reply = ControlSocket::send({"list"});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->text.size(), text.size());
    EXPECT_TRUE(reply->text == text);
}

TEST(ControlSocketTest, AnAnswerCutByAFailedReadIsARefusalThatSaysSo) {
    TestSupport::TempHome home;
    const auto address = ControlSocket::address();
    std::filesystem::create_directories(ControlSocket::path().parent_path());
    // Built by hand because OneAnswer reads the request, and here it has to stay unread.
    System::Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    std::thread server([&] {
        System::Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Once the whole request is there, half an answer, then a close that leaves the request unread: the
        // client's next read fails with a reset.
        char peek[64];
        // MSG_PEEK looks at the bytes without taking them from the queue. The literal has 8
        // characters and sizeof counts its NUL as well, hence the minus one.
        while (::recv(connection.get(), peek, sizeof peek, MSG_PEEK) < static_cast<ssize_t>(sizeof "[\"list\"]") - 1) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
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
    // The `ok` that did arrive isn't passed on as an empty success: an answer that never ended
    // counts as none.
    EXPECT_EQ(ControlSocket::send({"list"}, 200ms), std::nullopt);
    // Has to come before the end of the test, where the server's destructor joins a thread that is
    // still waiting for this.
    given.set_value();
}

TEST(ControlSocketTest, AClientFindsNobodyWithoutAListener) {
    TestSupport::TempHome home;
    EXPECT_EQ(ControlSocket::send({"list"}, 200ms), std::nullopt);
    // Without a time limit the missing listener itself has to end the call; waiting for one to
    // appear would hang here.
    EXPECT_EQ(ControlSocket::send({"list"}), std::nullopt);
}

} // namespace
