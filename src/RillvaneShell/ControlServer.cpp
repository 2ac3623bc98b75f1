#include "RillvaneShell/ControlServer.h"

#include "MarblethCore/Log.h"
#include "RillvaneShell/ControlSocket.h"
#include "System/ErrorText.h"
#include "System/Paths.h"
#include "System/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace RillvaneShell {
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

// Whether the client has closed its end of the connection (not just its sending side), so no answer can reach it.
bool hungUp(int connection) {
    pollfd watched{connection, POLLOUT, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Writes the rest of an answer with each write waiting at most `timeout`, then closes the connection.
void writeBlocking(System::Descriptor& connection, std::string_view bytes, std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(connection.get(), F_GETFL);
    ::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK);
    const auto milliseconds = timeout.count();
    const timeval limit{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ControlSocket::writeAll(connection.get(), bytes);
    connection.close();
}

} // namespace

bool ControlServer::Outbox::post(std::shared_ptr<System::Descriptor> connection, std::string&& bytes) {
    std::lock_guard guard(lock);
    if (!open) {
        return false;
    }
    load->held += bytes.size();
    pending.emplace_back(std::move(connection), std::move(bytes));
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(ready.get(), &one, sizeof one);
    return true;
}

std::optional<InstanceLock> ControlServer::acquireInstance() {
    const std::filesystem::path file = ControlSocket::lockPath();
    try {
        System::Paths::ensureFolder(file.parent_path());
        return InstanceLock::acquire(file);
    } catch (const std::system_error& error) { // a filesystem_error too
        logError("couldn't take the instance lock: " + System::errorText(error.code().value()));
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
      queue_(std::make_shared<System::SerialQueue>(System::ThreadName("rillvane.socket"))), lock_(std::move(instance)) {
}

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
    if (auto problem = prepareFolder()) {
        logError(*problem);
        return;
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
        result = ::listen(socket.get(), SOMAXCONN); // a crowd waits here rather than failing to connect
        error = errno;
    }
    if (result != 0) {
        logError("couldn't open the command-line socket: " + System::errorText(error));
        return;
    }
    System::Descriptor wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) {
        error = errno;
        ::unlink(path.c_str());
        logError("couldn't open the command-line socket: " + System::errorText(error));
        return;
    }
    auto outbox = std::make_shared<Outbox>();
    outbox->ready = System::Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!outbox->ready) {
        error = errno;
        ::unlink(path.c_str());
        logError("couldn't open the command-line socket: " + System::errorText(error));
        return;
    }
    listener_ = std::move(socket);
    wake_ = std::move(wake);
    outbox_ = std::move(outbox);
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

// The watcher thread's own state: the requests being read and the answers being written, each connection on its
// own, served by one poll a turn.
class ControlServer::Watcher {
public:
    explicit Watcher(ControlServer& server) : server_(server), chunk_(chunkSize) {}

    void run() {
        while (true) {
            const std::optional<bool> polled = poll();
            if (!polled) {
                continue; // interrupted
            }
            if (!*polled) {
                handOver();
                return;
            }
            const Clock::time_point now = Clock::now();
            readRequests(now);
            writeAnswers(now);
            takeRequestsRead();
            if ((watched_[2].revents & POLLIN) != 0) {
                takeOutbox();
            }
            if (accepting_ && (watched_[1].revents & POLLIN) != 0) {
                acceptWaiting();
            }
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Reading {
        System::Descriptor connection;
        std::string bytes;
        Clock::time_point deadline; // of the whole request, from its accept
        bool done = false;
    };
    struct Writing {
        std::shared_ptr<System::Descriptor> connection;
        std::string bytes;
        std::size_t written = 0;
        Clock::time_point deadline; // moved on by every write that takes bytes
        bool done = false;
        // The answer to a request whose end was never read: once it is written, what the client still sends is read
        // and dropped until it stops or the deadline, since closing on unread bytes would reset the connection
        // before the client has read the answer.
        bool draining = false;
        bool drained = false; // the answer is written; now reading
        std::size_t held = 0; // what it counts of the answers held (`Load::held`)
    };
    static constexpr std::size_t first = 3; // the wake, the listener and the outbox come first
    static constexpr auto pause = std::chrono::milliseconds(100);

    // Waits for any connection, the listener, the outbox or the wake, until the nearest deadline; false once the
    // watcher is to stop, absent when the wait was interrupted.
    std::optional<bool> poll() {
        const Clock::time_point now = Clock::now();
        accepting_ = now >= resting_;
        watched_.assign({{server_.wake_.get(), POLLIN, 0},
                         {accepting_ ? server_.listener_.get() : -1, POLLIN, 0},
                         {server_.outbox_->ready.get(), POLLIN, 0}});
        int wait = -1;
        auto until = [&](Clock::time_point deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            const int bounded = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
            wait = wait < 0 ? bounded : std::min(wait, bounded);
        };
        if (!accepting_) {
            until(resting_);
        }
        for (const Reading& reading : readings_) {
            watched_.push_back({reading.connection.get(), POLLIN, 0});
            until(reading.deadline);
        }
        for (const Writing& writing : writings_) {
            watched_.push_back({writing.connection->get(), static_cast<short>(writing.drained ? POLLIN : POLLOUT), 0});
            until(writing.deadline);
        }
        if (::poll(watched_.data(), watched_.size(), wait) < 0) {
            if (errno == EINTR) {
                return std::nullopt;
            }
            return false;
        }
        // Stopping: the requests being read are closed without an answer.
        return watched_[0].revents == 0 && (watched_[1].revents & (POLLERR | POLLNVAL)) == 0;
    }

    void readRequests(Clock::time_point polled) {
        for (std::size_t i = 0; i < readings_.size(); ++i) {
            Reading& reading = readings_[i];
            if (watched_[first + i].revents != 0) {
                const ssize_t got = ::recv(reading.connection.get(), chunk_.data(), chunk_.size(), 0);
                if (got > 0) {
                    reading.bytes.append(chunk_.data(), static_cast<std::size_t>(got));
                    reading.done = reading.bytes.size() >= requestLimit;
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    reading.done = true; // the client's half-close, or a failure
                }
            }
            // Whatever came by the deadline is the request, however the client paced it.
            reading.done = reading.done || polled >= reading.deadline;
        }
    }

    void writeAnswers(Clock::time_point polled) {
        for (std::size_t i = 0; i < writings_.size(); ++i) {
            Writing& writing = writings_[i];
            if (watched_[first + readings_.size() + i].revents == 0) {
                writing.done = polled >= writing.deadline; // a client that stopped taking its answer in
                continue;
            }
            if (writing.drained) {
                const ssize_t got = ::recv(writing.connection->get(), chunk_.data(), chunk_.size(), MSG_DONTWAIT);
                writing.done = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) || polled >= writing.deadline;
                continue;
            }
            const ssize_t sent = ::send(writing.connection->get(), writing.bytes.data() + writing.written,
                                        writing.bytes.size() - writing.written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                writing.written += static_cast<std::size_t>(sent);
                writing.deadline = Clock::now() + server_.answerTimeout;
                writing.done = writing.written == writing.bytes.size();
                if (writing.done && writing.draining) {
                    ::shutdown(writing.connection->get(), SHUT_WR); // the answer ends here for the client
                    writing.done = false;
                    writing.drained = true;
                    writing.deadline = Clock::now() + server_.requestDeadline;
                }
            } else if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            } else {
                writing.done = true; // the client has gone
            }
        }
        // Closed as they go, whoever else still holds the connection.
        std::erase_if(writings_, [this](const Writing& writing) {
            if (writing.done) {
                writing.connection->close();
                server_.outbox_->load->held -= writing.held;
            }
            return writing.done;
        });
    }

    // Each request read to its end is answered: one too long is refused here, the others go to the main queue.
    void takeRequestsRead() {
        for (auto reading = readings_.begin(); reading != readings_.end();) {
            if (reading->done && reading->bytes.size() >= requestLimit) {
                Writing refusal{std::make_shared<System::Descriptor>(std::move(reading->connection)),
                                ControlSocket::encodeAnswer(CommandCenter::Reply::refused(std::string(tooLong))), 0,
                                Clock::now() + server_.answerTimeout};
                refusal.draining = true;
                writings_.push_back(std::move(refusal));
                reading = readings_.erase(reading);
            } else if (reading->done) {
                server_.answer(std::move(reading->connection), reading->bytes);
                reading = readings_.erase(reading);
            } else {
                ++reading;
            }
        }
    }

    // The answers the commands posted start being written.
    void takeOutbox() {
        Outbox& outbox = *server_.outbox_;
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(outbox.ready.get(), &count, sizeof count);
        std::lock_guard guard(outbox.lock);
        for (auto& [connection, bytes] : outbox.pending) {
            const std::size_t held = bytes.size();
            writings_.push_back(
                Writing{std::move(connection), std::move(bytes), 0, Clock::now() + server_.answerTimeout});
            writings_.back().held = held;
        }
        outbox.pending.clear();
    }

    // Takes what waits in the backlog; when every slot is taken, the oldest request being read makes room.
    void acceptWaiting() {
        for (std::size_t taken = 0; taken < acceptsPerTurn; ++taken) {
            System::Descriptor connection(
                ::accept4(server_.listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    if (!readings_.empty()) {
                        readings_.pop_front(); // closed unanswered, so that the new one can be taken
                        continue;
                    }
                    resting_ = Clock::now() + pause;
                }
                return; // EAGAIN: nothing more waits
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
                peer.uid != ::getuid()) {
                continue; // closed without an answer
            }
            if (readings_.size() >= readingLimit) {
                readings_.pop_front();
            }
            readings_.push_back(Reading{std::move(connection), {}, Clock::now() + server_.requestDeadline});
        }
    }

    // What is still owed when the watcher stops is written on the queue, as the answers that come later are.
    void handOver() {
        std::vector<Writing> left;
        {
            std::lock_guard guard(server_.outbox_->lock);
            server_.outbox_->open = false;
            for (auto& [connection, bytes] : server_.outbox_->pending) {
                left.push_back(Writing{std::move(connection), std::move(bytes), 0, Clock::now()});
                left.back().held = left.back().bytes.size();
            }
            server_.outbox_->pending.clear();
        }
        for (Writing& writing : writings_) {
            writing.bytes.erase(0, writing.written);
            left.push_back(std::move(writing));
        }
        for (Writing& writing : left) {
            server_.queue_->async([connection = std::move(writing.connection), bytes = std::move(writing.bytes),
                                   held = writing.held, load = server_.outbox_->load, timeout = server_.answerTimeout] {
                writeBlocking(*connection, bytes, timeout);
                load->held -= held;
            });
        }
    }

    ControlServer& server_;
    // Oldest first: readings are added at the end, each with the same time to its deadline.
    std::deque<Reading> readings_;
    std::vector<Writing> writings_;
    std::vector<char> chunk_;
    std::vector<pollfd> watched_;
    bool accepting_ = true;
    // Until when the listener is left alone after descriptors ran out, rather than woken again at once.
    Clock::time_point resting_{};
};

void ControlServer::watch() {
    Watcher(*this).run();
}

// One command's connection until its answer is posted. The first reply takes it, so that the connection closes once
// that answer is written however long copies of the completion live; one dropped unanswered frees its place too.
class ControlServer::Owed {
public:
    Owed(std::shared_ptr<System::Descriptor> connection, std::shared_ptr<Load> load)
        : connection_(std::move(connection)), load_(std::move(load)) {
        ++load_->queued;
    }
    ~Owed() {
        if (connection_) {
            --load_->queued;
        }
    }
    Owed(const Owed&) = delete;
    Owed& operator=(const Owed&) = delete;

    // The connection for the first caller, absent for later ones.
    std::shared_ptr<System::Descriptor> take() {
        std::lock_guard guard(lock_);
        if (connection_) {
            --load_->queued;
        }
        return std::exchange(connection_, nullptr);
    }
    // Whether the client has closed its end, so that no answer could reach it.
    bool gone() {
        std::lock_guard guard(lock_);
        return !connection_ || hungUp(connection_->get());
    }
    const Load& load() const { return *load_; }

private:
    std::mutex lock_;
    std::shared_ptr<System::Descriptor> connection_; // under `lock_`
    std::shared_ptr<Load> load_;
};

void ControlServer::answer(System::Descriptor connection, const std::string& request) {
    auto answering = std::make_shared<System::Descriptor>(std::move(connection));
    auto arguments = ControlSocket::decodeRequest(request);
    if (!arguments) {
        outbox_->post(answering, ControlSocket::encodeAnswer(CommandCenter::Reply::refused(std::string(notACommand))));
        return;
    }
    hand(std::move(answering), std::move(*arguments));
}

void ControlServer::hand(std::shared_ptr<System::Descriptor> connection, std::vector<std::string> arguments) {
    if (hungUp(connection->get())) {
        return; // a client that sent and left at once: nothing is run for it
    }
    // Only this thread adds to the count, so it never passes the limit.
    if (outbox_->load->queued >= queueLimit) {
        outbox_->post(std::move(connection),
                      ControlSocket::encodeAnswer(CommandCenter::Reply::refused(std::string(busy))));
        return;
    }
    auto owed = std::make_shared<Owed>(std::move(connection), outbox_->load);
    std::weak_ptr<Outbox> outbox = outbox_;
    std::weak_ptr<System::SerialQueue> queue = queue_;
    CommandCenter::Completion completion = [owed, outbox, queue, timeout = answerTimeout](CommandCenter::Reply reply) {
        auto answering = owed->take();
        if (!answering) {
            return; // one answer per connection
        }
        std::string bytes = ControlSocket::encodeAnswer(std::move(reply));
        if (auto box = outbox.lock(); box && box->post(answering, std::move(bytes))) {
            return;
        }
        // The server has stopped: the answer is still owed, and `post` left the bytes where they were.
        // NOLINTNEXTLINE(bugprone-use-after-move): `post` takes the bytes only when it posts them
        auto write = [answering, bytes = std::move(bytes), timeout] { writeBlocking(*answering, bytes, timeout); };
        if (auto serving = queue.lock()) {
            serving->async(std::move(write));
        } else {
            write();
        }
    };
    main_.post([run = run_, arguments = std::move(arguments), owed = std::move(owed), budget = answerBudget,
                completion = std::move(completion)]() mutable {
        if (owed->gone()) {
            owed->take(); // nobody would read the answer: the command is not run, and its connection closes
            return;
        }
        if (owed->load().held >= budget) {
            completion(CommandCenter::Reply::refused(std::string(busy)));
            return;
        }
        run(std::move(arguments), std::move(completion));
    });
}

} // namespace RillvaneShell
