#pragma once

#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/InstanceLock.h"
#include "System/Descriptor.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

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

namespace Rillvane {

// The application's end of the control socket: accepts connections from processes of the same user, reads one
// request from each, hands its texts to the command runner on the main queue and writes the reply back. Requests are
// read and answers written side by side on a thread of their own; each request has one deadline from its accept, and
// the oldest request being read gives way to a new connection when every slot is taken, so connections that send
// slowly or not at all never keep a new one waiting. Only the command itself runs on the main thread. `start` and
// `stop` are called on the main thread.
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

private:
    // Runs on the watcher thread until `stop`: accepts connections and reads each one's request on its own, so that
    // a client slow to send holds only its own connection, and never for longer than `requestDeadline`.
    void watch();
    class Watcher;
    // On the watcher thread: a request read to its end; refused, or handed to the main queue.
    void answer(System::Descriptor connection, const std::string& request);

    // Answers on their way to the watcher, which writes each to its connection as the client takes it in, so that a
    // client slow to read holds only its own answer. Once the watcher has stopped, answers go to the queue instead.
    struct Outbox {
        std::mutex lock;
        std::vector<std::pair<std::shared_ptr<System::Descriptor>, std::string>> pending; // under `lock`
        bool open = true;                                                                 // under `lock`
        System::Descriptor ready; // an eventfd that wakes the watcher

        // False once the watcher has stopped; `bytes` are taken only when posted.
        bool post(std::shared_ptr<System::Descriptor> connection, std::string&& bytes);
    };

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

} // namespace Rillvane
