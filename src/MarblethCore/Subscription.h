#pragma once

#include "System/ThreadChecker.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace MarblethCore {

// A subscriber's hold on what it subscribed to: it stays subscribed until the handle is cancelled or destroyed.
// A handle that outlives its publisher does nothing when cancelled.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// A list of callbacks that are all called, in the order they subscribed, each time something is sent. Callbacks run
// synchronously on the sending thread; one may subscribe or cancel others (or itself) while it runs: a callback
// cancelled meanwhile is not called, one added meanwhile is first called on the next send. Not thread-safe: the
// owner sends, subscribes and cancels on the thread that made the list (debug builds check each call).
template <class... Args> class Subscribers {
public:
    using Callback = std::function<void(const Args&...)>;

    Subscribers() : state_(std::make_shared<State>()) {}
    Subscribers(const Subscribers&) = delete;
    Subscribers& operator=(const Subscribers&) = delete;

    [[nodiscard]] Subscription add(Callback callback) {
        state_->thread.check();
        auto entry = std::make_shared<Entry>(Entry{std::move(callback), true});
        state_->entries.push_back(entry);
        std::weak_ptr<State> state = state_;
        std::weak_ptr<Entry> weakEntry = entry;
        return Subscription([state, weakEntry] {
            auto held = state.lock();
            auto cancelled = weakEntry.lock();
            if (!held || !cancelled) {
                return;
            }
            held->thread.check();
            cancelled->active = false;
            std::erase(held->entries, cancelled);
        });
    }

    void send(const Args&... args) const {
        state_->thread.check();
        // A copy, so that callbacks may change the list while it is walked.
        std::vector<std::shared_ptr<Entry>> entries = state_->entries;
        for (const auto& entry : entries) {
            if (entry->active) {
                entry->callback(args...);
            }
        }
    }

    std::size_t count() const {
        state_->thread.check();
        return state_->entries.size();
    }

private:
    struct Entry {
        Callback callback;
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> entries;
        System::ThreadChecker thread;
    };

    std::shared_ptr<State> state_;
};

} // namespace MarblethCore
