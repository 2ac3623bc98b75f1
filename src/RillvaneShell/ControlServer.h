#pragma once

#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/InstanceLock.h"
#include "System/Descriptor.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace RillvaneShell {

// The application's end of the control socket: accepts connections from processes of the same user, reads one
// request from each, hands its texts to the command runner on the main queue and writes the reply back. Requests are
// read and answers written side by side on a thread of their own; each request has one deadline from its accept, and
// the oldest request being read gives way to a new connection when every slot is taken, so connections that send
// slowly or not at all never keep a new one waiting. Only the command itself runs on the main thread, and only so
// many wait for it: past `queueLimit`, or while the answers not yet taken in hold `answerBudget` bytes, a command is
// answered "busy" rather than run, and one whose client has gone by its turn is dropped. A connection closes once its
// answer is written. `start` and `stop` are called on the main thread.
//
// Only the one running application of a user serves the socket: `start` takes the instance lock beside the socket
// and leaves a socket that another process answers on alone, so a second instance never takes over from a live one.
class ControlServer {
public:
    // The most bytes of a request that are read; a request that reaches it is refused as too long.
    static constexpr std::size_t requestLimit = 1'048'576;
    static constexpr std::size_t chunkSize = 65'536;
    // The most requests read at once; a connection accepted beyond it closes the oldest one, unanswered.
    static constexpr std::size_t readingLimit = 256;
    // The most connections taken from the backlog in one turn of the loop, so reading goes on under a flood.
    static constexpr std::size_t acceptsPerTurn = 64;
    // The most commands handed to the main thread and not answered yet; one more is answered `busy`.
    static constexpr std::size_t queueLimit = 64;
    static constexpr std::string_view busy = "Rillvane is busy: try again.";
    static constexpr std::string_view tooLong = "That request is too long: a command holds at most 1 MiB.";
    static constexpr std::string_view notACommand = "That wasn't a command.";

    // Takes the instance lock beside the socket; absent while another process holds it (or it cannot be taken,
    // which is logged).
    static std::optional<InstanceLock> acquireInstance();
    // Makes the socket's folder (0700) when it is missing; the sentence saying why it can't be used otherwise
    // (`ControlSocket::folderProblem`), absent when it can.
    static std::optional<std::string> prepareFolder();

    // `instance` is the instance lock when the caller took it already, before anything else of the run.
    ControlServer(System::MainQueue& main, CommandCenter::Runner run, std::optional<InstanceLock> instance = {});
    // Stops serving; answers still owed are written when their commands complete.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Takes the instance lock unless this server holds it already; false while another process holds it (or it
    // cannot be taken, which is logged).
    bool claimInstance();
    // Opens the socket and serves it; does nothing while listening. Every failure is logged, except that of creating
    // the socket, and leaves the server closed.
    void start();
    // Closes the socket and removes its file. The instance lock stays held.
    void stop();
    bool listening() const { return static_cast<bool>(listener_); }

    // How long after its accept a request must have come whole (what came by then is read as the request), and how
    // long writing an answer may wait for the client to take more of it; set before `start`.
    std::chrono::milliseconds requestDeadline{2000};
    std::chrono::milliseconds answerTimeout{5000};
    // The most bytes of answers held for clients still to take them in: while they hold this much, a command whose
    // turn comes is answered `busy` instead of run, so each connection holds at most its one answer and all of them
    // together at most this and one more. Set before `start`.
    std::size_t answerBudget = 64 << 20;

private:
    // Runs on the watcher thread until `stop`: accepts connections and reads each one's request on its own, so that
    // a client slow to send holds only its own connection, and never for longer than `requestDeadline`.
    void watch();
    class Watcher;
    // On the watcher thread: a request read to its end; refused, or handed to the main queue.
    void answer(System::Descriptor connection, const std::string& request);

    // What the commands in flight hold, shared with their completions, which may outlive the server.
    struct Load {
        std::atomic<std::size_t> queued{0}; // handed to the main queue and not answered yet
        std::atomic<std::size_t> held{0};   // bytes of answers posted and not written (or dropped) yet
    };
    class Owed;

    // Answers on their way to the watcher, which writes each to its connection as the client takes it in, so that a
    // client slow to read holds only its own answer. Once the watcher has stopped, answers go to the queue instead.
    struct Outbox {
        std::mutex lock;
        std::vector<std::pair<std::shared_ptr<System::Descriptor>, std::string>> pending; // under `lock`
        bool open = true;                                                                 // under `lock`
        System::Descriptor ready; // an eventfd that wakes the watcher
        std::shared_ptr<Load> load = std::make_shared<Load>();

        // False once the watcher has stopped; `bytes` are taken only when posted, and count as held until written.
        bool post(std::shared_ptr<System::Descriptor> connection, std::string&& bytes);
    };
    // On the watcher thread: hands the command to the main queue, or answers `busy` when too many wait.
    void hand(std::shared_ptr<System::Descriptor> connection, std::vector<std::string> arguments);

    System::MainQueue& main_;
    CommandCenter::Runner run_;
    // Shared with the completions of commands in flight, which write their answers on it while it exists.
    std::shared_ptr<System::SerialQueue> queue_;
    std::shared_ptr<Outbox> outbox_;
    std::optional<InstanceLock> lock_;
    System::Descriptor listener_;
    System::Descriptor wake_; // an eventfd that ends the watcher
    std::filesystem::path socketPath_;
    std::thread watcher_;
};

} // namespace RillvaneShell
