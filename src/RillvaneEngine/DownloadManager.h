#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/FileName.h"
#include "RillvaneCore/Speed.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadQueue.h"
#include "RillvaneEngine/DownloadView.h"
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
// Callbacks handed to ports hold the manager weakly and name downloads by id, so a late callback after a removal or
// after the manager is gone does nothing.
//
// The implementation is split by concern: DownloadManager.cpp (core, ticker, bookkeeping), Commands.cpp
// (queue and commands), Slots.cpp (pump, network state), Probing.cpp (begin, probe answers, names), Pieces.cpp
// (piece transfers), Failures.cpp (failures, refusals, retries), Finishing.cpp (verification, the move),
// Adaptive.cpp (tick, speed, connection trials) and Priority.cpp (prioritizing, download next). What each download's
// connection trials decide is worked out by its `ConnectionTrial` from the samples the tick gathers; the transfers per
// server are counted by a `ServerConnections`; the list is written through the store by a `ListSaver`; the running,
// queued and name-holding downloads are kept by a `DownloadQueue`, through which every state is written.
class DownloadManager {
public:
    // A number in [0, 1), for retry jitter.
    using Random = std::function<double()>;
    // The current date, for the records' dates and HTTP-date Retry-After values.
    using Clock = std::function<System::Date()>;
    using DownloadList = std::vector<std::unique_ptr<Download>>;

    // The extension a download's partial file has after its final name while it is being written.
    static constexpr std::string_view partialExtension = "rillvane";

    // Passes the configured speed limit to the transport; loads nothing and starts nothing. Without a random source
    // the system's random generator is used; without a clock, the system clock. `types` is the platform's type
    // registry, which names a file by its media type; without one, the built-in table does.
    DownloadManager(Config config, std::shared_ptr<HTTPTransport> transport, std::shared_ptr<FileStore> files,
                    std::shared_ptr<Scheduler> scheduler, std::shared_ptr<DownloadStore> store,
                    std::shared_ptr<PowerAssertion> power, std::shared_ptr<Notifier> notifier, Random random = {},
                    Clock clock = {}, Tunables tunables = {}, RillvaneCore::FileName::TypeRegistry types = {});
    // Releases the ports; saves nothing and cancels nothing.
    ~DownloadManager();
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
    void whenSaved(std::function<void()> done);

    // ---- What the application reads ----

    const Config& config() const {
        thread_.check();
        return config_;
    }
    const Tunables& tunables() const { return tunables_; }
    // Every download, in the order added (after `start()`, the loaded ones in saved order).
    auto downloads() const {
        thread_.check();
        return std::views::transform(
            downloads_, [](const std::unique_ptr<Download>& download) -> const Download& { return *download; });
    }
    bool online() const {
        thread_.check();
        return online_;
    }
    std::optional<LimitedNetwork> limitedNetwork() const {
        thread_.check();
        return limitedNetwork_;
    }

    // The downloads starting or downloading, in the order added.
    std::vector<const Download*> moving() const;

    // Every download as views and commands read it, in the order added, each with its place in the queue.
    std::vector<DownloadView> views() const;
    // The same views one at a time, so that a long list is not held as views all at once.
    void forEachView(const std::function<void(const DownloadView&)>& visit) const;
    // The view of the first download with that id; absent when there is none.
    std::optional<DownloadView> view(std::int64_t id) const;

    // `changed` is called after every change the application shows, and at the end of every 0.5-second tick while
    // a download is starting or downloading; it carries no information. Subscribers are called in the order they
    // subscribed (the menu-bar item, then the Downloads window's model), each until its handle goes.
    [[nodiscard]] MarblethCore::Subscription onChange(std::function<void()> changed);

    // ---- Queue and commands ----

    // The queued downloads in queue order: prioritized first, then by queue key, then by id.
    std::vector<const Download*> queue() const;
    // The first download with that id.
    const Download* download(std::int64_t id) const;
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

    // Sets, replaces or clears the expected checksum; a finished file is checked at once.
    void setChecksum(std::int64_t id, std::optional<RillvaneCore::Checksum> checksum);

    // ---- Priority ----

    // Makes the download the one prioritized download (true) or ends its priority (false).
    void prioritize(std::int64_t id, bool on);
    // Puts a queued or paused download first in the ordinary queue.
    void downloadNext(std::int64_t id);

private:
    friend struct ManagerInternals; // for tests and the invariant checks

    using Transfers = Download::Transfers;

    // What callbacks handed to ports hold, weakly: it dies with the manager.
    struct Lifetime {
        DownloadManager* manager;
    };

    // ---- Core (DownloadManager.cpp) ----

    // The one state change: state, speed meter, priority, save, ticker, change callback.
    void set(Download& download, RillvaneCore::DownloadState state);
    // Writes every record through the store at the end of this turn of the engine's thread, so that the changes of
    // one turn (an add of many links, a pause of all) make one save. Does nothing before `start()` has read the
    // saved list, which a save of the still empty list would replace.
    void save();
    // Arms the ticker while something starts or downloads, else cancels it; then the keep-awake rule.
    void updateTicker();
    void updateAwake();
    // Calls the change subscribers (once at the end of a batch).
    void notifyChange();
    void endBatch();

    // The queued downloads in queue order.
    std::vector<Download*> queuedInOrder() const;
    // Every download's id in list order, for walks whose steps may change the list.
    std::vector<std::int64_t> ids() const;
    Download* find(std::int64_t id);
    const Download* find(std::int64_t id) const;
    // Rebuilds the id index and the positions after the list changed shape; the next save looks at every download.
    void reindex();
    // Takes a download made for the end of the list into the list's bookkeeping.
    void place(Download& download, std::size_t position);
    double randomNumber() const { return random_(); }
    System::Date date() const { return clock_(); }
    std::weak_ptr<Lifetime> weakLifetime() const { return lifetime_; }

    // Transfers are added and removed only through these, which keep the per-server counts.
    // The server a download's transfers count against: the host of its link; links without a host share one.
    static ServerConnections::Server serverOf(const Download& download);
    Download::Active& addTransfer(Download& download, std::int64_t key, Download::Active active);
    // Cancels the transfer and forgets it; returns the next entry.
    Transfers::iterator dropTransfer(Download& download, Transfers::iterator entry);
    // Cancels and forgets the transfer under `key`, when there is one.
    void dropTransfer(Download& download, std::int64_t key);
    // Forgets a transfer that has ended on its own (no cancel needed).
    void forgetTransfer(Download& download, std::int64_t key);

    // ---- Slots and network (Slots.cpp) ----

    // Starts what fits; parks queued downloads on a limited network. Re-entrant calls (a download that fails while
    // being begun) run once more after the current walk.
    void pump();
    void runPump();
    void holdForLimitedNetwork();
    void releaseFromLimitedNetwork();
    // Sets `allowedOnLimitedNetwork` to whether a limited network is present.
    void allowOnLimitedNetwork(Download& download) const;

    // ---- Starting and probing (Probing.cpp) ----

    // Resumes from the partial file or probes the link.
    void begin(Download& download, bool fresh);
    void probeAnswered(Download& download, Download::Active& active, TransferResponse response);
    // Checks the free space while the list naming the partial file is written (asking makes nothing), then, once
    // both are done, makes the file and lets the probe's body (answered with `status`) flow into it, each step only
    // while the probe with `token` is still the download's and still waits for its file. Too little space or a file
    // that cannot be made fails the download with what the record held `before` the answer.
    struct PartialStep {
        std::int64_t token;
        int status;
        RillvaneCore::DownloadRecord before;
    };
    // The two things a probe's partial file waits for, each set on the engine's thread as it comes.
    struct PartialWait {
        PartialStep step;
        bool saved = false;
        bool spaceChecked = false;
    };
    // The download whose probe is still waiting for its file, or null.
    Download* awaitingPartial(std::int64_t id, std::int64_t token);
    void checkSpace(Download& download, const std::shared_ptr<PartialWait>& wait);
    // Makes the file once the list is written and the space found sufficient.
    void partialReady(std::int64_t id, const std::shared_ptr<PartialWait>& wait);
    void createPartial(Download& download, PartialStep step);
    void partialMade(Download& download, const PartialStep& step, std::shared_ptr<PieceFile> file);
    // Puts back what the probe's answer taught and fails the download.
    void abandonPartial(Download& download, const PartialStep& step, const std::string& message);
    // The first free name for a file in the folder, by the configured style.
    std::string uniqueName(const std::string& name, const System::Url& folder, const Download& download);
    // The partial file for a name in a folder.
    static System::Url partialFile(const System::Url& folder, const std::string& name);

    // ---- Piece transfers (Pieces.cpp) ----

    // The most transfers the download may run now: connections, cap and target.
    int allowance(const Download& download) const;
    void fill(Download& download);
    void startPiece(Download& download, std::int64_t start);
    void startTransfer(Download& download, std::int64_t key, bool isProbe, TransferRequest request);
    // The one entry for transport events; `filed` is the piece start the transfer was filed under when it started.
    void handle(const TransferEvent& event, std::int64_t id, std::int64_t token, std::int64_t filed);
    void pieceAnswered(Download& download, std::int64_t start, Download::Active& active,
                       const TransferResponse& response);
    // The only running transfer, asked for the piece at `start`, got the whole file (of `length` bytes, when the
    // answer says) from a server that ignores ranges: the download stops resuming and goes on with that answer as
    // its one piece from byte 0, once the list says so.
    void takeWholeFile(Download& download, std::int64_t start, std::optional<std::int64_t> length);
    // Once the list no longer says the download resumes: empties its partial file and lets the whole answer (the
    // transfer with `token`) flow into it, unless that transfer is no longer the download's.
    void wholeFileSaved(Download& download, std::int64_t token);
    // Whether the download still waits to take the whole answer of transfer `token` as its file.
    bool takingWholeFile(const Download& download, std::int64_t token) const;
    void ended(Download& download, std::int64_t start);
    void trim(Download& download);
    void halt(Download& download);
    // Folds a transfer's position into its piece (when halting or trimming).
    static void saveProgress(Download& download, std::int64_t key, const Download::Active& active);
    // Cancels the transfer, then saves its progress.
    static void stopAndSaveProgress(Download& download, std::int64_t key, const Download::Active& active);
    // Sets the piece's done from an event's running count; true when it grew.
    static bool recordProgress(Download& download, std::int64_t key, const Download::Active& active,
                               std::int64_t bytes);
    // The position of the piece that starts at `start` (binary search over the ordered pieces).
    static std::optional<std::size_t> pieceAt(const RillvaneCore::PieceList& pieces, std::int64_t start);

    // ---- Failures, refusals and retries (Failures.cpp) ----

    // A transient failure: counted, retried after a delay, final past the tunable `maxAttempts`; a lasting one is
    // final at once.
    void failed(Download& download, const TransferError& error, std::optional<double> retryAfter);
    // The retry timer fired.
    void retried(Download& download);
    // Judges a status other than 200 and 206: absent for those two, else the status, which it handled.
    std::optional<int> refusal(Download& download, Download::Active& active, int status,
                               const TransferResponse& response, bool probing);
    // A final failure: halt, optionally discard the partial file, log, failed state, notify, pump.
    void fail(Download& download, const std::string& message, bool discard);
    // The file on the server is no longer the one being assembled.
    void changed(Download& download);
    // The server refused the link in the middle of a download.
    void linkExpired(Download& download);

    // ---- Verification and finishing (Finishing.cpp) ----

    void finish(Download& download);
    void moveIntoPlace(Download& download);
    // The move itself, once the list saying finishing is written.
    void startMove(std::int64_t id);
    void verified(std::int64_t id, const RillvaneCore::Checksum& expected, Result<std::string> result);
    void moved(std::int64_t id, Result<System::Url> result);
    // A checksum that came while the file was being moved is checked on the file in its final place.
    void verifyInPlace(Download& download);
    void verifiedInPlace(std::int64_t id, const RillvaneCore::Checksum& expected, Result<std::string> result);
    // The end of the road once the file is in place: failed when its digest differs, else finished.
    void settle(Download& download);
    // The file a download saved as verifying or finishing was moved to when the run ended before saving that: its
    // partial file is gone, and the first taken name of the numbered sequence for its name that no other download holds
    // is its file.
    std::optional<System::Url> movedFile(const Download& download) const;
    // Takes up a download whose `file` was set from `movedFile`, as the move's callback would have.
    void adoptMoved(Download& download);
    void checked(std::int64_t id, const RillvaneCore::Checksum& expected, Result<std::string> result);

    // ---- Speed and adaptive connections (Adaptive.cpp) ----

    void tick();
    // One step of the connection trials; `prioritized` is the active prioritized download, if any.
    void adapt(Download& download, std::int64_t bytes, double at, const Download* prioritized);
    // Whether another download holds the measuring turn and may still use it.
    bool measuresInstead(const Download& download) const;
    void remeasure(bool regrow);
    // Done bytes with what accepted transfers have written folded in.
    static std::int64_t liveBytes(const Download& download);

    // ---- Fields ----

    Config config_;
    Tunables tunables_;
    DownloadList downloads_;
    std::unordered_map<std::int64_t, Download*> byID_; // the first download with each id
    bool online_ = true;
    std::optional<LimitedNetwork> limitedNetwork_;

    std::shared_ptr<HTTPTransport> transport_;
    std::shared_ptr<FileStore> files_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<DownloadStore> store_;
    std::shared_ptr<PowerAssertion> power_;
    std::shared_ptr<Notifier> notifier_;
    Random random_;
    Clock clock_;
    RillvaneCore::FileName::TypeRegistry types_;
    ListSaver saver_; // writes the list, syncing the open files first

    std::int64_t nextID_ = 1;
    std::int64_t nextToken_ = 1;
    std::unique_ptr<Cancellable> ticker_;
    std::int64_t ticks_ = 0;
    bool awake_ = false;
    std::int64_t received_ = 0;
    std::optional<std::int64_t> measuring_;
    std::set<std::int64_t> downloading_;
    DownloadQueue queue_; // the running, queued and name-holding downloads, which every state change keeps

    ServerConnections servers_; // running transfers per server, over all downloads

    int batchDepth_ = 0;
    bool batchSave_ = false;
    std::vector<std::function<void()>> batchSaved_; // whenSaved work asked for inside a batch, after its save
    bool batchPump_ = false;
    bool batchTicker_ = false;
    bool batchChange_ = false;

    MarblethCore::Subscribers<> changed_;
    std::shared_ptr<Lifetime> lifetime_;
    System::ThreadChecker thread_; // the thread every call comes on, checked in debug builds
};

} // namespace RillvaneEngine
