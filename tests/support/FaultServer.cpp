/*
 * Listens on a loopback port and hands raw connections to a test's handler. One thread accepts,
 * and each accepted connection gets a thread that reads the request head, records it and runs the
 * handler. The mutex guards the stop flag, the recorded heads and the open descriptors. Shutdown
 * sets the flag, wakes whatever is blocked, and joins the accepting thread before the connection
 * threads.
 */
#include "support/FaultServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace TestSupport {

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (listener_ < 0 || wake_ < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address leaves its port at 0, so the kernel picks a free one at bind; getsockname then
    // writes the chosen port back into the same struct.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length)) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the listener works and the port is known, because the thread uses both
    // descriptors at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer() {
    {
        std::lock_guard lock(mutex_);
        // The flag and the shutdowns share one lock with acceptLoop, so a new connection is either
        // in open_ already and gets shut down here, or sees the flag and is closed there.
        stopping_ = true;
        for (int fd : open_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    stopped_.notify_all();
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    // Joined first: once it has ended nothing appends to connections_, so the loop below can walk
    // the vector without the lock.
    acceptor_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
    ::close(listener_);
    ::close(wake_);
}

std::string FaultServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> FaultServer::heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

std::string FaultServer::answer(std::string_view status, std::string_view headers, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    text += body;
    return text;
}

bool FaultServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void FaultServer::acceptLoop() {
    // Bounded: it ends when the destructor writes to the eventfd.
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // An interrupted poll leaves both revents at zero, so the checks below fall through to
        // another round.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Listed before its thread starts, so that serve finds the descriptor when it removes it.
        open_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void FaultServer::serve(int fd) {
    std::string head;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        // The short wait lets a silent client's thread notice a stop within about 100 ms rather
        // than at the ten second limit.
        if (::poll(&ready, 1, 100) <= 0) {
            if (stopping()) {
                break;
            }
            continue;
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
        // Bytes that arrived after the blank line, such as the start of a request body, are
        // dropped from the head.
        head.resize(end + 4);
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        Connection connection(*this, fd, head);
        // Runs without the mutex, since send and stall take it themselves and it is not recursive.
        handler_(connection);
    }
    // Removal and close happen under one lock, so the destructor cannot shut down a descriptor
    // number that has been closed and given to something else.
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
}

bool FaultServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (server_.stopping()) {
            return false;
        }
        // May take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer into
        // an error return instead of a SIGPIPE that would end the test process.
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void FaultServer::Connection::stall(std::chrono::milliseconds duration) {
    std::unique_lock lock(server_.mutex_);
    // Returns at once if the stop came before the wait; the flag is checked under the same mutex,
    // so the wake-up cannot be missed.
    server_.stopped_.wait_for(lock, duration, [this] { return server_.stopping_; });
}

void FaultServer::Connection::reset() {
    linger option{1, 0};
    // Closing with a zero linger time sends RST; the close itself follows when the handler returns.
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

} // namespace TestSupport
