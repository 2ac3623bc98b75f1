#pragma once

#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/Transfer.h"
#include "RillvaneLinux/CurlLoopPool.h"
#include "RillvaneLinux/CurlSettings.h"
#include "System/MainQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace RillvaneLinux {

class CurlExchange;
class CurlLoop;
class SpeedLimiter;

// One HTTP GET over libcurl, run on one of the transport's loops with an easy handle per request of its redirect chain;
// the loop's connections are reused, but never one busy with another request. It posts the answer's head, holds the
// body until the engine accepts it, writes what was accepted into the piece file at its offsets up to a movable end,
// takes its bytes from the shared speed limit and reports on the main queue: the response, coalesced progress, then
// at most one finished or failed event, and nothing after cancel(). An accept() counts once, after the response
// event; any other is ignored. Each step of a transfer's life is logged at the debug level of the transfers
// category, and a failure that libcurl reports with its own words about it. Letting a transfer go never waits: the
// loop takes its request out when it next turns.
class CurlTransfer final : public RillvaneEngine::Transfer {
public:
    // Starts the request at once; `events` is only ever called on `mainQueue`.
    CurlTransfer(RillvaneEngine::TransferRequest request, std::function<void(RillvaneEngine::TransferEvent)> events,
                 std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings,
                 std::unique_ptr<CurlLoopPool::Lease> place);
    // Cancels and leaves the request's end to the loop; returns at once.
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
    // Has the loop act on what the engine changed.
    void serviceOnLoop();

    std::shared_ptr<CurlExchange> exchange_;
    // Keeps the loop, and so its thread, running while the transfer lives.
    std::unique_ptr<CurlLoopPool::Lease> place_;
};

} // namespace RillvaneLinux
