#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace Marbleth {

// Reads where another thread of the process is executing, without its help: the thread is sent a private signal
// (a real-time signal of the process's own) whose handler walks the thread's frame pointers into a static buffer
// and tells the sampler it is done. The handler makes only async-signal-safe calls and never waits for or
// allocates anything, so it cannot deadlock on a lock or the allocator that the stalled thread may hold. The build
// keeps frame pointers (-fno-omit-frame-pointer); code without them ends the walk early.
class ThreadSampler {
public:
    static constexpr std::size_t maxFrames = 48;

    // The calling thread, with the bounds of its stack. Installs the process's signal handler on first use.
    ThreadSampler();

    // The sampled thread's program counter, then the return addresses found on its stack, innermost first; at most
    // maxFrames. Empty when the thread did not take the signal within `timeout` (it blocks the signal, is stopped,
    // or has ended). Safe from any thread but the sampled one; samples are taken one at a time.
    std::vector<std::uintptr_t> sample(std::chrono::milliseconds timeout) const;

    pid_t thread() const { return tid_; }

    // The frame walk behind a sample, over the memory between `low` and `high`. Starting at `pc`, it follows the
    // frame pointer `fp` from frame to frame and appends each return address to `out` (capacity `capacity`): it
    // stops before a frame pointer that is 0, not 8-aligned, below `low` or whose two words reach above `high`,
    // at a return address of 0, and when the next frame pointer does not lie above the current one. Returns the
    // number of addresses written, at least 1 (the pc) when `capacity` is not 0. Reads memory only inside the
    // bounds, so a stray frame pointer cannot make it fault.
    static std::size_t walk(std::uintptr_t pc, std::uintptr_t fp, std::uintptr_t low, std::uintptr_t high,
                            std::uintptr_t* out, std::size_t capacity) noexcept;

private:
    pid_t tid_ = 0;
    std::uintptr_t stackLow_ = 0;
    std::uintptr_t stackHigh_ = 0;
};

} // namespace Marbleth
