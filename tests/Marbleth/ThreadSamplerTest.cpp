/*
 * Tests the frame-pointer walk on a hand-built stack, then sampling on real threads. The walk
 * cases lay frames into an array and pass its bounds as the stack's limits, so broken chains can
 * be tried without a broken thread. The sampling cases rely on a sampler belonging to the thread
 * that constructs it, which is why two of them construct it inside another thread.
 */
#include "Marbleth/ThreadSampler.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

using Marbleth::ThreadSampler;

// A made-up stack of 8-byte words, with frames laid out as the hardware does: the caller's frame pointer at the
// frame pointer, the return address in the word after it.
struct FakeStack {
    // The words start as zero, so a frame that was never laid out has neither a caller nor a
    // return address.
    alignas(16) std::array<std::uintptr_t, 160> words{};

    std::uintptr_t at(std::size_t index) const { return reinterpret_cast<std::uintptr_t>(&words[index]); }
    std::uintptr_t low() const { return at(0); }
    std::uintptr_t high() const { return at(0) + sizeof words; }
    // A frame takes two words, so the highest index that fits is 158.
    void frame(std::size_t index, std::uintptr_t caller, std::uintptr_t returnAddress) {
        words[index] = caller;
        words[index + 1] = returnAddress;
    }
};

// Gives the walk 0x1000 as the pc, which comes back as the first entry even when no frame can be
// read. Passing low raises the lower bound, as if the stack pointer stood further up.
std::vector<std::uintptr_t> walk(std::uintptr_t fp, const FakeStack& stack, std::optional<std::uintptr_t> low = {}) {
    std::array<std::uintptr_t, ThreadSampler::maxFrames> out{};
    std::size_t count =
        ThreadSampler::walk(0x1000, fp, low.value_or(stack.low()), stack.high(), out.data(), out.size());
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(ThreadSamplerTest, FollowsTheFrameChainUpward) {
    FakeStack stack;
    stack.frame(4, stack.at(10), 0x2004);
    stack.frame(10, stack.at(20), 0x2010);
    stack.frame(20, 0, 0x2020);
    EXPECT_EQ(walk(stack.at(4), stack), (std::vector<std::uintptr_t>{0x1000, 0x2004, 0x2010, 0x2020}));
}

TEST(ThreadSamplerTest, StopsAtFramesItMustNotRead) {
    FakeStack stack;
    stack.frame(4, stack.at(10), 0x2004);
    stack.frame(10, stack.at(4), 0x2010);    // a caller below its callee: kept, then the walk ends
    stack.frame(30, stack.at(40), 0);        // no return address
    stack.frame(50, stack.at(50), 0x2050);   // a frame that names itself
    stack.frame(158, stack.at(158), 0x2158); // the last two words of the stack
    struct Case {
        const char* what;
        std::uintptr_t fp;
        std::optional<std::uintptr_t> low;
        std::vector<std::uintptr_t> frames;
    };
    // A frame is read only if it is aligned and both its words lie within the bounds: at 159 the
    // second word would be past the top, at 158 it just fits. The last case is aligned but so high
    // that adding a frame's 16 bytes wraps round to 8, so a check made by plain addition would let
    // it through.
    const Case cases[] = {
        {"caller not above", stack.at(10), {}, {0x1000, 0x2010}},
        {"chain into a lower frame", stack.at(4), {}, {0x1000, 0x2004, 0x2010}},
        {"zero return address", stack.at(30), {}, {0x1000}},
        {"self-referencing frame", stack.at(50), {}, {0x1000, 0x2050}},
        {"misaligned", stack.at(4) + 4, {}, {0x1000}},
        {"zero", 0, {}, {0x1000}},
        {"below the stack pointer", stack.at(4), stack.at(6), {0x1000}},
        {"words beyond the top", stack.at(159), {}, {0x1000}},
        {"words ending at the top", stack.at(158), {}, {0x1000, 0x2158}},
        {"far above", ~std::uintptr_t{0} - 7, {}, {0x1000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.fp, stack, c.low), c.frames) << c.what;
    }
}

TEST(ThreadSamplerTest, ADeepStackGivesExactlyTheLimit) {
    FakeStack stack;
    // Lays 79 linked frames, at 0 to 156, so the limit ends the walk and not the chain.
    for (std::size_t i = 0; i + 2 < stack.words.size(); i += 2) {
        stack.frame(i, stack.at(i + 2), 0x3000 + i);
    }
    auto frames = walk(stack.at(0), stack);
    ASSERT_EQ(frames.size(), ThreadSampler::maxFrames);
    EXPECT_EQ(frames[1], 0x3000u);
    // Entry 0 is the pc and entry k comes from the frame at word 2 * (k - 1), so the last one, k =
    // maxFrames - 1, holds 0x3000 + 2 * (maxFrames - 2).
    EXPECT_EQ(frames.back(), 0x3000u + 2 * (ThreadSampler::maxFrames - 2));

    // With no room, not even the pc is written.
    std::uintptr_t none[1];
    EXPECT_EQ(ThreadSampler::walk(0x1000, stack.at(0), stack.low(), stack.high(), none, 0), 0u);
}

#if defined(__x86_64__)
TEST(ThreadSamplerTest, KeepsTheLow47BitsOfWhatItReads) {
    FakeStack stack;
    // Bits 47 to 63 are set in both words. The walk has to clear them from the caller to reach
    // frame 10, and from the return address to report 0x2004.
    stack.frame(4, stack.at(10) | 0xffff'8000'0000'0000ULL, 0xffff'8000'0000'2004ULL);
    stack.frame(10, 0, 0x2010);
    EXPECT_EQ(walk(stack.at(4), stack), (std::vector<std::uintptr_t>{0x1000, 0x2004, 0x2010}));
}
#endif

TEST(ThreadSamplerTest, AThreadThatIsGoneOrIsTheCallerGivesNothing) {
    std::optional<ThreadSampler> ended;
    // The join makes sure the thread has ended before it is sampled.
    std::thread([&] { ended.emplace(); }).join();
    EXPECT_TRUE(ended->sample(std::chrono::milliseconds(200)).empty());

    ThreadSampler self;
    EXPECT_TRUE(self.sample(std::chrono::milliseconds(200)).empty());
}

TEST(ThreadSamplerTest, SamplesABusyThread) {
    std::atomic<bool> ready{false};
    std::atomic<bool> released{false};
    std::optional<ThreadSampler> sampler;
    std::thread busy([&] {
        sampler.emplace();
        // Set only after the sampler exists, so the test's thread can use it once it sees this.
        ready = true;
        while (!released.load(std::memory_order_relaxed)) {
        }
    });
    while (!ready) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        auto frames = sampler->sample(std::chrono::milliseconds(1000));
        EXPECT_GE(frames.size(), 2u); // the pc, then at least the thread's own entry
    }
    // The busy thread leaves its loop only on this, so it must come before the join. The checks
    // above are EXPECT and not ASSERT, because returning early would destroy a thread that is
    // still joinable and end the program.
    released = true;
    busy.join();
}

} // namespace
