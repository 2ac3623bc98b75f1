/*
 * Runs transfers against a real transport while the test controls when their events are delivered.
 * The harness starts a transfer whose callback appends to a shared record, and the wait methods
 * run queued work until that record shows an answer or an end. The in-memory piece takes the place
 * of a file on disk and locks its state, while the record has no lock and must be read on the
 * thread that drains the queue.
 */
#pragma once

// What the transfer tests share: a thread-safe piece file in memory, a recorder of events and a transport whose
// main queue the test drains.
#include "RillvaneEngine/Ports.h"
#include "RillvaneLinux/CurlTransport.h"
#include "support/ManualMainQueue.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace TestSupport {

using namespace std::chrono_literals;
namespace Events = RillvaneEngine::TransferEvents;

// Bytes written at offsets, safe to read while the transfer's thread writes; optionally failing one write.
class MemoryPiece final : public RillvaneEngine::PieceFile {
public:
    struct Write {
        std::int64_t offset;
        std::size_t size;
    };

    // `failingWrite` counts from 1; without it no write is made to fail.
    explicit MemoryPiece(std::optional<int> failingWrite = std::nullopt, std::string failure = "",
                         RillvaneEngine::FileFailure::Kind kind = RillvaneEngine::FileFailure::Kind::other)
        : failingWrite_(failingWrite), failure_(std::move(failure)), kind_(kind) {}

    void write(std::span<const std::byte> bytes, std::int64_t offset) override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            throw RillvaneEngine::FileError("The file is closed.");
        }
        // A failed write is not recorded, so the count stands still and later writes fail too.
        // With failingWrite 3, two writes succeed, and the third and any retry throw.
        if (failingWrite_ && static_cast<int>(writes_.size()) + 1 == *failingWrite_) {
            throw RillvaneEngine::FileError(failure_, kind_);
        }
        // Writes may come in any order: a gap before the offset is filled with zero bytes. Five
        // bytes at offset 10 of an empty piece make it 15 bytes long, and a later write at 0 fills
        // the front without shortening it.
        const auto end = static_cast<std::size_t>(offset) + bytes.size();
        if (bytes_.size() < end) {
            bytes_.resize(end, '\0');
        }
        std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
        writes_.push_back({offset, bytes.size()});
    }
    void sync() override {}
    // Refuses further writes but keeps the contents, so a test can still inspect bytes and writes
    // afterwards.
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    const System::Url& url() const override { return url_; }
    bool startedEmpty() const override { return true; }

    // Returns a copy made under the lock, so the result does not change while the transfer goes on
    // writing.
    std::string bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    // Just a name to report; nothing here opens a file at this path.
    const System::Url url_ = System::Url::file("/memory/piece.rillvane");
    mutable std::mutex mutex_;
    std::optional<int> failingWrite_;
    std::string failure_;
    RillvaneEngine::FileFailure::Kind kind_;
    std::string bytes_;
    std::vector<Write> writes_;
    bool closed_ = false;
};

// The events one transfer delivered, in order.
struct Recorded {
    std::vector<RillvaneEngine::TransferEvent> events;

    std::optional<RillvaneEngine::TransferResponse> response() const {
        for (const auto& event : events) {
            if (const auto* answer = std::get_if<Events::Response>(&event)) {
                return answer->response;
            }
        }
        return std::nullopt;
    }
    bool answered() const { return response().has_value(); }
    // Looks at the last event alone, so an event delivered after the terminal one makes this false
    // again. The same holds for finished and failed below.
    bool ended() const {
        return !events.empty() && (std::holds_alternative<Events::Finished>(events.back()) ||
                                   std::holds_alternative<Events::Failed>(events.back()));
    }
    std::optional<std::int64_t> finished() const {
        const auto* end = events.empty() ? nullptr : std::get_if<Events::Finished>(&events.back());
        return end ? std::optional(end->bytes) : std::nullopt;
    }
    std::optional<Events::Failed> failed() const {
        const auto* end = events.empty() ? nullptr : std::get_if<Events::Failed>(&events.back());
        return end ? std::optional(*end) : std::nullopt;
    }
    std::vector<std::int64_t> progress() const {
        std::vector<std::int64_t> counts;
        for (const auto& event : events) {
            if (const auto* step = std::get_if<Events::Progress>(&event)) {
                counts.push_back(step->bytes);
            }
        }
        return counts;
    }
    // Scans the whole record, unlike ended, so a test can check that a transfer ended exactly
    // once. Each comparison adds 0 or 1.
    std::size_t terminalCount() const {
        std::size_t count = 0;
        for (const auto& event : events) {
            count += std::holds_alternative<Events::Finished>(event) || std::holds_alternative<Events::Failed>(event);
        }
        return count;
    }
};

// A transport over a queue that the test drains on its own thread, which stands for the engine's thread.
class TransferHarness {
public:
    explicit TransferHarness(RillvaneLinux::CurlOptions options = {}) : transport(queue, options) {}

    struct Started {
        std::shared_ptr<Recorded> recorded;
        std::unique_ptr<RillvaneEngine::Transfer> transfer;
    };

    Started start(RillvaneEngine::TransferRequest request) {
        // Shared between the callback and the caller, so an event that is still queued has a live
        // record to go to even after the Started is gone.
        auto recorded = std::make_shared<Recorded>();
        auto transfer = transport.start(
            request, [recorded](RillvaneEngine::TransferEvent event) { recorded->events.push_back(std::move(event)); });
        return {recorded, std::move(transfer)};
    }

    bool waitForAnswer(const Started& started, std::chrono::milliseconds timeout = 10s) {
        // An end counts as well, so a transfer that fails before any response does not use up the
        // whole timeout.
        return queue.runUntil([&] { return started.recorded->answered() || started.recorded->ended(); }, timeout);
    }
    bool waitForEnd(const Started& started, std::chrono::milliseconds timeout = 20s) {
        return queue.runUntil([&] { return started.recorded->ended(); }, timeout);
    }

    // Declared before the transport, which is built on it: members are made in this order and
    // destroyed in reverse, so the queue outlives the transport.
    ManualMainQueue queue;
    RillvaneLinux::CurlTransport transport;
};

// Throws on text that does not parse, so a mistyped link stops the test where it was written.
inline System::Url link(const std::string& text) {
    auto url = System::Url::parse(text);
    if (!url) {
        throw std::invalid_argument("not a link: " + text);
    }
    return *url;
}

} // namespace TestSupport
