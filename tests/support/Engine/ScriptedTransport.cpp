/*
 * Plays HTTP transfers from scripted answers on a manual clock, without a network. Starting a
 * request builds a reply from the virtual server, applies the scripted overrides and queues the
 * head unless it is held. Once the engine accepts the body into a file, timed steps or a test's
 * own pump calls write pieces of it until the end, a scripted cut or a failure. Events reach the
 * engine through the scheduler, never from inside the call that caused them, and a cancelled
 * transfer stays silent unless an event is injected.
 */
#include "support/Engine/ScriptedTransport.h"

#include <algorithm>
#include <exception>

namespace TestSupport {
namespace {

using RillvaneEngine::TransferEvent;
using Kind = RillvaneEngine::TransferError::Kind;
namespace Events = RillvaneEngine::TransferEvents;

// What the engine holds; the state stays with the transport so that tests can look at it afterwards.
class Handle final : public RillvaneEngine::Transfer {
public:
    explicit Handle(std::shared_ptr<ScriptedTransfer> state) : state_(std::move(state)) {}
    // Destroying the handle also cancels the transfer, so events still queued for it are not
    // delivered.
    ~Handle() override { state_->drop(); }

    void accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset,
                std::optional<std::int64_t> end) override {
        state_->accept(std::move(file), offset, end);
    }
    std::int64_t position() const override { return state_->position(); }
    void setEnd(std::int64_t end) override { state_->setEnd(end); }
    void cancel() override { state_->cancel(); }

private:
    std::shared_ptr<ScriptedTransfer> state_;
};

} // namespace

ScriptedTransfer::ScriptedTransfer(std::size_t index, RillvaneEngine::TransferRequest request, Reply reply,
                                   Answer answer, std::function<void(TransferEvent)> events,
                                   std::shared_ptr<ManualScheduler> scheduler, std::shared_ptr<const Flow> flow)
    : index_(index), request_(std::move(request)), reply_(std::move(reply)), answer_(std::move(answer)),
      events_(std::move(events)), scheduler_(std::move(scheduler)), flow_(std::move(flow)) {}

void ScriptedTransfer::deliver(TransferEvent event, bool evenIfStopped) {
    // Logged when queued, so the list also holds events that a later cancellation keeps from the
    // engine.
    sent_.push_back(event);
    std::weak_ptr<ScriptedTransfer> weak = weak_from_this();
    scheduler_->post([weak, event = std::move(event), evenIfStopped] {
        auto self = weak.lock();
        // Checked when the event comes due, not when it is queued, so a cancellation in between
        // still stops it.
        if (!self || (!evenIfStopped && self->cancelled_) || !self->events_) {
            return;
        }
        self->events_(event);
    });
}

void ScriptedTransfer::deliverHead() {
    // The head goes out at most once, so releasing a transfer again does nothing.
    if (headQueued_ || cancelled_) {
        return;
    }
    headQueued_ = true;
    if (answer_.failBeforeResponse) {
        ended_ = true;
        deliver(Events::Failed{{*answer_.failBeforeResponse, false, Kind::network}, 0});
        return;
    }
    deliver(Events::Response{reply_.response});
}

void ScriptedTransfer::release() {
    deliverHead();
}

void ScriptedTransfer::accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset,
                              std::optional<std::int64_t> end) {
    // Just the first acceptance counts; a later one changes neither file nor offset.
    if (cancelled_ || ended_ || accepted()) {
        return;
    }
    file_ = std::move(file);
    offset_ = offset;
    end_ = end;
    // An empty range, such as offset 100 with end 100, finishes with 0 bytes and never arms a
    // step.
    if (end && offset >= *end) {
        finish();
        return;
    }
    armStep();
}

void ScriptedTransfer::setEnd(std::int64_t end) {
    if (cancelled_ || ended_) {
        return;
    }
    endsSet_.push_back(end);
    end_ = end;
    // An end at or behind the position finishes at once, and bytes already written stay counted:
    // offset 100 with 50 written is at 150, so an end of 140 finishes and reports 50.
    if (accepted() && position() >= end) {
        finish();
    }
}

void ScriptedTransfer::drop() {
    dropped_ = true;
    cancelled_ = true;
}

void ScriptedTransfer::finish() {
    ended_ = true;
    deliver(Events::Finished{written_});
}

void ScriptedTransfer::fail(std::string message) {
    if (ended_ || cancelled_) {
        return;
    }
    // Marks the head as sent, so that releasing a held transfer after this failure does not queue
    // a response behind it.
    headQueued_ = true;
    ended_ = true;
    deliver(Events::Failed{{std::move(message), false, Kind::network}, written_});
}

void ScriptedTransfer::inject(TransferEvent event) {
    deliver(std::move(event), true);
}

std::int64_t ScriptedTransfer::pump(std::int64_t bytes) {
    if (!running()) {
        return 0;
    }
    // The tightest limit wins. Asked for 400 at offset 1000 with 200 of 500 body bytes written,
    // end 1300 and a cut after 250, the chunk goes from 300 to 100 to 50, and the transfer then
    // fails at the cut.
    std::int64_t chunk = std::min(std::max<std::int64_t>(bytes, 0), reply_.bodyLength - written_);
    if (end_) {
        chunk = std::min(chunk, *end_ - position());
    }
    if (answer_.cutAfter) {
        chunk = std::min(chunk, *answer_.cutAfter - written_);
    }
    chunk = std::max<std::int64_t>(chunk, 0);
    if (chunk > 0) {
        // The content follows the reply's own body start while the write follows the accepted
        // offset, so a scripted wrong start puts the wrong bytes at the expected place in the
        // file.
        std::vector<std::byte> body = bodyBytes(reply_.seed, reply_.bodyFrom + written_, chunk);
        try {
            file_->write(body, position());
        } catch (const RillvaneEngine::FileError& error) {
            // The failure reports the count before this chunk, since the total grows only after a
            // write that succeeded.
            ended_ = true;
            deliver(Events::Failed{RillvaneEngine::writeFailure(error), written_});
            return 0;
        }
        written_ += chunk;
        deliver(Events::Progress{written_});
    }
    // Completion is tested before the cut, so a 100-byte body cut after 100 bytes finishes instead
    // of failing.
    if ((end_ && position() >= *end_) || written_ >= reply_.bodyLength) {
        finish();
    } else if (answer_.cutAfter && written_ >= *answer_.cutAfter) {
        fail();
    } else {
        armStep();
    }
    return chunk;
}

void ScriptedTransfer::armStep() {
    // One step is pending at a time, so pumping by hand between steps does not double the flow.
    if (stepArmed_ || flow_->bytesPerStep <= 0 || !running()) {
        return;
    }
    stepArmed_ = true;
    std::weak_ptr<ScriptedTransfer> weak = weak_from_this();
    // The handle is not kept: the step checks for itself whether the transfer still runs.
    (void)scheduler_->after(flow_->stepSeconds, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared before pumping, because the pump arms the next step and would find this one
        // still pending. The rate is read anew here, so a test can change it midway.
        self->stepArmed_ = false;
        self->pump(self->flow_->bytesPerStep);
    });
}

ScriptedTransport::ScriptedTransport(std::shared_ptr<ManualScheduler> scheduler)
    : scheduler_(std::move(scheduler)), flow_(std::make_shared<Flow>()) {}

std::unique_ptr<RillvaneEngine::Transfer> ScriptedTransport::start(const RillvaneEngine::TransferRequest& request,
                                                                   std::function<void(TransferEvent)> events) {
    if (onStart) {
        onStart(request);
    }
    std::optional<Answer> answer = handler ? handler(request) : std::nullopt;
    // An answer from the handler leaves the queue untouched for later requests.
    if (!answer && !scripted_.empty()) {
        answer = std::move(scripted_.front());
        scripted_.pop_front();
    }
    Answer chosen = answer.value_or(Answer{});
    Reply reply = server_.answer(request, chosen.ignoreRange);
    // The overrides change the reply after the server has made it, so a scripted status alone
    // leaves the headers and body as they were.
    if (chosen.status) {
        reply.response.status = *chosen.status;
    }
    for (const auto& [name, value] : chosen.headers) {
        if (value) {
            reply.response.setHeader(name, *value);
        } else {
            reply.response.removeHeader(name);
        }
    }
    if (chosen.bodyFrom) {
        reply.bodyFrom = *chosen.bodyFrom;
    }
    if (chosen.bodyLength) {
        reply.bodyLength = *chosen.bodyLength;
    }
    // Read here because the answer is moved into the transfer below.
    bool hold = chosen.hold;
    auto transfer = std::make_shared<ScriptedTransfer>(transfers_.size(), request, std::move(reply), std::move(chosen),
                                                       std::move(events), scheduler_, flow_);
    // Listed before the head is queued, at the place its index names.
    transfers_.push_back(transfer);
    if (!hold) {
        transfer->release();
    }
    return std::make_unique<Handle>(std::move(transfer));
}

std::vector<RillvaneEngine::TransferRequest> ScriptedTransport::requests() const {
    std::vector<RillvaneEngine::TransferRequest> all;
    for (const auto& transfer : transfers_) {
        all.push_back(transfer->request());
    }
    return all;
}

std::vector<std::shared_ptr<ScriptedTransfer>> ScriptedTransport::running() const {
    std::vector<std::shared_ptr<ScriptedTransfer>> active;
    for (const auto& transfer : transfers_) {
        if (transfer->running()) {
            active.push_back(transfer);
        }
    }
    return active;
}

std::size_t ScriptedTransport::cancelledCount() const {
    // A transfer that finished counts too once its handle is gone, since dropping marks it
    // cancelled.
    return static_cast<std::size_t>(std::count_if(transfers_.begin(), transfers_.end(),
                                                  [](const auto& transfer) { return transfer->cancelled(); }));
}

void ScriptedTransport::pumpAll(std::int64_t bytes) {
    // Works on a snapshot, so transfers that end while being pumped do not disturb the loop.
    for (const auto& transfer : running()) {
        transfer->pump(bytes);
    }
}

} // namespace TestSupport
