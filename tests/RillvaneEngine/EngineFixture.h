#pragma once

// A download manager over the test doubles, with helpers that drive the manual clock in small steps and check the
// engine's invariants after each of them.

#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/DownloadViews.h"
#include "support/Engine/EngineLogCapture.h"
#include "support/Engine/Invariants.h"
#include "support/Engine/LiveState.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/MemoryFileStore.h"
#include "support/Engine/Printers.h"
#include "support/Engine/Recorders.h"
#include "support/Engine/ScriptedTransport.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace EngineTesting {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneEngine::Config;
using RillvaneEngine::Download;
using RillvaneEngine::DownloadManager;
using RillvaneEngine::DownloadViews;
using RillvaneEngine::Tunables;
using TestSupport::Answer;
using TestSupport::Resource;
using TestSupport::ScriptedTransfer;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

inline System::Url url(std::string_view text) {
    return *System::Url::parse(text);
}

// A link on its own host, so that tests with several downloads stay clear of the per-server limit unless they ask.
inline System::Url link(int n, std::string_view host = "") {
    const std::string server = host.empty() ? "files" + std::to_string(n) + ".example.com" : std::string(host);
    return url("https://" + server + "/file" + std::to_string(n) + ".bin");
}

// A resource that honours ranges and carries a strong validator.
inline Resource resource(std::int64_t size, std::uint64_t seed = 7) {
    Resource served;
    served.size = size;
    served.seed = seed;
    served.etag = "\"v" + std::to_string(seed) + "\"";
    return served;
}

inline constexpr std::int64_t MiB = 1 << 20;

class EngineTest : public testing::Test {
protected:
    std::shared_ptr<TestSupport::ManualScheduler> scheduler = std::make_shared<TestSupport::ManualScheduler>();
    std::shared_ptr<TestSupport::ScriptedTransport> transport =
        std::make_shared<TestSupport::ScriptedTransport>(scheduler);
    std::shared_ptr<TestSupport::MemoryFileStore> files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
    std::shared_ptr<TestSupport::RecordingDownloadStore> store =
        std::make_shared<TestSupport::RecordingDownloadStore>();
    std::shared_ptr<TestSupport::RecordingPower> power = std::make_shared<TestSupport::RecordingPower>();
    std::shared_ptr<TestSupport::RecordingNotifier> notifier = std::make_shared<TestSupport::RecordingNotifier>();
    TestSupport::EngineLogCapture log;
    double randomValue = 0.5;
    System::Date today = System::Date(std::chrono::milliseconds(1'800'000'000'000));
    const System::Url folder = System::Url::file("/downloads", true);
    Tunables tunables;                          // what the next manager is made with
    RillvaneCore::FileName::TypeRegistry types; // likewise: the type registry, none by default
    std::unique_ptr<DownloadManager> manager;
    int changes = 0;
    MarblethCore::Subscription changing;

    DownloadManager& makeManager(Config config = {}) {
        seen_.clear(); // revisions count within one manager's downloads
        manager = std::make_unique<DownloadManager>(
            config, transport, files, scheduler, store, power, notifier, [this] { return randomValue; },
            [this] { return today; }, tunables, types);
        changing = manager->onChange([this] { ++changes; });
        transport->onStart = [this](const RillvaneEngine::TransferRequest& request) { checkStart(request); };
        return *manager;
    }

    // Every transfer, the probe included, starts only while its server has a connection to spare.
    void checkStart(const RillvaneEngine::TransferRequest& request) {
        if (faulted_ || !manager) {
            return;
        }
        if (const auto faults = TestSupport::startFaults(*manager, request); !faults.empty()) {
            faulted_ = true;
            ADD_FAILURE() << "at " << scheduler->now() << " s: " << faults.front();
        }
    }

    DownloadManager& startManager(Config config = {}) {
        makeManager(config);
        manager->start();
        check();
        return *manager;
    }

    // Loads the records and starts offline, so that nothing runs: what would be queued waits offline.
    void startOffline(std::vector<DownloadRecord> records) {
        store->stored = std::move(records);
        makeManager();
        manager->setOnline(false);
        manager->start();
        check();
    }

    // Ends the turn of the engine's thread as the event loop would once a call returns: the one save that the turn's
    // changes asked for reaches the store.
    void endTurn() { scheduler->endTurn(); }
    // Changes a fixed number of the running manager; the next use reads the new value.
    void retune(const std::function<void(Tunables&)>& change) {
        Tunables changed = manager->tunables();
        change(changed);
        manager->setTunables(changed);
    }

    // The downloads as views and commands read them.
    DownloadViews views() const { return DownloadViews(*manager); }

    // The ids of the queue, in queue order.
    std::vector<std::int64_t> queueIDs() const {
        std::vector<std::int64_t> ids;
        for (const Download* queued : manager->queue()) {
            ids.push_back(queued->id());
        }
        return ids;
    }

    // The invariants between two steps, reported once per test so that one fault does not flood the output. A step
    // ends its turn first, as the event loop would, so that its save has reached the store.
    void check() {
        if (manager) {
            endTurn();
        }
        if (faulted_ || !manager) {
            return;
        }
        auto result = TestSupport::invariantsHold(*manager);
        if (!result) {
            faulted_ = true;
            ADD_FAILURE() << "at " << scheduler->now() << " s:" << result.message();
            return;
        }
        checkRevisions();
    }

    // Views skip a download whose revision they have seen: every change of a record must come with a new one.
    void checkRevisions() {
        std::map<std::int64_t, std::pair<std::uint64_t, DownloadRecord>> seen;
        for (const Download& download : manager->downloads()) {
            auto before = seen_.find(download.id());
            if (before != seen_.end() && before->second.first == download.revision() &&
                !(before->second.second == download.record())) {
                faulted_ = true;
                ADD_FAILURE()
                    << "at " << scheduler->now() << " s: " << download.label()
                    << "'s record changed without a new revision: "
                    << System::Json::dump(before->second.second.toJson(System::Json::DateCoding::iso8601Milliseconds()))
                    << " then "
                    << System::Json::dump(download.record().toJson(System::Json::DateCoding::iso8601Milliseconds()));
                return;
            }
            seen.emplace(download.id(), std::pair{download.revision(), download.record()});
        }
        seen_ = std::move(seen);
    }

    // Moves the clock forward in small steps, checking the invariants after each.
    void run(double seconds, double step = 0.05) {
        for (double passed = 0; passed < seconds - 1e-9; passed += step) {
            scheduler->advance(std::min(step, seconds - passed));
            check();
        }
    }

    // Runs until nothing is pending any more or `limit` seconds have passed.
    void runUntilIdle(double limit = 600, double step = 0.05) {
        for (double passed = 0; passed < limit && scheduler->pendingCount() > 0; passed += step) {
            scheduler->advance(step);
            check();
        }
    }

    // Runs until the download reaches the state (or `limit` seconds pass); true when it did.
    bool runUntil(std::int64_t id, Case which, double limit = 600, double step = 0.05) {
        for (double passed = 0; passed < limit; passed += step) {
            if (const Download* found = manager->download(id); found && found->record().state.which() == which) {
                return true;
            }
            scheduler->advance(step);
            check();
        }
        const Download* found = manager->download(id);
        return found && found->record().state.which() == which;
    }

    const Download& get(std::int64_t id) {
        const Download* found = manager->download(id);
        EXPECT_NE(found, nullptr) << "no download " << id;
        return *found;
    }
    const DownloadRecord& record(std::int64_t id) { return get(id).record(); }
    // The download's live fields, which only the manager changes.
    TestSupport::LiveState live(std::int64_t id) { return TestSupport::liveState(get(id)); }

    // A saved record of the link `link(id)` in the given state, as `start()` would load it.
    DownloadRecord saved(std::int64_t id, DownloadState in = DownloadState::queued()) const {
        DownloadRecord made(id, link(static_cast<int>(id)), folder, std::nullopt, today);
        made.state = std::move(in);
        return made;
    }

    // A saved record that was interrupted with the given pieces: named, sized, with validators and a partial file
    // holding the body's bytes of what the pieces count as done. The resource is served at its link.
    DownloadRecord interrupted(std::int64_t id, const Resource& served, std::vector<RillvaneCore::Piece> pieces,
                               DownloadState in = DownloadState::queued()) {
        DownloadRecord made = saved(id, std::move(in));
        made.name = "file" + std::to_string(id) + ".bin";
        made.partial = folder.appending(*made.name + ".rillvane");
        made.size = served.size;
        made.resumable = true;
        made.validators = RillvaneCore::Validators{served.etag, served.lastModified};
        made.pieces = RillvaneCore::PieceList(pieces);
        std::vector<std::byte> bytes(static_cast<std::size_t>(served.size));
        const auto body = served.bytes();
        for (const auto& piece : pieces) {
            std::copy_n(body.begin() + piece.start, piece.done, bytes.begin() + piece.start);
        }
        files->put(*made.partial, std::move(bytes));
        transport->server().serve(made.url, served);
        return made;
    }
    Case state(std::int64_t id) { return record(id).state.which(); }

    // Serves the resource at the link and adds a download of it.
    std::int64_t addServed(const System::Url& at, const Resource& served, bool autoFolder = false) {
        transport->server().serve(at, served);
        const std::int64_t id = manager->add(at, folder, std::nullopt, std::nullopt, autoFolder).id();
        check();
        return id;
    }

    // The finished file's bytes equal the resource's body.
    testing::AssertionResult finishedWithBody(std::int64_t id, const Resource& served) {
        const DownloadRecord& done = record(id);
        if (done.state.which() != Case::finished) {
            return testing::AssertionFailure()
                   << "download " << id << " is " << DownloadState::name(done.state.which());
        }
        if (!done.file) {
            return testing::AssertionFailure() << "download " << id << " has no file";
        }
        auto bytes = files->contents(*done.file);
        if (!bytes) {
            return testing::AssertionFailure() << "no file at " << done.file->absoluteString();
        }
        if (*bytes != served.bytes()) {
            return testing::AssertionFailure()
                   << "the file's " << bytes->size() << " bytes differ from the body's " << served.size;
        }
        return testing::AssertionSuccess();
    }

    // The requests that are probes: from byte 0 with no end.
    std::size_t probes() const {
        const auto all = transport->requests();
        return static_cast<std::size_t>(
            std::ranges::count_if(all, [](const auto& request) { return request.label.ends_with(", probe"); }));
    }

    bool logged(const std::string& category, const std::string& message) const {
        return log.contains(category, message);
    }

private:
    bool faulted_ = false;
    std::map<std::int64_t, std::pair<std::uint64_t, DownloadRecord>>
        seen_; // each download's revision and record at the last check
};

} // namespace EngineTesting
