/*
 * Detects a main thread that has stopped answering and records the hang. A timer thread runs
 * check() on a serial queue; each check posts a heartbeat to the main queue, then measures how
 * long ago the last one ran. The first check past the threshold samples the stack and opens a
 * hang, and a later one below it closes the hang. start() must come from the watched thread, and
 * stop() is final.
 */
#include "Marbleth/HangWatch.h"

#include "MarblethCore/Demangle.h"
#include "MarblethCore/Log.h"
#include "System/Numbers.h"
#include "System/ThreadName.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace Marbleth {
namespace {

double steadyUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// On Linux the process's first thread has the process's id as its thread id.
bool isFirstThread() {
    return ::gettid() == ::getpid();
}

// Fills each missing function, so the rest of the class calls them without testing for empty ones.
HangWatch::Options withDefaults(HangWatch::Options options) {
    if (!options.uptime) {
        options.uptime = steadyUptime;
    }
    if (!options.now) {
        options.now = System::Dates::now;
    }
    if (!options.isMainThread) {
        options.isMainThread = isFirstThread;
    }
    return options;
}

// The buffer holds "0x", the 16 digits of a 64-bit value and the terminator, 19 bytes in all.
std::string hex(std::uintptr_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(value));
    return buffer;
}

// "/usr/lib/libc.so.6" gives "libc.so.6"; a name without a slash is returned whole.
std::string lastComponent(const char* path) {
    if (path == nullptr || *path == '\0') {
        return "?";
    }
    std::string_view text(path);
    std::size_t slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

} // namespace

HangWatch::HangWatch(MarblethCore::LastRun::Tracker& lastRun, Options options)
    : lastRun_(lastRun), options_(withDefaults(std::move(options))), beat_(std::make_shared<Beat>()),
      queue_("rillvane.hang") {
    beat_->uptime = options_.uptime;
}

HangWatch::HangWatch(MarblethCore::LastRun::Tracker& lastRun) : HangWatch(lastRun, Options{}) {}

HangWatch::~HangWatch() {
    stop();
}

HangWatch& HangWatch::shared() {
    static HangWatch watch(MarblethCore::LastRun::standard());
    return watch;
}

void HangWatch::start(System::MainQueue& mainQueue) {
    std::lock_guard guard(timerLock_);
    // `stopping_` is never cleared, so a start() after stop() does nothing.
    if (started_ || stopping_ || !options_.isMainThread()) {
        return;
    }
    started_ = true;
    mainQueue_ = &mainQueue;
    mainThread_.emplace();
    {
        std::lock_guard beatGuard(beat_->lock);
        // Counts the start as a heartbeat. Left at 0, the first check would take the clock's whole
        // reading for silence and report a hang.
        beat_->last = options_.uptime();
    }
    // Started last, because checks read the queue and sampler set above without a lock. tick()
    // also has to wait for the lock held here.
    timer_ = std::thread([this] { tick(); });
    System::nameThread(timer_, "rillvane.beat");
}

void HangWatch::stop() {
    {
        std::lock_guard guard(timerLock_);
        stopping_ = true;
    }
    timerWake_.notify_all();
    // Joined without the lock, which tick() must take again before it can see the flag and return.
    if (timer_.joinable()) {
        timer_.join();
    }
    queue_.drain();
}

void HangWatch::tick() {
    std::unique_lock guard(timerLock_);
    for (;;) {
        // The predicate ignores spurious wakeups: true means stopping, false that a full interval
        // has passed.
        if (timerWake_.wait_for(guard, options_.interval, [this] { return stopping_; })) {
            return;
        }
        // Released during the check so that stop() can set its flag meanwhile.
        guard.unlock();
        // A check that takes long (a sample waiting on the main thread) delays the next tick instead of piling up.
        queue_.sync([this] { check(); });
        guard.lock();
    }
}

void HangWatch::check() {
    if (mainQueue_) {
        mainQueue_->post([weak = std::weak_ptr<Beat>(beat_)] {
            if (auto beat = weak.lock()) {
                double now = beat->uptime();
                std::lock_guard guard(beat->lock);
                beat->last = now;
            }
        });
    }
    double beatTime = 0;
    {
        std::lock_guard guard(beat_->lock);
        beatTime = beat_->last;
    }
    const double elapsed = options_.uptime() - beatTime;
    const auto& log = MarblethCore::Log::lifecycle();

    // With the defaults and a last heartbeat at 10.0, checks at 11.0 and 12.0 see 1.0 and 2.0 s,
    // and the one at 13.0 sees 3.0 and opens a hang starting at 10.0. If waiting heartbeats run at
    // 15.2, the check at 16.0 sees 0.8 and closes it with 5.2 s.
    if (elapsed >= options_.threshold) {
        // A hang already open has been logged and sampled; later checks leave it alone.
        if (hangStart_) {
            return;
        }
        hangStart_ = beatTime;
        std::vector<std::string> stack = sampleMainThread();
        log.error([&] {
            return "the main thread hasn't answered for " + System::Numbers::fixed(elapsed, 1) + " s; stuck in " +
                   (stack.empty() ? std::string("?") : stack.front());
        });
        // Heartbeat times are monotonic seconds without a date, so the start is worked out
        // backwards from the calendar clock.
        auto since = options_.now() - std::chrono::milliseconds(std::llround(elapsed * 1000.0));
        lastRun_.hangBegan(since, std::move(stack));
    } else if (hangStart_) {
        const double seconds = beatTime - *hangStart_;
        hangStart_.reset();
        log.error([&] { return "the main thread answers again after " + System::Numbers::fixed(seconds, 1) + " s"; });
        lastRun_.hangEnded(seconds);
    }
}

std::vector<std::string> HangWatch::sampleMainThread() {
    if (!mainThread_) {
        return {};
    }
    std::vector<std::uintptr_t> addresses = mainThread_->sample(options_.sampleTimeout);
    std::vector<std::string> stack;
    stack.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Return addresses point just after their call, which may already belong to the next function.
        stack.push_back(describe(addresses[i], i == 0 ? addresses[i] : addresses[i] - 1));
    }
    return stack;
}

// The offset is taken from `address`, though the symbol is found by `lookup`: a function at 0x1000
// whose last call returns to 0x1010 is looked up at 0x100f and shown as "+ 16".
std::string HangWatch::describe(std::uintptr_t address, std::uintptr_t lookup) {
    Dl_info info{};
    if (lookup == 0 || ::dladdr(reinterpret_cast<void*>(lookup), &info) == 0) {
        return "?  " + hex(address);
    }
    std::string image = lastComponent(info.dli_fname);
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        return image + "  " + demangle(info.dli_sname) + " + " +
               std::to_string(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    }
    // An offset from the image's base stays the same wherever the image is loaded, unlike the
    // address itself.
    return image + "  " + hex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

std::string HangWatch::demangle(const std::string& name) {
    return MarblethCore::demangle(name);
}

} // namespace Marbleth
