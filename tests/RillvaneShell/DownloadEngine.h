#pragma once

// A real download engine over the test doubles of its ports, with the download actions, the download commands and a
// command center over them. The manual clock never moves unless a test moves it, so downloads stay in the states they
// were given.

#include "ReplyPrinter.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/DownloadViews.h"
#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/DownloadCommands.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/MemoryFileStore.h"
#include "support/Engine/Recorders.h"
#include "support/Engine/ScriptedTransport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DownloadTesting {

using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Reply = RillvaneShell::CommandCenter::Reply;
using Case = DownloadState::Case;
using Wait = DownloadState::Wait;

inline System::Url url(std::string_view text) {
    return *System::Url::parse(text);
}

inline System::Url link(std::int64_t id) {
    return url("https://files.example.com/file" + std::to_string(id) + ".bin");
}

inline const std::string sha256Hex = std::string(32, 'a') + std::string(32, 'b');

struct Engine {
    std::shared_ptr<TestSupport::ManualScheduler> scheduler = std::make_shared<TestSupport::ManualScheduler>();
    std::shared_ptr<TestSupport::ScriptedTransport> transport =
        std::make_shared<TestSupport::ScriptedTransport>(scheduler);
    std::shared_ptr<TestSupport::MemoryFileStore> files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
    std::shared_ptr<TestSupport::RecordingDownloadStore> store =
        std::make_shared<TestSupport::RecordingDownloadStore>();
    System::Date today = System::Date(std::chrono::milliseconds(1'800'000'000'000));
    System::Url downloadFolder = System::Url::file("/settings/Downloads", true);
    std::unique_ptr<RillvaneEngine::DownloadManager> manager;
    std::optional<RillvaneShell::DownloadActions> actions;
    std::optional<RillvaneShell::DownloadCommands> commands;
    std::optional<RillvaneShell::CommandCenter> center;

    // Starts the engine on the saved records; one download at a time, so that queued ones keep their places.
    explicit Engine(std::vector<DownloadRecord> saved = {}) {
        store->stored = std::move(saved);
        RillvaneEngine::Config config;
        config.simultaneous = 1;
        manager = std::make_unique<RillvaneEngine::DownloadManager>(
            config, transport, files, scheduler, store, std::make_shared<TestSupport::RecordingPower>(),
            std::make_shared<TestSupport::RecordingNotifier>(), [] { return 0.5; }, [this] { return today; });
        manager->start();
        endTurn();
        actions.emplace(*manager, [this] { return downloadFolder; });
        commands.emplace(*actions);
        center.emplace(commands->handlers());
    }

    Reply run(RillvaneShell::CommandCenter::Arguments arguments) {
        std::optional<Reply> reply;
        center->run(std::move(arguments), [&](Reply given) { reply = std::move(given); });
        endTurn();
        return reply.value_or(Reply::refused("no reply"));
    }

    // What the event loop does once a command returns: the save that the command's changes asked for goes out.
    void endTurn() { scheduler->endTurn(); }

    const DownloadRecord* record(std::int64_t id) const {
        const auto* download = manager->download(id);
        return download ? &download->record() : nullptr;
    }
    std::optional<Case> state(std::int64_t id) const {
        const auto* found = record(id);
        return found ? std::optional<Case>(found->state.which()) : std::nullopt;
    }
    // The downloads as views and commands read them.
    RillvaneEngine::DownloadViews views() const { return RillvaneEngine::DownloadViews(*manager); }
    std::size_t count() const { return static_cast<std::size_t>(std::ranges::distance(manager->downloads())); }
    std::vector<std::int64_t> queue() const {
        std::vector<std::int64_t> ids;
        for (const auto* queued : manager->queue()) {
            ids.push_back(queued->id());
        }
        return ids;
    }
};

inline DownloadRecord saved(std::int64_t id, DownloadState state) {
    DownloadRecord made(id, link(id), System::Url::file("/saved", true), std::nullopt,
                        System::Date(std::chrono::milliseconds(1'700'000'000'000)));
    made.state = std::move(state);
    return made;
}

// 1 finished with a checked checksum, 2 failed, 3 paused part-way, 4 waiting for a fresh link, 5 starting (the one
// download at a time), 6 and 7 queued in that order.
inline std::vector<DownloadRecord> mixedList() {
    DownloadRecord finished = saved(1, DownloadState::finished());
    finished.name = "file1.bin";
    finished.size = 2000;
    finished.pieces = RillvaneCore::PieceList{{0, 2000, 2000}};
    finished.file = System::Url::file("/saved/file1.bin");
    finished.completed = System::Date(std::chrono::milliseconds(1'700'000'100'000));
    finished.checksum = Checksum(Checksum::Algorithm::sha256, sha256Hex);
    finished.checksumResult = ChecksumResult::matches();
    DownloadRecord paused = saved(3, DownloadState::paused());
    paused.name = "part.iso";
    paused.size = 1000;
    paused.resumable = true;
    paused.pieces = RillvaneCore::PieceList{{0, 500, 400}, {500, 1000, 0}};
    DownloadRecord web = saved(6, DownloadState::queued());
    web.opensWebPage = true;
    return {finished,
            saved(2, DownloadState::failed("The server said the file isn't there.")),
            paused,
            saved(4, DownloadState::waiting(Wait::linkExpired)),
            saved(5, DownloadState::queued()),
            web,
            saved(7, DownloadState::queued())};
}

} // namespace DownloadTesting
