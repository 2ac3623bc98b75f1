#include "RillvaneLinux/CurlExchange.h"

#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/CurlFailure.h"
#include "RillvaneLinux/Posix.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <utility>

// The transfer's state as both threads see it, what the engine asks of it, and the events it posts.
namespace RillvaneLinux {
namespace {

using RillvaneEngine::TransferEvent;
namespace Events = RillvaneEngine::TransferEvents;

} // namespace

CurlExchange::CurlExchange(RillvaneEngine::TransferRequest request, std::function<void(TransferEvent)> events,
                           std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings)
    : request_(std::move(request)), events_(std::move(events)), limiter_(std::move(limiter)), mainQueue_(mainQueue),
      settings_(std::move(settings)), chain_(request_.url.absoluteString()) {}

// The engine's side.

void CurlExchange::accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset,
                          std::optional<std::int64_t> end) {
    std::lock_guard lock(mutex_);
    if (!enter(State::accepted)) {
        return;
    }
    file_ = std::move(file);
    offset_ = offset;
    next_ = offset;
    end_ = end;
}

std::int64_t CurlExchange::position() const {
    std::lock_guard lock(mutex_);
    return next_;
}

void CurlExchange::setEnd(std::int64_t end) {
    std::lock_guard lock(mutex_);
    end_ = end;
}

// Hands what the transfer has gathered to the file first, which writes it before its next sync or its close, so that
// the position read afterwards counts those bytes too; the caller never waits for the disk. A transfer caught in the
// middle of a write has nothing gathered: what it is writing counts once written.
void CurlExchange::cancel() {
    std::lock_guard gathering(gatherMutex_);
    std::lock_guard lock(mutex_);
    if (isAccepted(state_) && !gathered_.empty() && file_) {
        const std::size_t size = BodyBounds::fitting(end_, next_, gathered_.size());
        if (size > 0) {
            gathered_.resize(size);
            try {
                file_->writeLater(std::exchange(gathered_, {}), next_);
                next_ += static_cast<std::int64_t>(size);
            } catch (const RillvaneEngine::FileError&) {
                // Not counted: the bytes are fetched again when the piece is resumed.
            }
        }
    }
    gathered_ = {};
    enter(State::cancelled);
}

// The state, and the events it posts.

// The one place the state changes: moves to `next` when that move is allowed and logs it; false, with nothing
// changed, otherwise. Called with `mutex_` held.
bool CurlExchange::enter(State next) {
    const State from = state_;
    if (!allowed(from, next)) {
        return false;
    }
    state_ = next;
    RillvaneEngine::Log::transfers().debug([&] { return request_.label + ": " + name(from) + " -> " + name(next); });
    return true;
}

CurlExchange::State CurlExchange::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool CurlExchange::isOver() const {
    return over(state());
}

std::int64_t CurlExchange::written() const {
    std::lock_guard lock(mutex_);
    return next_ - offset_;
}

// The terminal rule: the first ending posts its event, every later one and every ending after cancel() nothing.
void CurlExchange::finish(TransferEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (!enter(State::done)) {
            return;
        }
    }
    post(std::move(event));
}

// A file's trouble ends the transfer as a write failure in the system's words, a lack of memory as that, anything
// else as a failure of ours with its own words in the log. Never throws, since libcurl's callbacks must not.
void CurlExchange::failFrom(std::exception_ptr thrown) noexcept {
    try {
        try {
            std::rethrow_exception(std::move(thrown));
        } catch (const RillvaneEngine::FileError& error) {
            finish(Events::Failed{RillvaneEngine::writeFailure(error), written()});
        } catch (const std::filesystem::filesystem_error& error) {
            finish(Events::Failed{RillvaneEngine::writeFailure(Posix::fileError(error.code().value())), written()});
        } catch (const std::bad_alloc&) {
            finish(failed(Kind::other, CurlFailure::wording(CURLE_OUT_OF_MEMORY), written()));
        } catch (const std::exception& error) {
            RillvaneEngine::Log::transfers()([&] { return request_.label + " failed: " + error.what(); });
            finish(failed(Kind::other, CurlFailure::wording(CURLE_ABORTED_BY_CALLBACK), written()));
        } catch (...) {
            finish(failed(Kind::other, CurlFailure::wording(CURLE_ABORTED_BY_CALLBACK), written()));
        }
    } catch (...) {
        // Reporting threw too (no memory left for the event): nothing more can be said. In a callback the request
        // still ends, by the callback's refusal, as libcurl's write error.
    }
}

// Ends the transfer with the failure libcurl reported as `code`, logging libcurl's own words about it; `headStarted`
// when an answer's head had begun.
void CurlExchange::fail(std::string_view errorText, CURLcode code, std::int64_t count, bool headStarted,
                        std::string_view host) {
    RillvaneEngine::TransferError error = CurlFailure::error(code, errorText, headStarted, host);
    const std::string detail = CurlFailure::detail(errorText);
    RillvaneEngine::Log::transfers()(
        [&] { return request_.label + " failed: " + error.message + (detail.empty() ? "" : " (" + detail + ")"); });
    finish(Events::Failed{std::move(error), count});
}

void CurlExchange::post(TransferEvent event) {
    toMain([self = shared_from_this(), event = std::move(event)]() mutable {
        if (self->state() != State::cancelled) {
            self->events_(std::move(event));
        }
    });
}

// At most one progress event of this transfer waits in the main queue; it carries the count when it is run.
void CurlExchange::postProgress(std::int64_t written) {
    progress_.store(written);
    if (progressQueued_.exchange(true)) {
        return;
    }
    toMain([self = shared_from_this()] {
        self->progressQueued_.store(false);
        if (self->state() != State::cancelled) {
            self->events_(Events::Progress{self->progress_.load()});
        }
    });
}

// With the loop's other deliveries of the turn; the loop's thread posts every event of the transfer, so they keep
// their order.
void CurlExchange::toMain(std::function<void()> work) {
    if (loop_ != nullptr) {
        loop_->deliver(mainQueue_, std::move(work));
    } else {
        mainQueue_.post(std::move(work));
    }
}

RillvaneEngine::TransferEvents::Failed CurlExchange::failed(Kind kind, std::string message, std::int64_t written,
                                                            bool lasting) {
    return Events::Failed{RillvaneEngine::TransferError{std::move(message), lasting, kind}, written};
}

} // namespace RillvaneLinux
