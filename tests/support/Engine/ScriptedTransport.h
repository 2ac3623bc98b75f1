#pragma once

#include "RillvaneEngine/Ports.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/VirtualServer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// How one request is answered instead of the virtual server's plain answer; every field left alone keeps it.
struct Answer {
    std::optional<int> status = std::nullopt;
    // Headers to set, or to remove when the value is absent; names in any letter case.
    std::vector<std::pair<std::string, std::optional<std::string>>> headers = {};
    bool ignoreRange = false;                              // answer as a server that ignores Range
    std::optional<std::int64_t> bodyFrom = std::nullopt;   // the body starts at this resource offset (a wrong part)
    std::optional<std::int64_t> bodyLength = std::nullopt; // the body has this many bytes (short or long)
    std::optional<std::int64_t> cutAfter = std::nullopt;   // the connection drops after this many body bytes
    std::optional<std::string> failBeforeResponse = std::nullopt; // no answer comes: a failure with this message
    bool hold = false;                                            // the head waits until the test calls release()
};

// How fast accepted bodies flow while the manual clock advances: `bytesPerStep` every `stepSeconds` for each
// transfer. With `bytesPerStep` 0 nothing flows by itself and the test pumps. The step is a binary fraction so
// that clock times stay exact.
struct Flow {
    std::int64_t bytesPerStep = 65536;
    double stepSeconds = 0.125;
};

// One request as the scripted transport runs it; the test inspects and drives it, also after the engine has
// dropped its handle. Every event goes through the scheduler, queued at now + 0.
class ScriptedTransfer : public std::enable_shared_from_this<ScriptedTransfer> {
public:
    static constexpr const char* lostMessage = "The network connection was lost.";

    ScriptedTransfer(std::size_t index, RillvaneEngine::TransferRequest request, Reply reply, Answer answer,
                     std::function<void(RillvaneEngine::TransferEvent)> events,
                     std::shared_ptr<ManualScheduler> scheduler, std::shared_ptr<const Flow> flow);

    std::size_t index() const { return index_; } // the order in which the transport started it
    const RillvaneEngine::TransferRequest& request() const { return request_; }
    const RillvaneEngine::TransferResponse& response() const { return reply_.response; }
    std::int64_t bodyFrom() const { return reply_.bodyFrom; }
    std::int64_t bodyLength() const { return reply_.bodyLength; }

    bool headDelivered() const { return headQueued_; }
    bool accepted() const { return offset_.has_value(); }
    std::optional<std::int64_t> acceptedOffset() const { return offset_; }
    std::optional<std::int64_t> end() const { return end_; }
    // Every end the engine set after the start, in order.
    const std::vector<std::int64_t>& endsSet() const { return endsSet_; }
    std::int64_t position() const { return offset_.value_or(0) + written_; }
    std::int64_t written() const { return written_; }
    bool cancelled() const { return cancelled_; }
    // The engine dropped its handle.
    bool dropped() const { return dropped_; }
    // The final event has been queued.
    bool ended() const { return ended_; }
    // Accepted, not ended and not cancelled.
    bool running() const { return accepted() && !ended_ && !cancelled_; }
    // Every event queued for the engine, in order.
    const std::vector<RillvaneEngine::TransferEvent>& events() const { return sent_; }

    // Delivers a held head.
    void release();
    // Writes up to `bytes` of the body now (0 just checks for the end) and queues the events; the bytes written.
    std::int64_t pump(std::int64_t bytes);
    // Drops the connection now, as a network failure would.
    void fail(std::string message = lostMessage);
    // Queues any event, even after the end or a cancellation, as a late report would come.
    void inject(RillvaneEngine::TransferEvent event);

    // The operations of the engine's handle.
    void accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset, std::optional<std::int64_t> end);
    void setEnd(std::int64_t end);
    void cancel() { cancelled_ = true; }
    void drop();

private:
    void deliverHead();
    void deliver(RillvaneEngine::TransferEvent event, bool evenIfStopped = false);
    void finish();
    void armStep();

    std::size_t index_;
    RillvaneEngine::TransferRequest request_;
    Reply reply_;
    Answer answer_;
    std::function<void(RillvaneEngine::TransferEvent)> events_;
    std::shared_ptr<ManualScheduler> scheduler_;
    std::shared_ptr<const Flow> flow_;

    bool headQueued_ = false;
    std::shared_ptr<RillvaneEngine::PieceFile> file_;
    std::optional<std::int64_t> offset_;
    std::optional<std::int64_t> end_;
    std::vector<std::int64_t> endsSet_;
    std::int64_t written_ = 0; // body bytes written since acceptance
    bool cancelled_ = false;
    bool dropped_ = false;
    bool ended_ = false;
    bool stepArmed_ = false;
    std::vector<RillvaneEngine::TransferEvent> sent_;
};

// An HTTP transport over a virtual server, driven by the manual clock. Each request is answered by `handler` when
// it gives an answer, else by the next scripted answer, else plainly.
class ScriptedTransport final : public RillvaneEngine::HTTPTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<ManualScheduler> scheduler);

    VirtualServer& server() { return server_; }
    Flow& flow() { return *flow_; }
    // Queues the answer for the next request that `handler` does not answer.
    void script(Answer answer) { scripted_.push_back(std::move(answer)); }
    std::function<std::optional<Answer>(const RillvaneEngine::TransferRequest&)> handler;
    // Told of every request as it starts, before it is answered: where a test checks what may be started.
    std::function<void(const RillvaneEngine::TransferRequest&)> onStart;

    std::unique_ptr<RillvaneEngine::Transfer> start(const RillvaneEngine::TransferRequest& request,
                                                    std::function<void(RillvaneEngine::TransferEvent)> events) override;
    void setSpeedLimit(std::optional<std::int64_t> bytesPerSecond) override { speedLimits_.push_back(bytesPerSecond); }

    // Every transfer started, in order.
    const std::vector<std::shared_ptr<ScriptedTransfer>>& transfers() const { return transfers_; }
    std::vector<RillvaneEngine::TransferRequest> requests() const;
    std::vector<std::shared_ptr<ScriptedTransfer>> running() const;
    std::shared_ptr<ScriptedTransfer> last() const { return transfers_.empty() ? nullptr : transfers_.back(); }
    // The transfers the engine cancelled or dropped.
    std::size_t cancelledCount() const;
    // Every limit the engine set, in order.
    const std::vector<std::optional<std::int64_t>>& speedLimits() const { return speedLimits_; }
    // Pumps every running transfer.
    void pumpAll(std::int64_t bytes);

private:
    std::shared_ptr<ManualScheduler> scheduler_;
    std::shared_ptr<Flow> flow_;
    VirtualServer server_;
    std::deque<Answer> scripted_;
    std::vector<std::shared_ptr<ScriptedTransfer>> transfers_;
    std::vector<std::optional<std::int64_t>> speedLimits_;
};

} // namespace TestSupport
