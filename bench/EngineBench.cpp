// The engine's hot paths with 10 downloads of 16 connections each: a progress event, a tick, and the commands over
// every download. The transport here calls the engine's event callbacks directly, so only the engine is measured.

#include "DirectTransport.h"
#include "MarblethCore/Log.h"
#include "RillvaneEngine/DownloadManager.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/MemoryFileStore.h"
#include "support/Engine/Recorders.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Counts every allocation of the process, to show that a progress event makes none.
namespace {
std::atomic<std::size_t> allocations{0};
}

// The replacements pair malloc with free; the compiler cannot see that through the inlined calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::Piece;
using RillvaneEngine::Config;
using RillvaneEngine::DownloadManager;
using RillvaneEngine::TransferEvent;
using RillvaneEngine::TransferRequest;
using RillvaneEngine::TransferResponse;
namespace Events = RillvaneEngine::TransferEvents;

constexpr std::int64_t pieceSize = 4 << 20;

using Bench::DirectTransport;
using Bench::Exchange;
using Bench::NullStore;

struct Engine {
    std::shared_ptr<TestSupport::ManualScheduler> scheduler = std::make_shared<TestSupport::ManualScheduler>();
    std::shared_ptr<DirectTransport> transport = std::make_shared<DirectTransport>();
    std::shared_ptr<TestSupport::MemoryFileStore> files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
    std::shared_ptr<NullStore> store = std::make_shared<NullStore>();
    std::unique_ptr<DownloadManager> manager;
    std::vector<std::shared_ptr<Exchange>> running;
};

System::Url link(int n) {
    return *System::Url::parse("https://host" + std::to_string(n) + ".example.com/file.bin");
}

// `downloads` interrupted downloads of `pieces` pieces each, `simultaneous` of them resumed with one accepted
// transfer per piece, after `finished` finished downloads.
std::unique_ptr<Engine> runningEngine(int downloads, int pieces, int simultaneous, int finished = 0) {
    MarblethCore::Log::setSink(nullptr);
    auto engine = std::make_unique<Engine>();
    const System::Url folder = System::Url::file("/downloads", true);
    for (int n = downloads + 1; n <= downloads + finished; ++n) {
        DownloadRecord record(n, link(n), folder, std::nullopt, System::Date{});
        record.name = "done" + std::to_string(n) + ".bin";
        record.file = folder.appending(*record.name);
        record.size = 10240;
        record.resumable = true;
        record.pieces.push_back(Piece{0, 10240, 10240});
        record.state = RillvaneCore::DownloadState::finished();
        engine->store->records.push_back(record);
    }
    for (int n = 1; n <= downloads; ++n) {
        DownloadRecord record(n, link(n), folder, std::nullopt, System::Date{});
        record.name = "file" + std::to_string(n) + ".bin";
        record.partial = folder.appending(*record.name + ".rillvane");
        record.size = pieces * pieceSize;
        record.resumable = true;
        record.validators = RillvaneCore::Validators{"\"v1\"", std::nullopt};
        for (int i = 0; i < pieces; ++i) {
            record.pieces.push_back(Piece{i * pieceSize, (i + 1) * pieceSize, 0});
        }
        engine->files->put(*record.partial);
        engine->store->records.push_back(record);
    }
    Config config;
    config.connections = pieces;
    config.connectionsPerServer = 32;
    config.simultaneous = simultaneous;
    engine->manager = std::make_unique<DownloadManager>(
        config, engine->transport, engine->files, engine->scheduler, engine->store,
        std::make_shared<TestSupport::RecordingPower>(), std::make_shared<TestSupport::RecordingNotifier>(),
        [] { return 0.5; }, [] { return System::Date{}; }, RillvaneEngine::Tunables{.startingConnections = pieces});
    engine->manager->start();

    const std::int64_t total = pieces * pieceSize;
    for (const auto& exchange : engine->transport->exchanges) {
        const std::int64_t from = *exchange->request.from;
        const std::int64_t to = exchange->request.to.value_or(total - 1);
        exchange->events(
            Events::Response{TransferResponse(206, exchange->request.url,
                                              {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                                     std::to_string(to) + "/" + std::to_string(total)},
                                               {"ETag", "\"v1\""}})});
        if (exchange->accepted) {
            engine->running.push_back(exchange);
        }
    }
    return engine;
}

void ProgressEvent(benchmark::State& state) {
    auto engine = runningEngine(10, 16, 10);
    if (engine->running.size() != 160) {
        state.SkipWithError("the engine did not open 160 transfers");
        return;
    }
    std::size_t next = 0;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        Exchange& exchange = *engine->running[next];
        exchange.written += 1;
        exchange.events(Events::Progress{exchange.written});
        next = next + 1 == engine->running.size() ? 0 : next + 1;
    }
    const std::size_t made = allocations.load() - before;
    state.SetItemsProcessed(state.iterations());
    state.counters["allocations"] = static_cast<double>(made);
    if (made != 0) {
        state.SkipWithError("a progress event allocated");
    }
}
BENCHMARK(ProgressEvent);

void Tick(benchmark::State& state) {
    auto engine = runningEngine(10, 16, 10);
    std::size_t step = 0;
    for (auto _ : state) {
        // Some bytes arrive between ticks, so that every tick has speed to measure.
        for (std::size_t i = step % 16; i < engine->running.size(); i += 16) {
            engine->running[i]->written += 65536;
        }
        ++step;
        engine->scheduler->advance(0.5); // runs exactly the one tick that is due
    }
    state.counters["transfers"] = static_cast<double>(engine->running.size());
}
BENCHMARK(Tick);

// A tick with three downloads running among a long list, most of it finished and 10,000 queued: it costs what runs,
// not the list's length.
void TickInALongList(benchmark::State& state) {
    const int listed = static_cast<int>(state.range(0));
    auto engine = runningEngine(10'000, 4, 3, listed - 10'000);
    for (auto _ : state) {
        for (const auto& exchange : engine->running) {
            exchange->written += 1024;
        }
        engine->scheduler->advance(0.5);
    }
    state.counters["listed"] = listed;
    state.counters["transfers"] = static_cast<double>(engine->running.size());
}
BENCHMARK(TickInALongList)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Pausing and resuming every download: linear in the number of downloads (one save, one pump each).
void PauseAllResumeAll(benchmark::State& state) {
    auto engine = runningEngine(static_cast<int>(state.range(0)), 1, 10);
    engine->transport->keep = false;
    for (auto _ : state) {
        engine->manager->pauseAll();
        engine->manager->resumeAll();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(PauseAllResumeAll)->RangeMultiplier(4)->Range(16, 1024)->Complexity();

} // namespace

BENCHMARK_MAIN();
