#include "Rillvane/ControlServer.h"

#include "MarblethCore/Log.h"
#include "Rillvane/ControlSocket.h"
#include "Rillvane/Linux/Posix.h"
#include "System/Paths.h"
#include "System/ThreadName.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace Rillvane {
namespace {

void logError(const std::string& message) {
    MarblethCore::Log::lifecycle().error([&] { return message; });
}

// Whether a process accepts connections on the address now. A full backlog counts as alive.
bool answers(const sockaddr_un& address) {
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

ControlServer::ControlServer(System::MainQueue& main, CommandCenter::Runner run, std::optional<InstanceLock> instance)
    : main_(main), run_(std::move(run)),
      queue_(std::make_shared<System::SerialQueue>(System::ThreadName("rillvane.socket"))),
      lock_(std::move(instance)) {}

ControlServer::~ControlServer() {
    stop();
}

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
    try {
        System::Paths::ensureFolder(path.parent_path());
    } catch (const std::filesystem::filesystem_error&) {
        // A missing folder makes the bind below fail, which is logged.
    }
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
    watcher_ = std::thread([this] { watch(); });
    System::nameThread(watcher_, "rillvane.listen");
}

void ControlServer::stop() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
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
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            // Waiting for the queue keeps one acceptance at a time, as a read source's handler runs.
            queue_->sync([this] { acceptOne(); });
        }
    }
}

void ControlServer::acceptOne() {
    System::Descriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
        return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
        peer.uid != ::getuid()) {
        return; // closed without an answer
    }
    const auto milliseconds = readTimeout.count();
    const timeval timeout{static_cast<time_t>(milliseconds / 1000),
                          static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A client that never reads its answer must not hold the queue, and with it every later client and the quit.
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    // Waits for the client or for `stop`: a client that trickles its request in must not hold up the quit. The
    // request ends with the client's half-close, a failure or the time-out.
    const ControlSocket::Received request =
        ControlSocket::receive(connection.get(), requestLimit, chunkSize, readTimeout, wake_.get());
    if (request.end == ControlSocket::End::woken) {
        return; // stopping: closed without an answer
    }
    auto arguments = ControlSocket::decodeRequest(request.bytes);
    if (!arguments) {
        ControlSocket::writeAll(connection.get(),
                                ControlSocket::encodeAnswer(CommandCenter::Reply::refused("That wasn't a command.")));
        return;
    }

    auto answering = std::make_shared<System::Descriptor>(std::move(connection));
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<System::SerialQueue> queue = queue_;
    CommandCenter::Completion completion = [answering, answered, queue](CommandCenter::Reply reply) {
        if (answered->exchange(true)) {
            return; // one answer per connection
        }
        auto write = [answering, reply = std::move(reply)] {
            ControlSocket::writeAll(answering->get(), ControlSocket::encodeAnswer(reply));
            answering->close();
        };
        if (auto serving = queue.lock()) {
            serving->async(std::move(write));
        } else {
            write(); // the server is gone; the answer is still owed
        }
    };
    main_.post([run = run_, arguments = std::move(*arguments), completion = std::move(completion)]() mutable {
        run(std::move(arguments), std::move(completion));
    });
}

} // namespace Rillvane
