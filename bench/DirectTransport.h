#pragma once

// Engine doubles shared by the benchmarks: a transport whose transfers the benchmark drives by hand, with no network
// and no copying of bytes, and a store that keeps nothing.

#include "RillvaneEngine/Ports.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Bench {

// One request: what the engine asked and did with it, and the callback its events go to.
struct Exchange {
    RillvaneEngine::TransferRequest request;
    std::function<void(RillvaneEngine::TransferEvent)> events;
    std::int64_t offset = 0;
    std::int64_t written = 0;
    bool accepted = false;
    bool cancelled = false;
};

class DirectTransfer final : public RillvaneEngine::Transfer {
public:
    explicit DirectTransfer(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
    void accept(std::shared_ptr<RillvaneEngine::PieceFile>, std::int64_t offset, std::optional<std::int64_t>) override {
        exchange_->offset = offset;
        exchange_->accepted = true;
    }
    std::int64_t position() const override { return exchange_->offset + exchange_->written; }
    void setEnd(std::int64_t) override {}
    void cancel() override { exchange_->cancelled = true; }

private:
    std::shared_ptr<Exchange> exchange_;
};

class DirectTransport final : public RillvaneEngine::HTTPTransport {
public:
    std::unique_ptr<RillvaneEngine::Transfer>
    start(const RillvaneEngine::TransferRequest& request,
          std::function<void(RillvaneEngine::TransferEvent)> events) override {
        auto exchange = std::make_shared<Exchange>(Exchange{request, std::move(events)});
        if (keep) {
            exchanges.push_back(exchange);
        }
        return std::make_unique<DirectTransfer>(std::move(exchange));
    }
    void setSpeedLimit(std::optional<std::int64_t>) override {}

    std::vector<std::shared_ptr<Exchange>> exchanges;
    bool keep = true; // off for runs that start transfers over and over
};

// Loads the records it holds and saves nothing, so that a long run does not pile up saves.
class NullStore final : public RillvaneEngine::DownloadStore {
public:
    std::vector<RillvaneCore::DownloadRecord> records;
    std::vector<RillvaneEngine::SavedRecord> loadShared() override {
        std::vector<RillvaneEngine::SavedRecord> shared;
        for (const auto& record : records) {
            shared.push_back(std::make_shared<const RillvaneCore::DownloadRecord>(record));
        }
        return shared;
    }
    void save(RillvaneEngine::ListChanges, std::vector<std::shared_ptr<RillvaneEngine::PieceFile>>,
              std::shared_ptr<RillvaneEngine::ListDurability>) override {}
    void flush() override {}
    void whenSaved(std::function<void()> done) override { done(); }
};

} // namespace Bench
