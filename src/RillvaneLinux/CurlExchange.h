#pragma once

#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/Transfer.h"
#include "RillvaneLinux/BodyBounds.h"
#include "RillvaneLinux/CurlHop.h"
#include "RillvaneLinux/CurlLoop.h"
#include "RillvaneLinux/CurlMetrics.h"
#include "RillvaneLinux/CurlSettings.h"
#include "RillvaneLinux/RedirectChain.h"
#include "RillvaneLinux/TransferState.h"
#include "System/MainQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace RillvaneLinux {

class SpeedLimiter;

// One transfer's state, shared by the engine's thread, the transfer loop and the events waiting in the main queue:
// its redirect chain, the answer, the body gathered into large writes at the piece file's offsets up to a movable
// end, the shared speed limit and the idle timeout. The loop part (begin() on) runs on the loop's thread; the state
// and the file's place are under `mutex_` for both sides; the progress slot is read by the deliveries on the main
// queue.
class CurlExchange final : public CurlLoop::Client, public std::enable_shared_from_this<CurlExchange> {
public:
    using Clock = CurlLoop::Clock;

    CurlExchange(RillvaneEngine::TransferRequest request, std::function<void(RillvaneEngine::TransferEvent)> events,
                 std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings);
    CurlExchange(const CurlExchange&) = delete;
    CurlExchange& operator=(const CurlExchange&) = delete;

    // The engine's thread; the loop acts on each at its next service().
    void accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset, std::optional<std::int64_t> end);
    std::int64_t position() const;
    void setEnd(std::int64_t end);
    void cancel();

    // The loop's thread.
    void begin(CurlLoop& loop);
    void ended(CURL* easy, CURLcode result) override;
    void service() override;
    void stopped() override;

    // libcurl's callbacks for the current hop, on the loop's thread.
    // One line of an answer's head; false stops the request (a redirect to follow, or the transfer is over).
    bool header(CurlHop& hop, std::string_view line);
    // One chunk of the final answer's body; returns what libcurl is told was taken.
    std::size_t body(std::span<const std::byte> chunk);
    // Ends the transfer with what an exception thrown while serving it stands for.
    void failFrom(std::exception_ptr thrown) noexcept;

private:
    using State = TransferState;
    using Kind = RillvaneEngine::TransferError::Kind;

    // How a request that ended by itself ended, kept until the engine has decided on its answer.
    struct Ending {
        CURLcode code;
        std::string errorText;
        bool headStarted;
        std::string host; // the host of the hop that ended, for the user's sentence
    };

    void startHop();
    bool serviceHop(Clock::time_point now);
    void conclude(const CurlHop& hop, CURLcode code);
    bool settle();
    void retire();
    // Keeps what the hop's connection was, for the log line.
    void keepMetrics(const CurlHop& hop);
    void logConnection();
    void armIdle(Clock::time_point now);
    void wakeAt(Clock::time_point when);

    // A failure's event: `kind` of trouble, told in `message`, after `written` bytes; `lasting` when waiting can't
    // mend it.
    static RillvaneEngine::TransferEvents::Failed failed(Kind kind, std::string message, std::int64_t written = 0,
                                                         bool lasting = false);

    bool enter(TransferState next);
    TransferState state() const;
    bool isOver() const;
    std::int64_t written() const;
    void finish(RillvaneEngine::TransferEvent event);
    // `host`: that of the hop libcurl ended, which the sentence names.
    void fail(std::string_view errorText, CURLcode code, std::int64_t count, bool headStarted, std::string_view host);
    void post(RillvaneEngine::TransferEvent event);
    void postProgress(std::int64_t written);
    void toMain(std::function<void()> work);
    bool answer(const CurlHop& hop, int status);
    // What gather() took of a chunk: the bytes kept (none past the piece's end), the count written so far, and
    // whether the piece's end was reached.
    struct Gathered {
        std::size_t kept;
        std::int64_t count;
        bool atEnd;
    };
    // Whether a chunk of the body may be taken now: absent when it may, else what libcurl is told (nothing taken, or
    // a pause until service() resumes the request).
    std::optional<std::size_t> admit(Clock::time_point now);
    // Gathers the bytes that lie before the piece's end, writing what was gathered when it is due (at once when the
    // answer `overran` its promise); absent when the request stops here (cancelled or over). A failed write throws
    // FileError, which libcurl's body callback reports (failFrom).
    std::optional<Gathered> gather(std::span<const std::byte> bytes, bool overran, Clock::time_point now);
    void writeGathered(std::unique_lock<std::mutex>& gathering);
    bool writeGatheredIfDue(Clock::time_point now, bool always);

    // Fixed at start.
    const RillvaneEngine::TransferRequest request_;
    const std::function<void(RillvaneEngine::TransferEvent)> events_;
    const std::shared_ptr<SpeedLimiter> limiter_;
    System::MainQueue& mainQueue_;
    const CurlSettings settings_;

    // Shared with the engine's thread, under `mutex_`.
    mutable std::mutex mutex_;
    TransferState state_ = TransferState::asking;
    std::shared_ptr<RillvaneEngine::PieceFile> file_;
    std::int64_t offset_ = 0;
    std::int64_t next_ = 0;
    std::optional<std::int64_t> end_;

    // The body's bytes not yet written, which follow `next_`: at most `gatherSize`, filled and written by the loop,
    // handed to the file by cancel(). Taken before `mutex_` when both are held.
    mutable std::mutex gatherMutex_;
    std::vector<std::byte> gathered_;
    Clock::time_point gatheredSince_;

    // The progress slot, read by the deliveries on the main queue.
    std::atomic<std::int64_t> progress_ = 0;
    std::atomic<bool> progressQueued_ = false;

    // The loop's thread only.
    CurlLoop* loop_ = nullptr;
    RedirectChain chain_;
    std::unique_ptr<CurlHop> hop_; // the request out on the loop, if any
    std::optional<Ending> ending_;
    std::optional<Clock::time_point> idleCheck_;
    Clock::time_point lastActivity_;
    Clock::time_point throttleUntil_;
    std::optional<Clock::time_point> lastProgress_;
    std::optional<BodyBounds> bounds_; // the final answer's, once its head is read
    std::int64_t received_ = 0;        // of its body, as libcurl handed it over
    std::optional<CurlMetrics> metrics_;
    bool logged_ = false;
};

} // namespace RillvaneLinux
