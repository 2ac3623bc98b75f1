/*
 * Passes the engine's calls on to an exchange that the transfer shares with its loop. Each change
 * is made on the exchange first and a service() is then posted, so the loop finds it when it runs.
 */
#include "RillvaneLinux/CurlTransfer.h"

#include "RillvaneLinux/CurlExchange.h"
#include "RillvaneLinux/CurlLoop.h"

#include <utility>

namespace RillvaneLinux {

CurlTransfer::CurlTransfer(RillvaneEngine::TransferRequest request,
                           std::function<void(RillvaneEngine::TransferEvent)> events,
                           std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings,
                           std::unique_ptr<CurlLoopPool::Lease> place)
    : exchange_(std::make_shared<CurlExchange>(std::move(request), std::move(events), std::move(limiter), mainQueue,
                                               std::move(settings))),
      place_(std::move(place)) {
    CurlLoop& on = place_->loop();
    // The job owns a share of the exchange, so the exchange outlives a transfer dropped before the
    // loop turns. Being posted first, begin() runs before any service() posted here.
    on.post([exchange = exchange_, &on] { exchange->begin(on); });
}

CurlTransfer::~CurlTransfer() {
    // Runs while place_ is still held, so there is a loop to post to.
    cancel();
}

void CurlTransfer::accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset,
                          std::optional<std::int64_t> end) {
    exchange_->accept(std::move(file), offset, end);
    serviceOnLoop();
}

std::int64_t CurlTransfer::position() const {
    return exchange_->position();
}

void CurlTransfer::setEnd(std::int64_t end) {
    exchange_->setEnd(end);
    serviceOnLoop();
}

void CurlTransfer::cancel() {
    exchange_->cancel();
    serviceOnLoop();
}

void CurlTransfer::serviceOnLoop() {
    place_->loop().post([exchange = exchange_] { exchange->service(); });
}

} // namespace RillvaneLinux
