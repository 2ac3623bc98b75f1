#include "RillvaneEngine/DownloadManager.h"

#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

DownloadManager::DownloadManager(Config config, std::shared_ptr<HTTPTransport> transport,
                                 std::shared_ptr<FileStore> files, std::shared_ptr<Scheduler> scheduler,
                                 std::shared_ptr<DownloadStore> store, std::shared_ptr<PowerAssertion> power,
                                 std::shared_ptr<Notifier> notifier, Random random, Clock clock, Tunables tunables,
                                 RillvaneCore::FileName::TypeRegistry types)
    : config_(std::move(config)), tunables_(tunables), store_(std::move(store)), power_(std::move(power)),
      saver_(downloads_, journal_, store_, scheduler),
      ports_(*this, queue_, saver_, std::move(transport), std::move(files), std::move(scheduler), std::move(notifier),
             std::move(random), std::move(clock), std::move(types)),
      lifetime_(std::make_shared<Lifetime>(Lifetime{this})) {
    ports_.transport().setSpeedLimit(config_.speedLimit);
}

DownloadManager::~DownloadManager() = default;

// ---- Lifecycle ----

void DownloadManager::start() {
    thread_.check();
    // The states set right below, the files adopted and the first pump make one save, ticker update and notice.
    Batch batch(*this);
    // Whatever was there is replaced; stop it first so nothing keeps running for a download that is gone. The next
    // notice tells that those went and the list's whole content came.
    std::vector<std::int64_t> before;
    for (auto& download : downloads_) {
        download->job().halt();
        before.push_back(download->id());
    }
    downloads_.clear();

    std::optional<std::int64_t> largest;
    for (auto& saved : store_->loadShared()) {
        largest = largest ? std::max(*largest, saved->id) : saved->id;
        // What the list on disk holds, as the download's record too: the first save hands it again while the record
        // stays equal to it, and the first change copies it.
        auto download = std::make_unique<Download>(saved);
        download->listEntry().saved = std::move(saved);
        downloads_.push_back(std::move(download));
    }
    // A hostile saved id at the very top of the range must not overflow.
    nextID_ = !largest ? 1 : *largest == std::numeric_limits<std::int64_t>::max() ? *largest : *largest + 1;
    reindex();
    // Part of reading the list, so that it saves nothing (the saver does not count the list read yet): a list whose
    // states only needed setting right stays on disk as it is until something changes.
    const std::vector<Download*> moved = restoreStates();
    saver_.setLoaded();
    std::ranges::sort(before);
    before.erase(std::ranges::unique(before).begin(), before.end());
    shaped_.absorb(Change{.removed = std::move(before)});
    Change loaded;
    for (std::size_t at = 0; at < downloads_.size(); ++at) {
        loaded.added.push_back(Change::Added{.id = downloads_[at]->id(), .position = at});
    }
    shaped_.absorb(loaded);

    for (Download* download : moved) {
        download->job().adoptMoved();
    }

    Log::lifecycle()([&] { return "loaded " + std::to_string(downloads_.size()) + " downloads"; });
    pump();
    notifyChange();
}

std::vector<Download*> DownloadManager::restoreStates() {
    std::vector<Download*> moved;
    for (auto& download : downloads_) {
        // Opened for change only when it changes: each change copies a record that the loaded list shares.
        const DownloadState& state = download->record().state;
        if (state.which() == Case::verifying || state.which() == Case::finishing) {
            // The list learns of the move a little after it is done, so even a list still saying verifying may
            // belong to a file that is already in place.
            const auto held = [&](const System::Url& file) {
                return std::ranges::any_of(
                    downloads_, [&](const auto& other) { return other != download && other->record().file == file; });
            };
            if (auto file = download->job().movedFile(held)) {
                // Only the saving of the move was lost: going back to the queue would fetch the file a second time
                // into a numbered copy. Held from here on, so that no other download takes the same file.
                download->edit().file = std::move(file);
                moved.push_back(download.get());
                continue;
            }
        }
        std::optional<DownloadState> next;
        switch (state.which()) {
        case Case::waiting:
            if (state.waitReason() != Wait::linkExpired) {
                next = DownloadState::queued();
            }
            break;
        case Case::starting:
        case Case::downloading:
        case Case::verifying:
        case Case::finishing:
            next = DownloadState::queued();
            break;
        default:
            break;
        }
        if (!online_ && (next ? *next : state).which() == Case::queued) {
            next = DownloadState::waiting(Wait::offline);
        }
        if (next && *next != state) {
            transition(*download, std::move(*next));
        }
    }
    return moved;
}

void DownloadManager::stop() {
    thread_.check();
    // Pending retries are cancelled too, so that nothing starts after the final save.
    for (auto& download : downloads_) {
        if (download->job().holdsAnything()) {
            download->job().halt();
        }
    }
    if (ticker_) {
        ticker_->cancel();
        ticker_.reset();
    }
    if (refillTurn_) {
        refillTurn_->cancel();
        refillTurn_.reset();
    }
    if (saver_.loaded()) {
        saver_.saveNow();
    }
    store_->flush();
    updateAwake();
}

void DownloadManager::apply(const Config& next) {
    thread_.check();
    const Config old = std::exchange(config_, next);

    if (old.speedLimit != config_.speedLimit) {
        ports_.transport().setSpeedLimit(config_.speedLimit);
        Log::transfers()([&] {
            return config_.speedLimit ? "speed limit " + std::to_string(*config_.speedLimit) + " bytes/s"
                                      : std::string("no speed limit");
        });
    }
    if (config_.simultaneous > old.simultaneous) {
        pump();
    }
    if (config_.waitOnHotspots != old.waitOnHotspots && limitedNetwork_) {
        if (!config_.waitOnHotspots) {
            requeue(Wait::limitedNetwork);
        } else {
            holdForLimitedNetwork();
            pump();
        }
    }
    if (config_.connections != old.connections) {
        const bool grew = config_.connections > old.connections;
        for (Download* download : queue_.runningInListOrder()) {
            if (download->record().state.which() == Case::downloading) {
                download->job().retune(grew);
            }
        }
    }
    if (config_.connectionsPerServer > old.connectionsPerServer) {
        // Those the lower limit held back may open connections now.
        fillHeldBack(std::nullopt, false);
    }
    updateAwake();
}

// ---- The one state change, saving, ticker, keep-awake ----

void DownloadManager::transition(Download& download, DownloadState state) {
    queue_.setState(download, std::move(state));
    const Case which = download.record().state.which();
    if (which != Case::downloading) {
        download.job().resetSpeed();
    }
    if (which == Case::failed || which == Case::finished || which == Case::paused) {
        queue_.setPrioritized(download, false);
    }
    save();
    updateTicker();
    notifyChange();
}

void DownloadManager::save() {
    if (!saver_.loaded()) {
        return;
    }
    if (batchDepth_ > 0) {
        batchSave_ = true;
        return;
    }
    saver_.saveSoon();
}

void DownloadManager::Change::absorb(const Change& later) {
    const auto addedEarlier = [this](std::int64_t id) {
        return std::ranges::any_of(added, [id](const Added& each) { return each.id == id; });
    };
    // Every download the later notice removed that was not added earlier stood before all those added earlier,
    // since the list only appends: each such removal moves every one of them up by one.
    std::vector<std::int64_t> goneBefore;
    for (std::int64_t id : later.removed) {
        if (!addedEarlier(id)) {
            goneBefore.push_back(id);
        }
    }
    std::vector<Added> kept;
    std::size_t goneAdded = 0; // of those added earlier, removed later, before the current one
    for (const Added& each : added) {
        if (std::ranges::binary_search(later.removed, each.id)) {
            ++goneAdded;
            continue;
        }
        kept.push_back(Added{.id = each.id, .position = each.position - goneBefore.size() - goneAdded});
    }
    kept.insert(kept.end(), later.added.begin(), later.added.end());
    added = std::move(kept);

    std::vector<std::int64_t> gone;
    std::ranges::set_union(removed, goneBefore, std::back_inserter(gone));
    removed = std::move(gone);

    std::vector<std::int64_t> either;
    std::ranges::set_union(changed, later.changed, std::back_inserter(either));
    std::erase_if(either, [&](std::int64_t id) { return std::ranges::binary_search(removed, id) || addedEarlier(id); });
    changed = std::move(either);
    queueMoved = queueMoved || later.queueMoved;
}

void DownloadManager::whenSaved(std::function<void()> done) {
    thread_.check();
    if (batchDepth_ > 0) {
        batchSaved_.push_back(std::move(done));
        return;
    }
    saver_.whenSaved(std::move(done));
}

void DownloadManager::updateTicker() {
    if (batchDepth_ > 0) {
        batchTicker_ = true;
        return;
    }
    if (!queue_.running().empty()) {
        if (!ticker_) {
            ticker_ = ports_.scheduler().after(0.5, [life = std::weak_ptr<Lifetime>(lifetime_)] {
                if (auto alive = life.lock()) {
                    alive->manager->tick();
                }
            });
        }
    } else if (ticker_) {
        ticker_->cancel();
        ticker_.reset();
    }
    updateAwake();
}

void DownloadManager::updateAwake() {
    const bool wanted = config_.keepAwake && queue_.activeCount() > 0;
    if (wanted != awake_) {
        awake_ = wanted;
        power_->keepAwake(wanted);
    }
}

void DownloadManager::notifyChange() {
    if (batchDepth_ > 0) {
        batchChange_ = true;
        return;
    }
    Change change;
    change.queueMoved = queue_.orderRevision() != noticedOrder_;
    noticedOrder_ = queue_.orderRevision();
    for (const Download* download : journal_.read(noticed_)) {
        change.changed.push_back(download->id());
    }
    // The running ones change at every tick without their records changing, and those that stopped running since
    // the last notice lost their running values.
    change.changed.insert(change.changed.end(), noticedRunning_.begin(), noticedRunning_.end());
    noticedRunning_.clear();
    for (const Download* download : queue_.running()) {
        noticedRunning_.push_back(download->id());
    }
    change.changed.insert(change.changed.end(), noticedRunning_.begin(), noticedRunning_.end());
    std::ranges::sort(change.changed);
    const auto repeated = std::ranges::unique(change.changed);
    change.changed.erase(repeated.begin(), repeated.end());
    // Those that came or went since are told as such, not as changed.
    Change shaped = std::exchange(shaped_, Change{});
    shaped.absorb(change);
    // Subscribers may subscribe or cancel while they are called (see Subscribers).
    changed_.send(shaped);
}

MarblethCore::Subscription DownloadManager::onChange(std::function<void()> changed) {
    thread_.check();
    return changed_.add([changed = std::move(changed)](const Change&) { changed(); });
}

MarblethCore::Subscription DownloadManager::onChange(std::function<void(const Change&)> changed) {
    thread_.check();
    return changed_.add(std::move(changed));
}

DownloadManager::Batch::Batch(DownloadManager& manager) : manager_(manager) {
    ++manager_.batchDepth_;
}

DownloadManager::Batch::~Batch() {
    if (--manager_.batchDepth_ > 0) {
        return;
    }
    // Before the pump starts any of them: a series is known before its first download can end.
    if (std::vector<std::int64_t> added = std::exchange(manager_.batchAdded_, {}); added.size() > 1) {
        manager_.ports_.notifier().addedTogether(added);
    }
    // Pumping may change states again; those are gathered into the same single save.
    ++manager_.batchDepth_;
    while (manager_.batchPump_) {
        manager_.batchPump_ = false;
        manager_.runPump();
    }
    --manager_.batchDepth_;
    if (std::exchange(manager_.batchSave_, false)) {
        manager_.save();
    }
    for (auto& done : std::exchange(manager_.batchSaved_, {})) {
        manager_.whenSaved(std::move(done));
    }
    if (std::exchange(manager_.batchTicker_, false)) {
        manager_.updateTicker();
    }
    if (std::exchange(manager_.batchChange_, false)) {
        manager_.notifyChange();
    }
}

// ---- Lookup ----

Download* DownloadManager::find(std::int64_t id) {
    auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : found->second;
}

const Download* DownloadManager::download(std::int64_t id) const {
    thread_.check();
    auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : found->second;
}

DownloadView DownloadManager::view(const Download& download) const {
    thread_.check();
    DownloadView view = download.view(queue_.place(download));
    const DownloadRecord& record = view.record;
    // A finished file's check runs when its checksum is set, and ends in a verdict or a file that could not be read;
    // one whose file is gone has none to come.
    view.nothingLeftToCheck = record.state.which() == Case::finished && record.checksum && !record.checksumResult &&
                              (!record.file || !ports_.fileExists(*record.file));
    return view;
}

void DownloadManager::reindex() {
    byID_.clear();
    byID_.reserve(downloads_.size());
    for (const auto& download : downloads_) {
        byID_.emplace(download->id(), download.get()); // keeps the first of equal ids
    }
    // The downloads that went may still be on these lists: they start over.
    saver_.reshape();
    queue_.rebuild(downloads_);
    // What came and went is told as added and removed (`shaped_`), not as changed.
    journal_.skip(noticed_);
    for (const auto& download : downloads_) {
        download->job().attach(ports_);
    }
}

std::vector<const Download*> DownloadManager::moving() const {
    thread_.check();
    const std::vector<Download*> running = queue_.runningInListOrder();
    return {running.begin(), running.end()};
}

// ---- Its own bookkeeping ----

DownloadManager::Bookkeeping DownloadManager::bookkeeping() const {
    thread_.check();
    return Bookkeeping{.ticking = ticker_ != nullptr,
                       .keptAwake = awake_,
                       .nextID = nextID_,
                       .nextToken = ports_.tokenAfterLast(),
                       .ticks = ticks_,
                       .received = received_,
                       .measuring = measuring_,
                       .downloading = downloading_,
                       .servers = ports_.servers().counts()};
}

std::vector<std::string> DownloadManager::faults() const {
    thread_.check();
    std::vector<std::string> faults = saver_.faults();
    std::ranges::move(journal_.faults(downloads_), std::back_inserter(faults));
    std::vector<Download*> running;
    for (const auto& download : downloads_) {
        if (download->record().state.isRunning()) {
            running.push_back(download.get());
        }
    }
    if (queue_.runningInListOrder() != running) {
        faults.emplace_back("the running downloads are not those starting or downloading");
    }
    std::ranges::move(queue_.faults(downloads_), std::back_inserter(faults));
    // What the next notice will tell as added must be where it says.
    for (const Change::Added& added : shaped_.added) {
        if (added.position >= downloads_.size() || downloads_[added.position]->id() != added.id) {
            faults.emplace_back("download " + std::to_string(added.id) + " is not at the position its notice gives");
        }
    }
    return faults;
}

} // namespace RillvaneEngine
