#pragma once

#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/Transfer.h"
#include "System/MainQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace System {
class SerialQueue;
}

namespace Rillvane {

class SpeedLimiter;

// What every request of a transport shares, fixed when the transfer starts.
struct CurlSettings {
    std::string userAgent;
    // The longest wait for more data (connecting, waiting for the answer, between body bytes) before the transfer
    // fails with "The server stopped answering."; time spent held for the engine or paused by the limit is not counted.
    std::chrono::milliseconds idleTimeout{30000};
    // Certificates to trust in place of the system's (a PEM file, a hashed folder); absent: the system's.
    std::optional<std::string> certificateFile;
    std::optional<std::string> certificateFolder;
};

// One HTTP GET over libcurl with a fresh easy handle of its own (never a reused connection), run on a thread of its
// own. It posts the answer's head, holds the body until the engine accepts it, writes what was accepted into the
// piece file at its offsets up to a movable end, takes its bytes from the shared speed limit and reports on the main
// queue: the response, coalesced progress, then at most one finished or failed event, and nothing after cancel().
// An accept() counts once, after the response event; any other is ignored. Each step of a transfer's life is logged
// at the debug level of the transfers category, and a failure that libcurl reports with its own words about it.
// Letting a transfer go never waits for its thread, which may be ending a name lookup: the thread is joined on the
// reaper, a queue the transport shares among its transfers, whose end joins what is left.
class CurlTransfer final : public RillvaneEngine::Transfer {
public:
    // Starts the request at once; `events` is only ever called on `mainQueue`.
    CurlTransfer(RillvaneEngine::TransferRequest request, std::function<void(RillvaneEngine::TransferEvent)> events,
                 std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings,
                 std::shared_ptr<System::SerialQueue> reaper);
    // Cancels and hands the transfer's thread to the reaper; returns at once.
    ~CurlTransfer() override;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    void accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset,
                std::optional<std::int64_t> end) override;
    std::int64_t position() const override;
    void setEnd(std::int64_t end) override;
    void cancel() override;

    // How many redirects one request follows before it fails.
    static constexpr int maxRedirects = 20;
    // The least time between two progress events of one transfer, in seconds.
    static constexpr double progressInterval = 0.25;
    // The most body bytes a transfer gathers before it writes them (and the longest it keeps them is
    // `progressInterval`); with libcurl's receive buffer of 64 KiB, a transfer holds at most 320 KiB of body.
    static constexpr std::size_t gatherSize = 256 * 1024;

private:
    class Core;

    std::shared_ptr<Core> core_;
    std::shared_ptr<System::SerialQueue> reaper_;
    std::thread thread_;
};

} // namespace Rillvane
