/*
 * Runs libcurl transfers on one thread. Each turn of run() takes the posted work, lets libcurl
 * move bytes, tells clients which handles ended, services the clients whose time came, hands the
 * gathered deliveries to their queue and sleeps in curl_multi_poll. The mutex guards posted_ and
 * stopping_ alone; handles, timers and deliveries have no lock, as they belong to the loop's
 * thread.
 */
#include "RillvaneLinux/CurlLoop.h"

#include "RillvaneEngine/Log.h"
#include "System/ThreadName.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace RillvaneLinux {
namespace {

Curl::Multi makeMulti() {
    Curl::Multi multi(curl_multi_init());
    if (!multi ||
        curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING)) != CURLM_OK) {
        throw std::runtime_error("libcurl could not make its transfer loop.");
    }
    return multi;
}

// Runs a turn's deliveries in order. When one throws, those after it are posted again before the exception goes on,
// so that no transfer misses its end.
void runAll(System::MainQueue& queue, std::vector<std::function<void()>> batch) {
    for (auto each = batch.begin(); each != batch.end(); ++each) {
        try {
            (*each)();
        } catch (...) {
            if (std::next(each) != batch.end()) {
                std::vector<std::function<void()>> rest(std::make_move_iterator(std::next(each)),
                                                        std::make_move_iterator(batch.end()));
                // Of three deliveries where the second throws, the third is posted alone and the
                // second is not tried again.
                queue.post([&queue, rest = std::move(rest)]() mutable { runAll(queue, std::move(rest)); });
            }
            throw;
        }
    }
}

} // namespace

CurlLoop::CurlLoop(std::shared_ptr<CurlShare> share) : share_(std::move(share)), multi_(makeMulti()) {
    // Started last, since run() uses the other members at once.
    thread_ = std::thread([this] { run(); });
    System::nameThread(thread_, System::ThreadName("rillvane.http"));
}

CurlLoop::~CurlLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The loop may be asleep in its poll for up to a second; a wakeup sent just before the poll
    // begins still ends it.
    curl_multi_wakeup(multi_.get());
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // cannot happen by design; never join oneself
    } else {
        thread_.join();
    }
}

void CurlLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        posted_.push_back(std::move(work));
    }
    curl_multi_wakeup(multi_.get());
}

bool CurlLoop::add(CURL* easy, std::shared_ptr<Client> client) {
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
        return false;
    }
    // Recorded only once libcurl has taken the handle, so handles_ matches what is in the multi
    // and keeps each client alive meanwhile.
    handles_[easy] = std::move(client);
    return true;
}

void CurlLoop::remove(CURL* easy) {
    if (handles_.erase(easy) > 0) {
        curl_multi_remove_handle(multi_.get(), easy);
    }
}

void CurlLoop::serviceAt(Clock::time_point when, std::weak_ptr<Client> client) {
    timers_.emplace(when, std::move(client));
}

void CurlLoop::run() {
    std::vector<std::function<void()>> work;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
            // Swapped out so that jobs run without the lock and may call post() themselves; what
            // they post waits for the next turn.
            work.swap(posted_);
        }
        for (auto& job : work) {
            try {
                job();
            } catch (const std::exception& error) {
                RillvaneEngine::Log::transfers()([&] { return std::string("transfer loop: ") + error.what(); });
            }
        }
        // What the work held (its transfers among it) goes here, on this thread.
        work.clear();
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        readEnded();
        serviceDue();
        // After the steps that can call deliver(), so that their events don't wait through the
        // poll.
        handOver();
        curl_multi_poll(multi_.get(), nullptr, 0, pollTimeout(), nullptr);
    }
    stop();
}

void CurlLoop::readEnded() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        // Copied now, because the message is no longer valid once its handle is removed from the
        // multi.
        const CURLcode result = message->data.result;
        auto found = handles_.find(easy);
        if (found == handles_.end()) {
            continue;
        }
        // Taken out of the map before ended(), which may then add or remove handles; this pointer
        // keeps the client alive through the call.
        std::shared_ptr<Client> client = std::move(found->second);
        handles_.erase(found);
        curl_multi_remove_handle(multi_.get(), easy);
        client->ended(easy, result);
    }
}

void CurlLoop::serviceDue() {
    const auto now = Clock::now();
    // Gathered first, so that service() may call serviceAt() while no walk over timers_ is under
    // way; a time already past then waits for the next turn.
    std::vector<std::shared_ptr<Client>> due;
    while (!timers_.empty() && timers_.begin()->first <= now) {
        if (auto client = timers_.begin()->second.lock()) {
            due.push_back(std::move(client));
        }
        timers_.erase(timers_.begin());
    }
    for (const auto& client : due) {
        client->service();
    }
}

void CurlLoop::deliver(System::MainQueue& queue, std::function<void()> work) {
    // A batch has one queue: deliveries to A, A and B become a post of two to A, then one to B.
    if (deliveriesTo_ != &queue) {
        handOver();
        deliveriesTo_ = &queue;
    }
    deliveries_.push_back(std::move(work));
}

void CurlLoop::handOver() {
    if (deliveries_.empty()) {
        return;
    }
    System::MainQueue& queue = *deliveriesTo_;
    queue.post([&queue, batch = std::exchange(deliveries_, {})]() mutable { runAll(queue, std::move(batch)); });
}

int CurlLoop::pollTimeout() const {
    // libcurl's own timeouts shorten the poll by themselves.
    auto wait = std::chrono::milliseconds(1000);
    if (!timers_.empty()) {
        // Rounded up: a timer 0.4 ms away waits 1 ms, where 0 would spin until it was due. One 2.5
        // s away waits 1000 ms, and one overdue gives 0 below.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now()));
    }
    return static_cast<int>(std::max<std::int64_t>(0, wait.count()));
}

void CurlLoop::stop() {
    // Emptied first, so that a remove() made from stopped() finds nothing and leaves this walk
    // intact.
    auto handles = std::exchange(handles_, {});
    for (auto& [easy, client] : handles) {
        curl_multi_remove_handle(multi_.get(), easy);
        client->stopped();
    }
    handOver();
    timers_.clear();
    // Destroyed after the lock is released, since letting go of what the work holds may call
    // post(), which takes the same mutex.
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(posted_);
    }
}

} // namespace RillvaneLinux
