#include "Marbleth/ThreadSampler.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <ucontext.h>
#include <unistd.h>

namespace Marbleth {
namespace {

// Return addresses and saved frame pointers are user-space addresses; the mask drops anything the hardware keeps
// above them.
#if defined(__x86_64__)
constexpr std::uintptr_t addressMask = 0x7fff'ffff'ffffULL;
#elif defined(__aarch64__)
constexpr std::uintptr_t addressMask = 0xffff'ffff'ffffULL;
#else
constexpr std::uintptr_t addressMask = ~std::uintptr_t{0};
#endif

enum State : int { idle, requested, writing, done };

// The one sample in flight, shared between the sampler and the signal handler.
struct Slot {
    std::atomic<int> state{idle};
    std::atomic<pid_t> target{0};
    std::uintptr_t low = 0; // the target's stack, written before the request
    std::uintptr_t high = 0;
    std::array<std::uintptr_t, ThreadSampler::maxFrames> frames{};
    std::size_t count = 0;
    sem_t finished;
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler relies on lock-free atomics");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler relies on lock-free atomics");

Slot slot;
std::mutex sampling; // one sample at a time; never taken in the handler
int sampleSignal = 0;

struct Registers {
    std::uintptr_t pc = 0;
    std::uintptr_t fp = 0;
    std::uintptr_t sp = 0;
    bool known = false;
};

Registers registers(const void* context) {
    Registers found;
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    found.pc = static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
    found.fp = static_cast<std::uintptr_t>(machine->gregs[REG_RBP]);
    found.sp = static_cast<std::uintptr_t>(machine->gregs[REG_RSP]);
    found.known = true;
#elif defined(__aarch64__)
    found.pc = static_cast<std::uintptr_t>(machine->pc);
    found.fp = static_cast<std::uintptr_t>(machine->regs[29]);
    found.sp = static_cast<std::uintptr_t>(machine->sp);
    found.known = true;
#else
    (void)machine;
#endif
    return found;
}

void handleSample(int, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Only a request of this process, to the thread it names, is answered.
    if (info->si_code == SI_TKILL && info->si_pid == ::getpid() &&
        slot.target.load(std::memory_order_acquire) == ::gettid()) {
        int expected = requested;
        if (slot.state.compare_exchange_strong(expected, writing, std::memory_order_acq_rel)) {
            Registers interrupted = registers(context);
            std::size_t count = 0;
            if (interrupted.known) {
                // The interrupted stack pointer bounds the walk from below; one outside the thread's stack (an
                // alternate signal stack, a coroutine's) leaves the walk at the pc, since the memory between it and
                // the thread's stack need not be mapped.
                bool onStack = interrupted.sp >= slot.low && interrupted.sp < slot.high;
                count = ThreadSampler::walk(interrupted.pc, onStack ? interrupted.fp : 0, interrupted.sp, slot.high,
                                            slot.frames.data(), slot.frames.size());
            }
            slot.count = count;
            slot.state.store(done, std::memory_order_release);
            ::sem_post(&slot.finished);
        }
    }
    errno = savedErrno;
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::sem_init(&slot.finished, 0, 0);
        // A real-time signal nothing else in the program uses; they queue, and stray ones are ignored above.
        sampleSignal = SIGRTMIN + 6;
        struct sigaction action {};
        action.sa_sigaction = handleSample;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(sampleSignal, &action, nullptr);
    });
}

timespec deadlineAfter(std::chrono::milliseconds timeout) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto total = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
                 std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((total - seconds).count())};
}

// Waits for the handler's post; false when the deadline passed first.
bool waitFinished(const timespec* deadline) {
    for (;;) {
        int result = deadline ? ::sem_clockwait(&slot.finished, CLOCK_MONOTONIC, deadline) : ::sem_wait(&slot.finished);
        if (result == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace

ThreadSampler::ThreadSampler() : tid_(::gettid()) {
    install();
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
        void* address = nullptr;
        std::size_t size = 0;
        if (::pthread_attr_getstack(&attributes, &address, &size) == 0) {
            stackLow_ = reinterpret_cast<std::uintptr_t>(address);
            stackHigh_ = stackLow_ + size;
        }
        ::pthread_attr_destroy(&attributes);
    }
}

std::vector<std::uintptr_t> ThreadSampler::sample(std::chrono::milliseconds timeout) const {
    if (tid_ == 0 || tid_ == ::gettid() || stackHigh_ == 0) {
        return {};
    }
    std::lock_guard lock(sampling);
    slot.low = stackLow_;
    slot.high = stackHigh_;
    slot.count = 0;
    slot.target.store(tid_, std::memory_order_release);
    slot.state.store(requested, std::memory_order_release);
    if (::tgkill(::getpid(), tid_, sampleSignal) != 0) {
        slot.state.store(idle, std::memory_order_release);
        return {};
    }
    timespec deadline = deadlineAfter(timeout);
    if (!waitFinished(&deadline)) {
        int expected = requested;
        if (slot.state.compare_exchange_strong(expected, idle, std::memory_order_acq_rel)) {
            return {}; // the handler will find nothing to do when the signal arrives after all
        }
        // The handler is writing; it finishes in a bounded number of steps.
        waitFinished(nullptr);
    }
    std::vector<std::uintptr_t> frames(slot.frames.begin(),
                                       slot.frames.begin() + static_cast<std::ptrdiff_t>(slot.count));
    slot.target.store(0, std::memory_order_release);
    slot.state.store(idle, std::memory_order_release);
    return frames;
}

// The words read here are the sampled thread's saved frame pointers and return addresses, not objects of this
// program, so the sanitizers' view of them (stack redzones included) does not apply.
__attribute__((no_sanitize("address", "undefined"))) std::size_t
ThreadSampler::walk(std::uintptr_t pc, std::uintptr_t fp, std::uintptr_t low, std::uintptr_t high, std::uintptr_t* out,
                    std::size_t capacity) noexcept {
    if (capacity == 0) {
        return 0;
    }
    std::size_t count = 0;
    out[count++] = pc;
    while (count < capacity) {
        if (fp == 0 || fp % 8 != 0 || fp < low || high < 16 || fp > high - 16) {
            break;
        }
        const auto* words = reinterpret_cast<const std::uintptr_t*>(fp);
        std::uintptr_t returnAddress = words[1] & addressMask;
        std::uintptr_t callerFrame = words[0] & addressMask;
        if (returnAddress == 0) {
            break;
        }
        out[count++] = returnAddress;
        if (callerFrame <= fp) {
            break;
        }
        fp = callerFrame;
    }
    return count;
}

} // namespace Marbleth
