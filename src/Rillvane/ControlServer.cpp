/*
 * Takes command requests from the same user over a Unix socket and has the main thread run them.
 * start() secures the folder, the instance lock and the socket, then starts the thread of watch(),
 * which polls the listener and the connections being read. answer() decodes a finished request,
 * posts it to the main queue and has a serial queue write the reply, which keeps slow readers off
 * the polling thread. stop() joins that thread before it closes what the thread uses.
 */
#include "Rillvane/ControlServer.h"

#include "MarblethCore/Log.h"
#include "Rillvane/ControlSocket.h"
#include "Rillvane/Linux/Posix.h"
#include "System/Paths.h"
#include "System/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Rillvane {
namespace {

void logError(const std::string& message) {
    MarblethCore::Log::lifecycle().error([&] { return message; });
}

// Whether a process accepts connections on the address now. A full backlog counts as alive.
bool answers(const sockaddr_un& address) {
    // Non-blocking, so a full backlog can't stall the probe. A socket file whose process is gone
    // refuses the connection, which counts as no answer.
    System::Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) {
        return false;
    }
    const int result =
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), ControlSocket::addressLength);
    return result == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

} // namespace

std::optional<InstanceLock> ControlServer::acquireInstance() {
    const std::filesystem::path file = ControlSocket::lockPath();
    try {
        System::Paths::ensureFolder(file.parent_path());
        return InstanceLock::acquire(file);
    } catch (const std::system_error& error) { // a filesystem_error too
        logError("couldn't take the instance lock: " + Posix::errorText(error.code().value()));
    }
    return std::nullopt;
}

std::optional<std::string> ControlServer::prepareFolder() {
    const std::filesystem::path folder = ControlSocket::path().parent_path();
    if (auto problem = ControlSocket::folderProblem(folder)) {
        return problem; // never made through a link or in another's folder
    }
    try {
        System::Paths::ensureFolder(folder);
    } catch (const std::filesystem::filesystem_error&) {
        // A missing folder makes the bind fail, which is logged.
    }
    return ControlSocket::folderProblem(folder);
}

ControlServer::ControlServer(System::MainQueue& main, CommandCenter::Runner run, std::optional<InstanceLock> instance)
    : main_(main), run_(std::move(run)),
      queue_(std::make_shared<System::SerialQueue>(System::ThreadName("rillvane.socket"))),
      lock_(std::move(instance)) {}

ControlServer::~ControlServer() {
    stop();
}

// A lock handed to the constructor or taken earlier is kept; stop() doesn't give it back.
bool ControlServer::claimInstance() {
    if (!lock_) {
        lock_ = acquireInstance();
    }
    return lock_.has_value();
}

void ControlServer::start() {
    if (listener_) {
        return;
    }
    const auto address = ControlSocket::address();
    if (!address) {
        logError("the command-line socket's path is too long");
        return;
    }
    const std::filesystem::path path = ControlSocket::path();
    if (auto problem = prepareFolder()) {
        logError(*problem);
        return;
    }
    // The lock comes before the probe and the unlink: without it, two instances starting together
    // could both find no answer, and one would remove the socket the other had just bound.
    if (!claimInstance()) {
        logError("another instance has the command-line socket");
        return;
    }
    // The lock rules out another instance of this build; a live socket may still belong to an older one.
    if (answers(*address)) {
        logError("another instance answers on the command-line socket");
        return;
    }
    ::unlink(path.c_str()); // a socket left by a run that crashed

    System::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        return;
    }
    // The mask counts for the whole process, so it is narrowed for the bind alone. Setting the
    // mode afterwards would leave a moment with wider access.
    const mode_t previous = ::umask(0177); // the socket file gets mode 0600
    int result = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), ControlSocket::addressLength);
    int error = errno;
    ::umask(previous);
    if (result == 0) {
        result = ::listen(socket.get(), 8);
        error = errno;
    }
    if (result != 0) {
        logError("couldn't open the command-line socket: " + Posix::errorText(error));
        return;
    }
    System::Descriptor wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) {
        error = errno;
        ::unlink(path.c_str());
        logError("couldn't open the command-line socket: " + Posix::errorText(error));
        return;
    }
    listener_ = std::move(socket);
    wake_ = std::move(wake);
    socketPath_ = path;
    // Started last: watch() reads listener_ and wake_ without a lock, so both must be in place and
    // stay untouched until stop() has joined the thread.
    watcher_ = std::thread([this] { watch(); });
    System::nameThread(watcher_, "rillvane.listen");
}

void ControlServer::stop() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        // Ends the poll in watch() even when it waits without limit. Nothing reads the count back,
        // so a thread busy elsewhere in its loop still finds it at its next poll.
        [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
        watcher_.join();
    }
    wake_.close();
    if (listener_) {
        listener_.close();
        ::unlink(socketPath_.c_str());
    }
}

void ControlServer::watch() {
    using Clock = std::chrono::steady_clock;
    // A connection whose request is still coming in. The client's half-close, requestLimit bytes
    // or silence until the deadline ends it, and what came by then goes to answer(). Each piece
    // received moves the deadline on.
    struct Reading {
        System::Descriptor connection;
        std::string bytes;
        Clock::time_point deadline;
        bool done = false;
    };
    std::vector<Reading> readings;
    std::vector<char> chunk(chunkSize);
    std::vector<pollfd> watched;
    while (true) {
        const bool accepting = readings.size() < readingLimit;
        // Places 0 and 1 are the wake-up and the listener, so readings[i] is watched[i + 2]. At
        // the limit the listener's place holds -1, which poll skips, and new clients wait in the
        // backlog.
        watched.assign({{wake_.get(), POLLIN, 0}, {accepting ? listener_.get() : -1, POLLIN, 0}});
        int wait = -1;
        const Clock::time_point now = Clock::now();
        for (const Reading& reading : readings) {
            watched.push_back({reading.connection.get(), POLLIN, 0});
            // Rounded up so that poll doesn't wake just before the deadline and spin: 0.4 ms left
            // waits 1 ms, a deadline already passed 0. With no readings the wait stays -1, which
            // has no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(reading.deadline - now).count();
            const int bounded = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
            wait = wait < 0 ? bounded : std::min(wait, bounded);
        }
        if (::poll(watched.data(), watched.size(), wait) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[0].revents != 0 || (watched[1].revents & (POLLERR | POLLNVAL)) != 0) {
            return; // stopping: the requests being read are closed without an answer
        }
        for (std::size_t i = 0; i < readings.size(); ++i) {
            Reading& reading = readings[i];
            if (watched[i + 2].revents == 0) {
                reading.done = Clock::now() >= reading.deadline; // silent for the whole time-out
                continue;
            }
            const ssize_t got = ::recv(reading.connection.get(), chunk.data(), chunk.size(), 0);
            if (got > 0) {
                reading.bytes.append(chunk.data(), static_cast<std::size_t>(got));
                reading.deadline = Clock::now() + readTimeout;
                reading.done = reading.bytes.size() >= requestLimit;
            } else if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            } else {
                reading.done = true; // the client's half-close, or a failure
            }
        }
        // Finished readings leave in a pass of their own: erasing in the loop above would shift
        // the rest against their places in watched.
        for (auto reading = readings.begin(); reading != readings.end();) {
            if (reading->done) {
                answer(std::move(reading->connection), reading->bytes);
                reading = readings.erase(reading);
            } else {
                ++reading;
            }
        }
        // Comes after the readings are handled, as a new one has no place in watched until the
        // next round. One client is accepted per round; others still waiting make the next poll
        // return at once.
        if (accepting && (watched[1].revents & POLLIN) != 0) {
            System::Descriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                continue;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            // The kernel supplies the peer's user id, not the client. Only an equal id passes, so
            // root is turned away too when the application runs as an ordinary user.
            if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
                peer.uid != ::getuid()) {
                continue; // closed without an answer
            }
            readings.push_back(Reading{std::move(connection), {}, Clock::now() + readTimeout});
        }
    }
}

void ControlServer::answer(System::Descriptor connection, const std::string& request) {
    // Answers are written blocking, each write waiting at most the time-out: a client that never reads its answer
    // must not hold the queue, and with it every later answer and the quit, for longer.
    const int flags = ::fcntl(connection.get(), F_GETFL);
    ::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK);
    const auto milliseconds = readTimeout.count();
    // For example, 2500 ms become 2 s and 500 * 1000 = 500000 µs.
    const timeval timeout{static_cast<time_t>(milliseconds / 1000),
                          static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    // Shared, so that the completion, its copies and the queued write all hold the one connection.
    auto answering = std::make_shared<System::Descriptor>(std::move(connection));
    auto arguments = ControlSocket::decodeRequest(request);
    if (!arguments) {
        queue_->async([answering] {
            ControlSocket::writeAll(
                answering->get(), ControlSocket::encodeAnswer(CommandCenter::Reply::refused("That wasn't a command.")));
        });
        return;
    }
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Held weakly, so a command still running doesn't keep the queue alive once the server is
    // gone.
    std::weak_ptr<System::SerialQueue> queue = queue_;
    CommandCenter::Completion completion = [answering, answered, queue](CommandCenter::Reply reply) {
        if (answered->exchange(true)) {
            return; // one answer per connection
        }
        auto write = [answering, reply = std::move(reply)] {
            ControlSocket::writeAll(answering->get(), ControlSocket::encodeAnswer(reply));
            // The answer carries no length, so the close marks its end.
            answering->close();
        };
        if (auto serving = queue.lock()) {
            serving->async(std::move(write));
        } else {
            write(); // the server is gone; the answer is still owed
        }
    };
    // The runner is copied, so the posted command doesn't reach into the server, which may be gone
    // when its turn comes.
    main_.post([run = run_, arguments = std::move(*arguments), completion = std::move(completion)]() mutable {
        run(std::move(arguments), std::move(completion));
    });
}

} // namespace Rillvane
