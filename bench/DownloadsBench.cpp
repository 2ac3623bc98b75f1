// The Downloads window over BENCH_LIST_COUNT downloads (10,000 unless set), nearly all finished, one in twenty queued
// and one in twenty paused, of which 10 are downloading: the model's update at an engine tick (reading every row, and
// from the tick's notice as the application does) and the list's repaint after it; the window's opening, its scrolling
// a page, to the end and home, and its filter and search, each step timed as the main thread takes it; and the
// process's memory with the window open. The transport calls the engine's event callbacks directly, so the engine and
// the window are all that is measured. The window is drawn offscreen.

#include "DirectTransport.h"
#include "MarblethCore/Log.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/WindowsRecorder.h"
#include "RillvaneUI/Downloads/DownloadsList.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/Downloads/DownloadsView.h"
#include "RillvaneUI/Downloads/Workspace.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/MemoryFileStore.h"
#include "support/Engine/Recorders.h"
#include "support/ScriptedPanels.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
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

constexpr int downloading = 10;
constexpr int pieces = 4;
constexpr std::int64_t pieceSize = 4 << 20;

using Bench::DirectTransport;
using Bench::Exchange;
using Bench::NullStore;

class NullWorkspace final : public RillvaneUI::Workspace {
public:
    bool open(const System::Url&) override { return true; }
    void reveal(const System::Url&) override {}
    std::vector<System::Url> trash(const std::vector<System::Url>&) override { return {}; }
    void copy(const std::string&) override {}
    bool exists(const System::Url&) const override { return true; }
    bool wouldRun(const System::Url&) const override { return false; }
};

// How many downloads the list holds: BENCH_LIST_COUNT, else 10,000.
int listCount() {
    const char* given = std::getenv("BENCH_LIST_COUNT");
    const int count = given ? std::atoi(given) : 0;
    return count > 0 ? count : 10'000;
}
const int downloads = listCount();

// Finished downloads, one in twenty queued (the first ten of them downloading, their transfers accepted) and one in
// twenty paused half-way, with the window's model following the engine as the application's does once its window
// was made; `following` false: as before the window's first opening, when nothing follows the rows.
struct Scene {
    explicit Scene(bool follow = true) {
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
            const bool queued = n % 20 == 0;
            const bool paused = n % 20 == 10;
            for (int i = 0; i < pieces; ++i) {
                const std::int64_t done = queued ? 0 : paused ? (i < pieces / 2 ? pieceSize : 0) : pieceSize;
                record.pieces.push_back(Piece{i * pieceSize, (i + 1) * pieceSize, done});
            }
            if (queued || paused) {
                record.partial = folder.appending(*record.name + ".rillvane");
                files->put(*record.partial);
                if (paused) {
                    record.state = DownloadState::paused();
                }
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
        model = std::make_unique<RillvaneUI::DownloadsModel>(RillvaneEngine::DownloadViews(*manager),
                                                             [] { return std::vector<RillvaneCore::Rule>{}; });
        actions = std::make_unique<RillvaneShell::DownloadActions>(*manager, [folder] { return folder; });
        if (follow) {
            // The model keeps rows only for a follower, as the window is.
            following = model->onRows([](const RillvaneUI::DownloadsModel::Published&) {});
            model->update();
        }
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
    std::unique_ptr<RillvaneUI::DownloadsModel> model;
    std::unique_ptr<RillvaneShell::DownloadActions> actions;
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
    state.counters["rows"] = scene.model->rowCount();
    state.counters["rowsWordedPerTick"] = static_cast<double>(rebuilt) / static_cast<double>(state.iterations());
}
BENCHMARK(ModelUpdateAtTick)->Unit(benchmark::kMicrosecond);

// The same update as the application makes it: from the tick's notice, which names the downloads that changed.
void ModelUpdateFromTheTicksNotice(benchmark::State& state) {
    Scene scene;
    if (scene.running.size() != static_cast<std::size_t>(downloading * pieces)) {
        state.SkipWithError("the engine did not open a transfer per piece of every running download");
        return;
    }
    RillvaneEngine::DownloadManager::Change notice;
    const MarblethCore::Subscription hearing =
        scene.manager->onChange([&notice](const RillvaneEngine::DownloadManager::Change& change) { notice = change; });
    std::size_t rebuilt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.tickEngine();
        state.ResumeTiming();
        scene.model->update(notice);
        rebuilt += scene.model->rebuilt();
    }
    state.counters["rows"] = scene.model->rowCount();
    state.counters["rowsWordedPerTick"] = static_cast<double>(rebuilt) / static_cast<double>(state.iterations());
}
BENCHMARK(ModelUpdateFromTheTicksNotice)->Unit(benchmark::kMicrosecond);

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The times of one kind of step, in milliseconds.
struct Steps {
    double longest = 0;
    double total = 0;
    int count = 0;

    void add(double milliseconds) {
        longest = std::max(longest, milliseconds);
        total += milliseconds;
        ++count;
    }
    double mean() const { return count == 0 ? 0 : total / count; }
};

// The window as the application's window opener makes it: made, prepared and shown at its default size in one turn
// of the main thread; `draw()` then lays it out and draws it, as the next turns do.
struct OpenWindow {
    explicit OpenWindow(Scene& scene)
        : view(RillvaneUI::DownloadsView::Services{*scene.model, *scene.actions, windows, workspace, panels}) {
        view.resize(880, 500);
        view.prepare(std::nullopt);
        view.show();
    }

    void draw() {
        QCoreApplication::processEvents();
        list().viewport()->repaint();
    }
    QListView& list() { return *view.findChild<QListView*>(QStringLiteral("DownloadsList")); }

    WindowsTesting::WindowsRecorder windows;
    NullWorkspace workspace;
    TestSupport::ScriptedPanels panels;
    RillvaneUI::DownloadsView view;
};

// One turn of the main thread: the step, the events it posted, then the list drawn.
template <typename Step> double timedStep(QListView& list, Step step) {
    const Clock::time_point start = Clock::now();
    step();
    QCoreApplication::processEvents();
    list.viewport()->repaint();
    return millisecondsSince(start);
}

void press(QWidget& widget, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &up);
}

void ListFollowAndRepaintAtTick(benchmark::State& state) {
    Scene scene;
    OpenWindow window(scene);
    std::size_t touched = 0;
    QAbstractItemModel* shown = window.list().model();
    const auto count = [&](const QModelIndex&, int first, int last) {
        touched += static_cast<std::size_t>(last - first + 1);
    };
    QObject::connect(shown, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& top, const QModelIndex& bottom) { count({}, top.row(), bottom.row()); });
    QObject::connect(shown, &QAbstractItemModel::rowsInserted, count);
    QObject::connect(shown, &QAbstractItemModel::rowsRemoved, count);
    for (auto _ : state) {
        state.PauseTiming();
        scene.tickEngine();
        state.ResumeTiming();
        // The publish reaches the list, which tells its view about the changed rows; then the list draws.
        scene.model->update();
        window.list().viewport()->repaint();
    }
    state.counters["rowsTouchedPerTick"] = static_cast<double>(touched) / static_cast<double>(state.iterations());
    state.counters["rssKiBWindowOpen"] = residentKilobytes();
}
BENCHMARK(ListFollowAndRepaintAtTick)->Unit(benchmark::kMicrosecond);

// The window's first opening over the whole list, as `rillvane show` makes it, and what the process holds more once
// it is open, per download.
void WindowOpen(benchmark::State& state) {
    Steps made;
    Steps drawn;
    double kibPerRow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>(false);
        const double before = residentKilobytes();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        auto window = std::make_unique<OpenWindow>(*scene);
        made.add(millisecondsSince(start));
        const Clock::time_point shown = Clock::now();
        window->draw();
        drawn.add(millisecondsSince(shown));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.PauseTiming();
        kibPerRow = std::max(kibPerRow, (residentKilobytes() - before) / downloads);
        window.reset();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["downloads"] = downloads;
    state.counters["madeMs"] = made.longest;
    state.counters["firstDrawnMs"] = drawn.longest;
    state.counters["windowKiBPerRow"] = kibPerRow;
}
BENCHMARK(WindowOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Scrolling the open window with the keys: ten pages down, to the end, home again; each a step.
void WindowScroll(benchmark::State& state) {
    Scene scene;
    OpenWindow window(scene);
    window.draw();
    QListView& list = window.list();
    list.setFocus();
    Steps pages;
    Steps ends;
    Steps homes;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int page = 0; page < 10; ++page) {
            pages.add(timedStep(list, [&] { press(list, Qt::Key_PageDown); }));
        }
        ends.add(timedStep(list, [&] { press(list, Qt::Key_End); }));
        homes.add(timedStep(list, [&] { press(list, Qt::Key_Home); }));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["downloads"] = downloads;
    state.counters["pageDownMs"] = pages.mean();
    state.counters["pageDownLongestMs"] = pages.longest;
    state.counters["endMs"] = ends.longest;
    state.counters["homeMs"] = homes.longest;
}
BENCHMARK(WindowScroll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The filter switched through its four views, then a search typed a letter at a time and cleared; each a step.
void WindowFilterAndSearch(benchmark::State& state) {
    Scene scene;
    OpenWindow window(scene);
    window.draw();
    QListView& list = window.list();
    auto& filter = *window.view.findChild<QComboBox*>(QStringLiteral("Show"));
    auto& search = *window.view.findChild<QLineEdit*>(QStringLiteral("Search"));
    Steps filters;
    Steps searches;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (const char* view : {"Active", "Finished", "Failed", "All"}) {
            filters.add(timedStep(list, [&] { filter.setCurrentText(QString::fromUtf8(view)); }));
        }
        for (const char* typed : {"f", "fi", "file", "file1", "file12", "file123", ""}) {
            searches.add(timedStep(list, [&] { search.setText(QString::fromUtf8(typed)); }));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["downloads"] = downloads;
    state.counters["filterMs"] = filters.mean();
    state.counters["filterLongestMs"] = filters.longest;
    state.counters["searchMs"] = searches.mean();
    state.counters["searchLongestMs"] = searches.longest;
}
BENCHMARK(WindowFilterAndSearch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
