#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/FileName.h"
#include "RillvaneCore/Speed.h"
#include "RillvaneEngine/ChangeJournal.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/DownloadQueue.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/EnginePorts.h"
#include "RillvaneEngine/LimitedNetwork.h"
#include "RillvaneEngine/ListSaver.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/ServerConnections.h"
#include "RillvaneEngine/Transfer.h"
#include "RillvaneEngine/Tunables.h"
#include "System/Date.h"
#include "System/ThreadChecker.h"
#include "System/Url.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace RillvaneEngine {

// The download engine: owns the live downloads, keeps its own copy of the settings, reaches the platform only
// through its ports and reports every change to the subscribers of `onChange`. Single-threaded: every call, every port
// callback and the change callback run on one thread, the one that made it (debug builds check each public call).
// Callbacks handed to ports hold the manager (or a download's job) weakly, so a late callback after a removal or
// after the manager is gone does nothing.
//
// A coordinator over its parts: the `DownloadQueue` keeps the running, queued and name-holding downloads and fills the
// slots, every state being written through it; each download's way from beginning to finished is the work of its own
// `DownloadJob`, which reaches the engine only as its `JobContext`, the `EnginePorts` that hold the ports and answer
// for the manager what only it can do; the `ListSaver` writes the list through the store. Views and commands read the
// downloads through a `DownloadViews` over the manager. The manager keeps the commands (DownloadManagerCommands.cpp),
// the network state (DownloadManagerSlots.cpp), prioritizing (DownloadManagerPriority.cpp) and the tick
// (DownloadManagerSpeed.cpp); a type's code spread over several files keeps its name in theirs. The tick has each job
// measure itself and take its step of the connection trials (its `ConnectionTrial`), keeping the measuring turn and
// the bytes received over all downloads; the transfers per server are counted by a `ServerConnections`.
class DownloadManager : private EnginePorts::Coordination {
public:
    using Random = EnginePorts::Random;
    using Clock = EnginePorts::Clock;
    using DownloadList = std::vector<std::unique_ptr<Download>>;

    // Passes the configured speed limit to the transport; loads nothing and starts nothing. Without a random source
    // the system's random generator is used; without a clock, the system clock. `types` is the platform's type
    // registry, which names a file by its media type; without one, the built-in table does.
    DownloadManager(Config config, std::shared_ptr<HTTPTransport> transport, std::shared_ptr<FileStore> files,
                    std::shared_ptr<Scheduler> scheduler, std::shared_ptr<DownloadStore> store,
                    std::shared_ptr<PowerAssertion> power, std::shared_ptr<Notifier> notifier, Random random = {},
                    Clock clock = {}, Tunables tunables = {}, RillvaneCore::FileName::TypeRegistry types = {});
    // Releases the ports; saves nothing and cancels nothing.
    ~DownloadManager() override;
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Defers saving, pumping, the ticker update and the change callback until the outermost batch ends, then does
    // each once, so that commands over many downloads (an add of a thousand links, a pause of all) stay linear in the
    // number of downloads. Held on the engine's thread, for the span of one command.
    class Batch {
    public:
        explicit Batch(DownloadManager& manager);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        DownloadManager& manager_;
    };

    // ---- Lifecycle ----

    // Loads the saved list, restores the states and starts what fits. Called once.
    void start();
    // Halts all work and writes the list for the last time. Called once, at quit.
    void stop();
    // Takes a new configuration and carries out what changed.
    void apply(const Config& config);
    // Runs `done` on the main thread once every change made so far is in the saved list (or its saving failed);
    // a command is answered only then, so that a kill right after the answer loses nothing it reported.
    void whenSaved(std::function<void()> done) override;
    // Takes other fixed numbers while it runs; the next use of each reads the new value.
    void setTunables(const Tunables& tunables) { tunables_ = tunables; }

    // ---- What the engine's parts, its companions and its tests read ----
    //
    // The live downloads, here and in `moving`, `queue` and `download`, are for the engine's own parts and checks and
    // its tests. Windows, menus and commands read downloads only as values, through a `DownloadViews` over these.

    const Config& config() const override {
        thread_.check();
        return config_;
    }
    const Tunables& tunables() const override { return tunables_; }
    bool online() const override {
        thread_.check();
        return online_;
    }
    std::optional<LimitedNetwork> limitedNetwork() const {
        thread_.check();
        return limitedNetwork_;
    }
    // Every download, in the order added (after `start()`, the loaded ones in saved order).
    auto downloads() const {
        thread_.check();
        return std::views::transform(
            downloads_, [](const std::unique_ptr<Download>& download) -> const Download& { return *download; });
    }
    // The downloads starting or downloading, in the order added.
    std::vector<const Download*> moving() const;
    // The queued downloads in queue order: prioritized first, then by queue key, then by id.
    std::vector<const Download*> queue() const;
    // The first download with that id.
    const Download* download(std::int64_t id) const;
    // A listed download as views read it: its values, its place in the queue and whether a check of its file is
    // still to come.
    DownloadView view(const Download& download) const;

    // What one change notice tells since the previous one: the downloads that came and went, those that may have
    // changed, and whether the queue's order moved. A reader that followed every notice from an empty list has the
    // engine's list by removing the removed, inserting the added at their positions (ascending), and reading again
    // what `changed` names.
    struct Change {
        // A download appended to the list; `position` is its index in the list as the notice leaves it.
        struct Added {
            std::int64_t id = 0;
            std::size_t position = 0;
            friend bool operator==(const Added&, const Added&) = default;
        };
        // In ascending positions, which are always after every download the reader had before.
        std::vector<Added> added{};
        // Sorted, each once: downloads the reader had that left the list.
        std::vector<std::int64_t> removed{};
        // Sorted, each once, none added or removed: the downloads whose record changed, those running, and those
        // that stopped running.
        std::vector<std::int64_t> changed{};
        // The queue's order changed: any queued download may be at another place in line.
        bool queueMoved = false;

        // Takes in a later notice, as if the two were one: one added then removed is in neither list, one added
        // then changed only added, one changed then removed only removed; positions are those after the later one.
        void absorb(const Change& later);
        friend bool operator==(const Change&, const Change&) = default;
    };

    // `changed` is called after every change the application shows, and at the end of every 0.5-second tick while
    // a download is starting or downloading, with what changed since the call before. Subscribers are called in the
    // order they subscribed (the tray icon, then the Downloads window's model), each until its handle goes.
    [[nodiscard]] MarblethCore::Subscription onChange(std::function<void(const Change&)> changed);
    // The same for a subscriber that reads everything again at each call.
    [[nodiscard]] MarblethCore::Subscription onChange(std::function<void()> changed);

    // ---- Commands ----

    // Appends a new queued download, which may already be starting when this returns.
    const Download& add(const System::Url& url, const System::Url& folder,
                        std::optional<System::Url> referrer = std::nullopt,
                        std::optional<RillvaneCore::Checksum> checksum = std::nullopt, bool autoFolder = false);
    void pause(std::int64_t id);
    void resume(std::int64_t id);
    void pauseAll();
    void resumeAll();
    // Drops the download, deleting its partial file unless it finished.
    void remove(std::int64_t id);
    // A fresh link; the download goes on from its saved bytes.
    void updateLink(std::int64_t id, const System::Url& url);

    // ---- Network state ----

    void setOnline(bool online);
    void setLimitedNetwork(std::optional<LimitedNetwork> kind);

    // ---- Checksums ----

    // Sets, replaces or clears the expected checksum. A whole file is judged at once as at its end: a finished file
    // that doesn't match fails with the sentence a mismatch at the end gives, and one that failed its checksum is
    // finished again when it matches or the checksum is taken away. True when the file is being checked now.
    bool setChecksum(std::int64_t id, std::optional<RillvaneCore::Checksum> checksum);

    // ---- Priority ----

    // Makes the download the one prioritized download (true) or ends its priority (false).
    void prioritize(std::int64_t id, bool on);
    // Puts a queued or paused download first in the ordinary queue.
    void downloadNext(std::int64_t id);

    // ---- Its own bookkeeping, for consistency checks and debugging ----

    // What the manager keeps beside the downloads, as it stands.
    struct Bookkeeping {
        bool ticking = false;   // the 0.5-second tick is armed
        bool keptAwake = false; // the computer is kept awake
        std::int64_t nextID = 0;
        std::int64_t nextToken = 0;            // above every transfer token handed out
        std::int64_t ticks = 0;                // the ticks run since it was made
        std::int64_t received = 0;             // the bytes the ticks counted as received, over all downloads
        std::optional<std::int64_t> measuring; // the download holding the measuring turn of the connection trials
        std::set<std::int64_t> downloading;    // the downloads downloading at the last tick
        ServerConnections::Counts servers;     // the running transfers per server
    };
    Bookkeeping bookkeeping() const;
    // What is wrong with the lists it keeps of the downloads (those of the saver and of the queue, the running ones
    // and the change journal) compared with the downloads as they stand: empty when they agree.
    std::vector<std::string> faults() const;

private:
    // What callbacks handed to ports hold, weakly: it dies with the manager.
    struct Lifetime {
        DownloadManager* manager;
    };

    // ---- Core (DownloadManager.cpp) ----

    // The one state change of a listed download: the queue's lists, the speed meter and priority, then a save, the
    // ticker and the change callback (each once at the end of a batch). What the saved list must not learn yet is
    // kept from it by `save()`: before `start()` has read the list (its states set right as it reads) it saves
    // nothing.
    void transition(Download& download, RillvaneCore::DownloadState state) override;
    // Saves what changed since the last save through the store at the end of this turn of the engine's thread, so that
    // the changes of one turn (an add of many links, a pause of all) make one save. Does nothing before `start()` has
    // read the saved list, which a save of the still empty list would replace.
    void save() override;
    // Arms the ticker while something starts or downloads, else cancels it; then the keep-awake rule.
    void updateTicker();
    void updateAwake();
    // Calls the change subscribers (once at the end of a batch).
    void notifyChange() override;
    // Sets the states of a list just loaded right for a new run: what ran goes back to the queue (or waits while
    // offline). Gives the downloads whose file was moved into place before the last run ended.
    std::vector<Download*> restoreStates();
    Download* find(std::int64_t id);
    // Rebuilds the id index and the positions after the list changed shape; the next save looks at every download.
    void reindex();

    // ---- Slots and network (DownloadManagerSlots.cpp) ----

    // Starts what fits; parks queued downloads on a limited network. Re-entrant calls (a download that fails while
    // being begun) run once more after the current walk.
    void pump() override;
    void runPump();
    // A connection to `server` was freed, or worked: the refill at the end of this turn lets the downloads waiting
    // there go on.
    void connectionFreed(const ServerConnections::Server& server) override;
    void connectionSucceeded(const ServerConnections::Server& server) override;
    // Asks for the refill at the end of this turn.
    void refillAtTurnEnd();
    // At the end of the turn a connection was freed or worked in: the downloads waiting out a back-off at the servers
    // where one worked try again (those whose pending retry waits out a back-off set before a connection worked
    // there), then the downloads of the servers that freed one, as `fillHeldBack` does.
    void refill();
    // Lets the downloads of `servers` (all of them when absent) that are starting with their probe held back, or
    // downloading, open what the per-server limit lets them, in one batch: those with no transfer first, each group
    // in queue order (prioritized first, then list order). With `notify`, a change of a download's connections is
    // told.
    void fillHeldBack(const std::optional<std::set<ServerConnections::Server>>& servers, bool notify);
    void holdForLimitedNetwork();
    // Queues again the downloads waiting for `reason` and starts what fits, in one batch.
    void requeue(RillvaneCore::DownloadState::Wait reason);

    // ---- Speed and adaptive connections (DownloadManagerSpeed.cpp) ----

    void tick();
    void remeasure(bool regrow);

    // ---- Fields ----

    Config config_;
    Tunables tunables_;
    // Where the downloads note their changes for the saver, the name index and the change notices; before the list,
    // which its downloads leave as they go.
    ChangeJournal journal_;
    DownloadList downloads_;
    std::unordered_map<std::int64_t, Download*> byID_; // the first download with each id
    bool online_ = true;
    std::optional<LimitedNetwork> limitedNetwork_;

    std::shared_ptr<DownloadStore> store_;
    std::shared_ptr<PowerAssertion> power_;
    DownloadQueue queue_{journal_}; // the running, queued and name-holding downloads, which every state change keeps
    ListSaver saver_;               // writes the list, syncing the open files first
    EnginePorts ports_;             // what the jobs reach the engine through, and the ports the manager uses too

    std::int64_t nextID_ = 1;
    std::unique_ptr<Cancellable> ticker_;
    std::int64_t ticks_ = 0;
    bool awake_ = false;
    std::int64_t received_ = 0;
    std::optional<std::int64_t> measuring_;
    std::set<std::int64_t> downloading_;

    std::set<ServerConnections::Server> freed_;                   // servers that freed a connection this turn
    std::map<ServerConnections::Server, std::uint64_t> answered_; // servers a connection worked at this turn, when
    std::unique_ptr<Cancellable> refillTurn_;                     // the refill at the end of this turn

    int batchDepth_ = 0;
    std::vector<std::int64_t> batchAdded_; // the downloads added in this batch, for the notifier
    bool batchSave_ = false;
    std::vector<std::function<void()>> batchSaved_; // whenSaved work asked for inside a batch, after its save
    bool batchPump_ = false;
    bool batchTicker_ = false;
    bool batchChange_ = false;

    MarblethCore::Subscribers<Change> changed_;
    ChangeJournal::Reader noticed_ = journal_.join(); // the downloads new or changed since the last notice
    std::vector<std::int64_t> noticedRunning_;        // those running at the last notice
    std::uint64_t noticedOrder_ = 0;                  // the queue's order revision at the last notice
    Change shaped_;                                   // the downloads added and removed since the last notice
    std::shared_ptr<Lifetime> lifetime_;
    System::ThreadChecker thread_; // the thread every call comes on, checked in debug builds
};

} // namespace RillvaneEngine
