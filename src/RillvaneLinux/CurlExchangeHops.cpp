#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/CurlExchange.h"
#include "RillvaneLinux/CurlFailure.h"
#include "System/Url.h"

#include <string>
#include <utility>

// The requests of the transfer's chain on the loop: each hop sent, followed to where it redirects, served at the
// loop's turns (the engine's accept, the limit's pause, the idle timeout) and concluded.
namespace RillvaneLinux {

namespace Events = RillvaneEngine::TransferEvents;

namespace {

// The host a hop asked, which a failure's sentence names; empty when its link has none.
std::string hostOf(const CurlHop& hop) {
    const auto url = System::Url::parse(hop.url);
    return url && url->host() ? *url->host() : std::string();
}

} // namespace

void CurlExchange::begin(CurlLoop& loop) {
    loop_ = &loop;
    startHop();
}

// Sends the next request of the chain, to where it has come.
void CurlExchange::startHop() {
    if (isOver()) {
        return;
    }
    if (auto reason = chain_.refusal()) {
        finish(failed(Kind::link, std::string(*reason), 0, true));
        return;
    }
    hop_ = CurlHop::make(*this, chain_.url(), requestHeaderLines(request_, settings_.userAgent), settings_,
                         loop_->share());
    if (!hop_ || !loop_->add(hop_->easy.get(), shared_from_this())) {
        hop_.reset();
        finish(failed(Kind::other, CurlFailure::wording(CURLE_FAILED_INIT)));
        return;
    }
    const auto now = Clock::now();
    lastActivity_ = now;
    armIdle(now);
}

void CurlExchange::ended(CURL* /*easy*/, CURLcode result) {
    std::unique_ptr<CurlHop> hop = std::move(hop_);
    if (!hop) {
        return;
    }
    keepMetrics(*hop);
    if (isOver()) {
        logConnection();
        return;
    }
    if (hop->location) {
        if (auto refused = chain_.follow(*hop->location)) {
            finish(failed(Kind::link, std::string(*refused), 0, true));
        } else {
            startHop();
        }
        if (!hop_) {
            logConnection();
        }
        return;
    }
    conclude(*hop, result);
    logConnection();
}

void CurlExchange::service() {
    if (ending_) {
        settle();
        return;
    }
    if (!hop_) {
        return;
    }
    if (!serviceHop(Clock::now())) {
        retire();
    }
}

void CurlExchange::stopped() {
    if (hop_) {
        keepMetrics(*hop_);
        hop_.reset();
    }
    logConnection();
}

// Takes the hop out of the loop: the transfer is over.
void CurlExchange::retire() {
    if (hop_) {
        keepMetrics(*hop_);
        loop_->remove(hop_->easy.get());
        hop_.reset();
    }
    logConnection();
}

void CurlExchange::keepMetrics(const CurlHop& hop) {
    if (auto metrics = CurlMetrics::of(hop.easy.get())) {
        metrics_ = metrics;
    }
}

void CurlExchange::logConnection() {
    if (!metrics_ || logged_) {
        return;
    }
    logged_ = true;
    RillvaneEngine::Log::transfers()([&] {
        return request_.label + ": " + metrics_->protocol() + ", local port " +
               (metrics_->localPort > 0 ? std::to_string(metrics_->localPort) : "?") + ", " +
               (metrics_->reused ? "reused connection" : "new connection");
    });
}

// Asks the loop for an idle check once the last activity is the idle timeout old (or, while the silence doesn't
// count, a timeout from now), unless one is due by then already.
void CurlExchange::armIdle(Clock::time_point now) {
    const Clock::time_point due = lastActivity_ + settings_.idleTimeout > now ? lastActivity_ + settings_.idleTimeout
                                                                              : now + settings_.idleTimeout;
    if (idleCheck_ && *idleCheck_ > now && *idleCheck_ <= due) {
        return;
    }
    idleCheck_ = due;
    wakeAt(due);
}

void CurlExchange::wakeAt(Clock::time_point when) {
    loop_->serviceAt(when, weak_from_this());
}

// Acts on what the engine asked meanwhile, the limit's pause and the idle timeout; false once the transfer is over.
bool CurlExchange::serviceHop(Clock::time_point now) {
    // Bytes gathered from a body that slowed down or stopped are written before the wait.
    if (!writeGatheredIfDue(now, false)) {
        return false;
    }
    bool resume = false;
    State current = State::asking;
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::accepted) {
            if (end_ && offset_ >= *end_) {
                lock.unlock();
                finish(Events::Finished{0});
                return false;
            }
            // libcurl may hold a chunk that came before the accept.
            enter(State::receiving);
            resume = true;
            lastActivity_ = now;
        } else if (state_ == State::throttled && now >= throttleUntil_) {
            enter(State::receiving);
            resume = true;
            lastActivity_ = now;
        }
        if (isAccepted(state_) && end_ && next_ >= *end_) {
            const std::int64_t count = next_ - offset_;
            lock.unlock();
            finish(Events::Finished{count});
            return false;
        }
        current = state_;
    }
    if (over(current)) {
        return false;
    }
    if (resume) {
        // Hands a held chunk to body() at once, which may end the transfer. Ended so, the answer is read to its end
        // (or refused) and libcurl completes it at its next turn, which keeps the connection for the next request:
        // taken out now, before libcurl is done with it, the connection would be closed.
        curl_easy_pause(hop_->easy.get(), CURLPAUSE_CONT);
        if (isOver()) {
            return true;
        }
    } else if (waitsForData(current) && now - lastActivity_ >= settings_.idleTimeout) {
        if (!writeGatheredIfDue(now, true)) {
            return false;
        }
        finish(failed(Kind::network, std::string(CurlFailure::stoppedAnswering), written()));
        return false;
    }
    armIdle(now);
    return true;
}

// The request ended on its own: a failure before any answer is reported at once; the end of an answered request
// waits for the engine's decision, as its body would have.
void CurlExchange::conclude(const CurlHop& hop, CURLcode code) {
    if (state() == State::asking) {
        if (code == CURLE_OK) {
            finish(failed(Kind::server, std::string(CurlFailure::notHTTP)));
        } else {
            fail(hop.errorText.data(), code, 0, hop.head.status().has_value(), hostOf(hop));
        }
        return;
    }
    if (!writeGatheredIfDue(Clock::now(), true)) {
        return;
    }
    // The host names only a failure's sentence: no link is read again for a transfer that ended well.
    ending_ = Ending{code, std::string(hop.errorText.data()), hop.head.status().has_value(),
                     code == CURLE_OK ? std::string() : hostOf(hop)};
    settle();
}

// Ends a request that ended by itself once the engine has accepted its answer; false while it still decides.
bool CurlExchange::settle() {
    std::unique_lock lock(mutex_);
    if (over(state_)) {
        return true;
    }
    if (!isAccepted(state_)) {
        return false;
    }
    const bool nothingToFetch = end_ && offset_ >= *end_;
    const std::int64_t count = next_ - offset_;
    lock.unlock();
    if (ending_->code == CURLE_OK || nothingToFetch) {
        finish(Events::Finished{count});
    } else {
        fail(ending_->errorText, ending_->code, count, ending_->headStarted, ending_->host);
    }
    return true;
}

} // namespace RillvaneLinux
