// The Downloads window with 10,000 downloads of which 10 are downloading: the model's update at an engine tick, the
// list's repaint after it, and the process's memory with the window open. The transport calls the engine's event
// callbacks directly, so the engine and the window are all that is measured. The window is drawn offscreen.

#include "DirectTransport.h"
#include "MarblethCore/Log.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/WindowsRecorder.h"
#include "RillvaneUI/Downloads/DownloadsList.h"
#include "RillvaneUI/Downloads/DownloadsListModel.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/Downloads/DownloadsView.h"
#include "RillvaneUI/Downloads/Workspace.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/MemoryFileStore.h"
#include "support/Engine/Recorders.h"
#include "support/ScriptedPanels.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneEngine::TransferEvent;
using RillvaneEngine::TransferRequest;
using RillvaneEngine::TransferResponse;
namespace Events = RillvaneEngine::TransferEvents;

constexpr int downloads = 10'000;
constexpr int downloading = 10;
constexpr int pieces = 4;
constexpr std::int64_t pieceSize = 4 << 20;

using Bench::DirectTransport;
using Bench::Exchange;
using Bench::NullStore;

class NullWorkspace final : public Rillvane::Workspace {
public:
    bool open(const System::Url&) override { return true; }
    void reveal(const System::Url&) override {}
    std::vector<System::Url> trash(const std::vector<System::Url>&) override { return {}; }
    void copy(const std::string&) override {}
    bool exists(const System::Url&) const override { return true; }
    bool wouldRun(const System::Url&) const override { return false; }
};

// 9,990 finished downloads and 10 resumed ones whose transfers are accepted, with the window's model following the
// engine as the application's does.
struct Scene {
    Scene() {
        MarblethCore::Log::setSink(nullptr);
        const System::Url folder = System::Url::file("/downloads", true);
        for (int n = 1; n <= downloads; ++n) {
            DownloadRecord record(n,
                                  *System::Url::parse("https://host" + std::to_string(n % 50) + ".example.com/file" +
                                                      std::to_string(n) + ".zip"),
                                  folder, std::nullopt, System::Date{});
            record.name = "file" + std::to_string(n) + ".zip";
            record.size = pieces * pieceSize;
            record.resumable = true;
            record.validators = RillvaneCore::Validators{"\"v1\"", std::nullopt};
            const bool running = n > downloads - downloading;
            for (int i = 0; i < pieces; ++i) {
                record.pieces.push_back(Piece{i * pieceSize, (i + 1) * pieceSize, running ? 0 : pieceSize});
            }
            if (running) {
                record.partial = folder.appending(*record.name + ".rillvane");
                files->put(*record.partial);
            } else {
                record.state = DownloadState::finished();
                record.file = folder.appending(*record.name);
            }
            store->records.push_back(record);
        }
        RillvaneEngine::Config config;
        config.connections = pieces;
        config.connectionsPerServer = 32;
        config.simultaneous = downloading;
        manager = std::make_unique<RillvaneEngine::DownloadManager>(
            config, transport, files, scheduler, store, std::make_shared<TestSupport::RecordingPower>(),
            std::make_shared<TestSupport::RecordingNotifier>(), [] { return 0.5; }, [] { return System::Date{}; },
            RillvaneEngine::Tunables{.startingConnections = pieces});
        manager->start();
        const std::int64_t total = pieces * pieceSize;
        for (const auto& exchange : transport->exchanges) {
            const std::int64_t from = *exchange->request.from;
            const std::int64_t to = exchange->request.to.value_or(total - 1);
            exchange->events(Events::Response{
                TransferResponse(206, exchange->request.url,
                                 {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                                        std::to_string(total)},
                                  {"ETag", "\"v1\""}})});
            if (exchange->accepted) {
                running.push_back(exchange);
            }
        }
        model = std::make_unique<Rillvane::DownloadsModel>(*manager, [] { return std::vector<RillvaneCore::Rule>{}; });
        actions = std::make_unique<Rillvane::DownloadActions>(*manager, [folder] { return folder; });
        // The model keeps rows only for a follower, as the window is.
        following = model->onRows([](const Rillvane::DownloadsModel::Published&) {});
        model->update();
    }

    // Bytes arrive on every running transfer, then the engine's tick runs without the window's model hearing it.
    void tickEngine() {
        for (const auto& exchange : running) {
            exchange->written += 65536;
            exchange->events(Events::Progress{exchange->written});
        }
        scheduler->advance(0.5);
    }

    std::shared_ptr<TestSupport::ManualScheduler> scheduler = std::make_shared<TestSupport::ManualScheduler>();
    std::shared_ptr<DirectTransport> transport = std::make_shared<DirectTransport>();
    std::shared_ptr<TestSupport::MemoryFileStore> files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
    std::shared_ptr<NullStore> store = std::make_shared<NullStore>();
    std::unique_ptr<RillvaneEngine::DownloadManager> manager;
    std::vector<std::shared_ptr<Exchange>> running;
    std::unique_ptr<Rillvane::DownloadsModel> model;
    std::unique_ptr<Rillvane::DownloadActions> actions;
    MarblethCore::Subscription following;
};

double residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr);
        }
    }
    return 0;
}

void ModelUpdateAtTick(benchmark::State& state) {
    Scene scene;
    if (scene.running.size() != static_cast<std::size_t>(downloading * pieces)) {
        state.SkipWithError("the engine did not open a transfer per piece of every running download");
        return;
    }
    std::size_t rebuilt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.tickEngine();
        state.ResumeTiming();
        scene.model->update();
        rebuilt += scene.model->rebuilt();
    }
    state.counters["rows"] = static_cast<double>(scene.model->rows().size());
    state.counters["rowsWordedPerTick"] = static_cast<double>(rebuilt) / static_cast<double>(state.iterations());
}
BENCHMARK(ModelUpdateAtTick)->Unit(benchmark::kMicrosecond);

void ListFollowAndRepaintAtTick(benchmark::State& state) {
    Scene scene;
    WindowsTesting::WindowsRecorder windows;
    NullWorkspace workspace;
    TestSupport::ScriptedPanels panels;
    Rillvane::DownloadsView view(
        Rillvane::DownloadsView::Services{*scene.model, *scene.actions, windows, workspace, panels});
    view.resize(880, 500);
    view.show();
    QCoreApplication::processEvents();
    std::size_t touched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.tickEngine();
        state.ResumeTiming();
        // The publish reaches the list, which tells its view about the changed rows; then the list draws.
        scene.model->update();
        touched += view.listModel().touched();
        view.list().viewport()->repaint();
    }
    state.counters["rowsTouchedPerTick"] = static_cast<double>(touched) / static_cast<double>(state.iterations());
    state.counters["rssKiBWindowOpen"] = residentKilobytes();
}
BENCHMARK(ListFollowAndRepaintAtTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
