#pragma once

// Shared by the tests of the control server and the command-line client: a command center over handlers that
// answer from their arguments, a raw client, and running a blocking client while the test drains the main queue.

#include "ReplyPrinter.h"
#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/ControlSocket.h"
#include "System/Descriptor.h"
#include "support/ManualMainQueue.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace ControlTesting {

using RillvaneShell::CommandCenter;
using Reply = CommandCenter::Reply;

// Runs `work` on its own thread while this thread runs the main queue, until the work is done or `timeout` passes;
// returns whether it finished.
inline bool whileServing(TestSupport::ManualMainQueue& main, const std::function<void()>& work,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::mutex mutex;
    bool finished = false;
    std::thread worker([&] {
        work();
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        main.post([] {}); // wakes the queue so that it sees the end
    });
    const bool done = main.runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return finished;
        },
        timeout);
    worker.join();
    return done;
}

// Connects to the control socket, sends `request` (half-closing unless told not to) and reads until the server
// closes. Absent when it cannot connect.
inline std::optional<std::string> talk(std::string_view request, bool halfClose = true,
                                       std::chrono::seconds readLimit = std::chrono::seconds(20)) {
    const auto address = RillvaneShell::ControlSocket::address();
    if (!address) {
        return std::nullopt;
    }
    System::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address),
                  RillvaneShell::ControlSocket::addressLength) != 0) {
        return std::nullopt;
    }
    const timeval timeout{static_cast<time_t>(readLimit.count()), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    RillvaneShell::ControlSocket::writeAll(socket.get(), request);
    if (halfClose) {
        ::shutdown(socket.get(), SHUT_WR);
    }
    std::string answer;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    return answer;
}

// A center whose every command word answers with the list it received as JSON, except: "fail" refuses with its
// arguments joined by spaces, "quiet" answers with no text, and "later" keeps its completion in `waiting`.
class EchoCenter {
public:
    EchoCenter() {
        CommandCenter::Handlers handlers;
        for (std::string_view word : CommandCenter::commands) {
            handlers.emplace(std::string(word),
                             [this, word = std::string(word)](const CommandCenter::Arguments& arguments,
                                                              CommandCenter::Completion completion) {
                                 std::vector<std::string> all{word};
                                 all.insert(all.end(), arguments.begin(), arguments.end());
                                 received.push_back(all);
                                 completion(Reply::done(RillvaneShell::ControlSocket::encodeRequest(all)));
                             });
        }
        center_.emplace(std::move(handlers));
    }
    // The handlers hold this object.
    EchoCenter(const EchoCenter&) = delete;
    EchoCenter& operator=(const EchoCenter&) = delete;

    CommandCenter::Runner runner() {
        return [this](CommandCenter::Arguments arguments, CommandCenter::Completion completion) {
            if (!arguments.empty() && arguments.front() == "fail") {
                std::string text;
                for (std::size_t i = 1; i < arguments.size(); ++i) {
                    text += (i > 1 ? " " : "") + arguments[i];
                }
                completion(Reply::refused(text));
            } else if (!arguments.empty() && arguments.front() == "quiet") {
                completion(Reply::done());
            } else if (!arguments.empty() && arguments.front() == "later") {
                waiting.push_back(std::move(completion));
            } else if (!arguments.empty() && arguments.front() == RillvaneShell::ControlSocket::openWord) {
                // As the application takes links handed over; "rillvane:nothing" stands for one it can't carry out.
                const bool refused = std::ranges::find(arguments, "rillvane:nothing") != arguments.end();
                opened.push_back(std::move(arguments));
                completion(refused ? Reply::refused("nothing to do") : Reply::done());
            } else {
                center_->run(std::move(arguments), std::move(completion));
            }
        };
    }

    // Every list a command word's handler received, the word first (main thread only).
    std::vector<std::vector<std::string>> received;
    // Every request of links handed over, its word first.
    std::vector<std::vector<std::string>> opened;
    std::vector<CommandCenter::Completion> waiting;

private:
    std::optional<CommandCenter> center_;
};

} // namespace ControlTesting
