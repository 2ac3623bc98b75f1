#include "RillvaneEngine/DownloadManager.h"

#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

namespace {

DownloadManager::Random systemRandom() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    // 53 random bits scaled into [0, 1): never 1, unlike some library distributions.
    return [engine] { return static_cast<double>((*engine)() >> 11) * 0x1p-53; };
}

} // namespace

DownloadManager::DownloadManager(Config config, std::shared_ptr<HTTPTransport> transport,
                                 std::shared_ptr<FileStore> files, std::shared_ptr<Scheduler> scheduler,
                                 std::shared_ptr<DownloadStore> store, std::shared_ptr<PowerAssertion> power,
                                 std::shared_ptr<Notifier> notifier, Random random, Clock clock, Tunables tunables,
                                 RillvaneCore::FileName::TypeRegistry types)
    : config_(std::move(config)), tunables_(std::move(tunables)), transport_(std::move(transport)),
      files_(std::move(files)), scheduler_(std::move(scheduler)), store_(std::move(store)), power_(std::move(power)),
      notifier_(std::move(notifier)), random_(random ? std::move(random) : systemRandom()),
      clock_(clock ? std::move(clock) : Clock(System::Dates::now)), types_(std::move(types)),
      saver_(downloads_, store_, scheduler_), lifetime_(std::make_shared<Lifetime>(Lifetime{this})) {
    transport_->setSpeedLimit(config_.speedLimit);
}

DownloadManager::~DownloadManager() = default;

// ---- Lifecycle ----

void DownloadManager::start() {
    thread_.check();
    // Whatever was there is replaced; stop it first so nothing keeps running for a download that is gone.
    for (auto& download : downloads_) {
        job_.halt(*download);
    }
    downloads_.clear();

    std::optional<std::int64_t> largest;
    for (auto& saved : store_->loadShared()) {
        largest = largest ? std::max(*largest, saved->id) : saved->id;
        auto download = std::make_unique<Download>(*saved);
        // What the list on disk holds: the first save hands it again while the record stays equal to it.
        download->saved_ = std::move(saved);
        downloads_.push_back(std::move(download));
    }
    // A hostile saved id at the very top of the range must not overflow.
    nextID_ = !largest ? 1 : *largest == std::numeric_limits<std::int64_t>::max() ? *largest : *largest + 1;
    reindex();
    saver_.setLoaded();

    std::vector<Download*> moved;
    for (auto& download : downloads_) {
        DownloadState state = download->record().state;
        if (state.which() == Case::verifying || state.which() == Case::finishing) {
            // The list learns of the move a little after it is done, so even a list still saying verifying may
            // belong to a file that is already in place.
            if (auto file = job_.movedFile(*download)) {
                // Only the saving of the move was lost: going back to the queue would fetch the file a second time
                // into a numbered copy. Held from here on, so that no other download takes the same file.
                download->edit().file = std::move(file);
                moved.push_back(download.get());
                continue;
            }
        }
        switch (state.which()) {
        case Case::waiting:
            if (state.waitReason() != Wait::linkExpired) {
                state = DownloadState::queued();
            }
            break;
        case Case::starting:
        case Case::downloading:
        case Case::verifying:
        case Case::finishing:
            state = DownloadState::queued();
            break;
        default:
            break;
        }
        if (!online_ && state.which() == Case::queued) {
            state = DownloadState::waiting(Wait::offline);
        }
        queue_.setState(*download, std::move(state));
    }

    for (Download* download : moved) {
        job_.adoptMoved(*download);
    }

    Log::lifecycle()([&] { return "loaded " + std::to_string(downloads_.size()) + " downloads"; });
    pump();
    notifyChange();
}

void DownloadManager::stop() {
    thread_.check();
    // Pending retries are cancelled too, so that nothing starts after the final save.
    for (auto& download : downloads_) {
        if (download->file_ || !download->transfers_.empty() || download->retry_) {
            job_.halt(*download);
        }
    }
    if (ticker_) {
        ticker_->cancel();
        ticker_.reset();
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
        transport_->setSpeedLimit(config_.speedLimit);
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
            releaseFromLimitedNetwork();
        } else {
            holdForLimitedNetwork();
            pump();
        }
    }
    if (config_.connections != old.connections) {
        const bool grew = config_.connections > old.connections;
        for (std::size_t i = 0; i < downloads_.size(); ++i) {
            Download& download = *downloads_[i];
            if (download.record_->state.which() != Case::downloading) {
                continue;
            }
            download.trial_.retune(tunables_.startingConnections, config_.connections, grew);
            job_.trim(download);
            job_.fill(download);
        }
    }
    updateAwake();
}

// ---- The one state change, saving, ticker, keep-awake ----

void DownloadManager::set(Download& download, DownloadState state) {
    queue_.setState(download, std::move(state));
    const Case which = download.record_->state.which();
    if (which != Case::downloading) {
        download.meter_.reset();
    }
    if (which == Case::failed || which == Case::finished || which == Case::paused) {
        download.edit().prioritized.reset();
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
            ticker_ = scheduler_->after(0.5, [life = weakLifetime()] {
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
    // Subscribers may subscribe or cancel while they are called (see Subscribers).
    changed_.send();
}

MarblethCore::Subscription DownloadManager::onChange(std::function<void()> changed) {
    thread_.check();
    return changed_.add(std::move(changed));
}

DownloadManager::Batch::Batch(DownloadManager& manager) : manager_(manager) {
    ++manager_.batchDepth_;
}

DownloadManager::Batch::~Batch() {
    if (--manager_.batchDepth_ == 0) {
        manager_.endBatch();
    }
}

void DownloadManager::endBatch() {
    // Pumping may change states again; those are gathered into the same single save.
    ++batchDepth_;
    while (batchPump_) {
        batchPump_ = false;
        runPump();
    }
    --batchDepth_;
    if (std::exchange(batchSave_, false)) {
        save();
    }
    for (auto& done : std::exchange(batchSaved_, {})) {
        whenSaved(std::move(done));
    }
    if (std::exchange(batchTicker_, false)) {
        updateTicker();
    }
    if (std::exchange(batchChange_, false)) {
        notifyChange();
    }
}

// ---- Lookup ----

Download* DownloadManager::find(std::int64_t id) {
    auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : found->second;
}

const Download* DownloadManager::find(std::int64_t id) const {
    auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : found->second;
}

const Download* DownloadManager::download(std::int64_t id) const {
    thread_.check();
    return find(id);
}

std::vector<DownloadView> DownloadManager::views() const {
    std::vector<DownloadView> made;
    made.reserve(downloads_.size());
    forEachView([&](const DownloadView& view) { made.push_back(view); });
    return made;
}

void DownloadManager::forEachView(const std::function<void(const DownloadView&)>& visit) const {
    thread_.check();
    // By the download itself, not its id: a hand-edited list may repeat an id.
    std::unordered_map<const Download*, std::int64_t> places;
    std::int64_t place = 0;
    for (const Download* queued : queuedInOrder()) {
        places.emplace(queued, ++place);
    }
    for (const auto& download : downloads_) {
        const auto found = places.find(download.get());
        visit(download->view(found == places.end() ? std::nullopt : std::optional(found->second)));
    }
}

std::optional<DownloadView> DownloadManager::view(std::int64_t id) const {
    thread_.check();
    const Download* found = find(id);
    if (found == nullptr) {
        return std::nullopt;
    }
    std::optional<std::int64_t> place;
    if (found->record_->state.which() == RillvaneCore::DownloadState::Case::queued) {
        const std::vector<Download*> queued = queuedInOrder();
        const auto at = std::ranges::find(queued, found);
        place = static_cast<std::int64_t>(at - queued.begin()) + 1;
    }
    return found->view(place);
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
}

void DownloadManager::place(Download& download, std::size_t position) {
    saver_.place(download, position);
    queue_.add(download);
}

std::vector<const Download*> DownloadManager::moving() const {
    thread_.check();
    const auto& running = queue_.running();
    std::vector<const Download*> found(running.begin(), running.end());
    std::ranges::sort(found, {}, &Download::place_);
    return found;
}

} // namespace RillvaneEngine

// The queue order and the commands on single downloads and on all of them.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

namespace {

bool pausable(const DownloadState& state) {
    switch (state.which()) {
    case Case::queued:
    case Case::starting:
    case Case::downloading:
    case Case::waiting:
        return true;
    default:
        return false;
    }
}

bool resumable(const DownloadState& state) {
    switch (state.which()) {
    case Case::paused:
    case Case::failed:
        return true;
    case Case::waiting:
        return state.waitReason() != Wait::retrying;
    default:
        return false;
    }
}

} // namespace

std::vector<Download*> DownloadManager::queuedInOrder() const {
    return queue_.inOrder();
}

std::vector<const Download*> DownloadManager::queue() const {
    thread_.check();
    auto queued = queuedInOrder();
    return {queued.begin(), queued.end()};
}

const Download& DownloadManager::add(const System::Url& url, const System::Url& folder,
                                     std::optional<System::Url> referrer,
                                     std::optional<RillvaneCore::Checksum> checksum, bool autoFolder) {
    thread_.check();
    if (byID_.contains(nextID_)) {
        // Only a saved list with an id at the very top of the range gets here: the ids cannot go on increasing, and
        // a repeated one would leave one of the two downloads out of reach. Any free id will do.
        std::int64_t free = 1;
        while (byID_.contains(free)) {
            ++free;
        }
        nextID_ = free;
    }
    DownloadRecord record(nextID_, url, folder, std::move(referrer), date());
    record.checksum = std::move(checksum);
    if (autoFolder) {
        record.autoFolder = true;
    }
    auto made = std::make_unique<Download>(std::move(record));
    Download& download = *made;
    allowOnLimitedNetwork(download);
    if (nextID_ < std::numeric_limits<std::int64_t>::max()) {
        ++nextID_;
    }
    downloads_.push_back(std::move(made));
    byID_.emplace(download.id(), &download);
    place(download, downloads_.size() - 1);

    Log::downloads()([&] { return download.label() + " added"; });
    save();
    pump();
    notifyChange();
    return download;
}

void DownloadManager::pause(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download || !pausable(download->record_->state)) {
        return;
    }
    job_.halt(*download);
    Log::downloads()([&] { return Download::label(id) + " paused"; });
    set(*download, DownloadState::paused());
    pump();
}

void DownloadManager::resume(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download || !resumable(download->record_->state)) {
        return;
    }
    Log::downloads()([&] { return Download::label(id) + " resumed"; });
    allowOnLimitedNetwork(*download);
    set(*download, DownloadState::queued());
    pump();
}

std::vector<std::int64_t> DownloadManager::ids() const {
    std::vector<std::int64_t> all;
    all.reserve(downloads_.size());
    for (const auto& download : downloads_) {
        all.push_back(download->id());
    }
    return all;
}

void DownloadManager::pauseAll() {
    thread_.check();
    // One save, one pump and one change callback for the whole walk instead of one per download.
    Batch batch(*this);
    for (std::int64_t id : ids()) {
        pause(id);
    }
}

void DownloadManager::resumeAll() {
    thread_.check();
    Batch batch(*this);
    for (std::int64_t id : ids()) {
        const Download* download = find(id);
        if (!download) {
            continue;
        }
        const DownloadState& state = download->record_->state;
        if (state.which() == Case::paused || state == DownloadState::waiting(Wait::limitedNetwork)) {
            resume(id);
        }
    }
}

void DownloadManager::remove(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    job_.halt(*download);
    const DownloadRecord& record = *download->record_;
    if (record.state.which() != Case::finished && record.partial) {
        files_->remove(*record.partial);
    }
    // Every download with the id goes; none may leave running transfers behind.
    for (auto& other : downloads_) {
        if (other->id() == id && other.get() != download) {
            job_.halt(*other);
        }
    }
    std::erase_if(downloads_, [id](const std::unique_ptr<Download>& other) { return other->id() == id; });
    reindex();

    Log::downloads()([&] { return Download::label(id) + " removed"; });
    save();
    pump();
    updateTicker();
    notifyChange();
}

void DownloadManager::updateLink(std::int64_t id, const System::Url& url) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    const ServerConnections::Server before = DownloadJob::serverOf(*download);
    DownloadRecord& record = download->edit();
    record.url = url;
    record.finalURL.reset();
    // Running transfers now count against the new link's server, as every later request goes there.
    servers_.move(before, DownloadJob::serverOf(*download), download->connections());
    allowOnLimitedNetwork(*download);
    Log::downloads()([&] { return Download::label(id) + " has a new link"; });

    const DownloadState& state = record.state;
    if (state == DownloadState::waiting(Wait::linkExpired) || state.which() == Case::failed ||
        state.which() == Case::paused) {
        set(*download, DownloadState::queued());
    } else {
        save();
    }
    pump();
}

void DownloadManager::setChecksum(std::int64_t id, std::optional<RillvaneCore::Checksum> checksum) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    DownloadRecord& record = download->edit();
    record.checksum = std::move(checksum);
    record.checksumResult.reset();
    save();
    notifyChange();
    if (record.checksum && record.state.which() == Case::finished && record.file) {
        const RillvaneCore::Checksum expected = *record.checksum;
        files_->checksum(*record.file, expected.algorithm,
                         [life = weakLifetime(), id, expected](Result<std::string> result) {
                             if (auto alive = life.lock()) {
                                 alive->manager->job_.checked(id, expected, std::move(result));
                             }
                         });
    }
}

} // namespace RillvaneEngine

// Which downloads run: the slot pump, going offline and online, and limited networks.
namespace RillvaneEngine {

using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

namespace {

// The states that use the network, and queued: what going offline or onto a limited network stops.
bool needsNetwork(const DownloadState& state) {
    return state.which() == Case::queued || state.usesNetwork();
}

} // namespace

void DownloadManager::allowOnLimitedNetwork(Download& download) const {
    download.allowedOnLimitedNetwork_ = limitedNetwork_.has_value();
}

void DownloadManager::pump() {
    if (batchDepth_ > 0) {
        // Runs once the batch ends: so a download that fails while being begun does not start a second walk
        // inside this one.
        batchPump_ = true;
        return;
    }
    Batch batch(*this);
    runPump();
}

void DownloadManager::runPump() {
    if (!online_) {
        return;
    }
    if (limitedNetwork_ && config_.waitOnHotspots) {
        for (Download* download : queuedInOrder()) {
            if (!download->allowedOnLimitedNetwork_) {
                job_.halt(*download);
                set(*download, DownloadState::waiting(Wait::limitedNetwork));
            }
        }
    }

    queue_.fillSlots(
        config_.simultaneous, [this](std::int64_t id) { return find(id); },
        [this](Download& download) { job_.begin(download, true); });
    updateTicker();
}

void DownloadManager::setOnline(bool value) {
    thread_.check();
    if (value == online_) {
        return;
    }
    online_ = value;
    Log::network()([&] { return std::string(value ? "online" : "offline"); });
    if (!value) {
        for (auto& download : downloads_) {
            if (needsNetwork(download->record_->state)) {
                job_.halt(*download);
                queue_.setState(*download, DownloadState::waiting(Wait::offline));
            }
        }
        save();
    } else {
        for (auto& download : downloads_) {
            if (download->record_->state == DownloadState::waiting(Wait::offline)) {
                queue_.setState(*download, DownloadState::queued());
            }
        }
        pump();
    }
    updateTicker();
    notifyChange();
}

void DownloadManager::setLimitedNetwork(std::optional<LimitedNetwork> kind) {
    thread_.check();
    if (kind == limitedNetwork_) {
        return;
    }
    const auto previous = std::exchange(limitedNetwork_, kind);
    Log::network()([&] {
        return kind ? "on a limited network: " + std::string(rawValue(*kind))
                    : std::string("no longer on a limited network");
    });
    if (!kind) {
        for (auto& download : downloads_) {
            download->allowedOnLimitedNetwork_ = false;
        }
        releaseFromLimitedNetwork();
    } else if (!previous && config_.waitOnHotspots) {
        holdForLimitedNetwork();
        pump();
    }
    notifyChange();
}

void DownloadManager::holdForLimitedNetwork() {
    Batch batch(*this);
    std::size_t held = 0;
    for (auto& download : downloads_) {
        if (!download->allowedOnLimitedNetwork_ && needsNetwork(download->record_->state)) {
            job_.halt(*download);
            set(*download, DownloadState::waiting(Wait::limitedNetwork));
            ++held;
        }
    }
    if (held > 0) {
        Log::downloads()([&] { return std::to_string(held) + " waiting on the limited network"; });
    }
}

void DownloadManager::releaseFromLimitedNetwork() {
    for (auto& download : downloads_) {
        if (download->record_->state == DownloadState::waiting(Wait::limitedNetwork)) {
            queue_.setState(*download, DownloadState::queued());
        }
    }
    save();
    pump();
    notifyChange();
}

} // namespace RillvaneEngine

// Putting one download before the others: prioritizing it, or moving it to the head of the ordinary queue.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

void DownloadManager::prioritize(std::int64_t id, bool on) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    DownloadRecord& record = download->edit();
    if (!on) {
        if (record.prioritized != true) {
            return;
        }
        record.prioritized.reset();
        Log::downloads()([&] { return Download::label(id) + " isn't prioritized anymore"; });
        remeasure(true);
        save();
        notifyChange();
        return;
    }

    const DownloadState& state = record.state;
    if (state == DownloadState::waiting(Wait::linkExpired) || state.which() == Case::verifying ||
        state.which() == Case::finishing || state.which() == Case::finished) {
        return;
    }
    for (auto& other : downloads_) {
        if (other->record_->prioritized == true) {
            other->edit().prioritized.reset();
        }
    }
    record.prioritized = true;
    allowOnLimitedNetwork(*download);
    Log::downloads()([&] { return Download::label(id) + " prioritized"; });
    for (auto& other : downloads_) {
        if (other.get() == download || other->record_->state.which() != Case::downloading) {
            continue;
        }
        other->trial_.yield(tunables_.startingConnections);
        job_.trim(*other);
    }
    if (record.state.which() == Case::downloading) {
        download->trial_.lead();
    }
    if (record.state == DownloadState::waiting(Wait::limitedNetwork) || record.state.which() == Case::failed ||
        record.state.which() == Case::paused) {
        set(*download, DownloadState::queued());
    } else {
        save();
    }
    pump();
    notifyChange();
}

void DownloadManager::downloadNext(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    DownloadRecord& record = download->edit();
    if (record.state.which() != Case::queued && record.state.which() != Case::paused) {
        return;
    }
    std::optional<std::int64_t> smallest;
    for (const Download* other : queuedInOrder()) {
        if (other != download) {
            smallest = smallest ? std::min(*smallest, other->record_->queueKey()) : other->record_->queueKey();
        }
    }
    if (smallest && *smallest <= record.queueKey() && *smallest > std::numeric_limits<std::int64_t>::min()) {
        record.queueOrder = *smallest - 1;
    }
    Log::downloads()([&] { return Download::label(id) + " is next in line"; });
    if (record.state.which() == Case::paused) {
        allowOnLimitedNetwork(*download);
        set(*download, DownloadState::queued());
    } else {
        save();
    }
    pump();
    notifyChange();
}

} // namespace RillvaneEngine

// The tick: measuring each downloading download's speed and time left, and letting one download at a time try
// more connections.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using Case = RillvaneCore::DownloadState::Case;

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

} // namespace

std::int64_t DownloadManager::liveBytes(const Download& download) {
    const auto& pieces = download.record_->pieces;
    std::int64_t live = pieces.doneBytes();
    for (const auto& [key, active] : download.transfers_) {
        if (!active.offset) {
            continue;
        }
        auto index = DownloadJob::pieceAt(pieces, key);
        if (!index) {
            continue;
        }
        const Piece& piece = pieces[*index];
        __int128 done =
            std::max<__int128>(static_cast<__int128>(active.transfer->position()) - piece.start, piece.done);
        if (auto length = piece.length()) {
            done = std::min<__int128>(done, *length);
        }
        done = std::max<__int128>(done, 0);
        live = saturatingAdd(live, static_cast<std::int64_t>(std::min<__int128>(
                                       done - piece.done, std::numeric_limits<std::int64_t>::max())));
    }
    return live;
}

void DownloadManager::tick() {
    ticker_.reset();
    ++ticks_;
    const double now = scheduler_->now();

    struct Sample {
        Download* download;
        std::int64_t live;
    };
    std::vector<Sample> running;
    std::set<std::int64_t> ids;
    const Download* prioritized = nullptr;
    for (auto& download : downloads_) {
        const DownloadRecord& record = *download->record_;
        if (!prioritized && record.prioritized == true && record.state.isActive()) {
            prioritized = download.get();
        }
        if (record.state.which() != Case::downloading) {
            continue;
        }
        const std::int64_t live = liveBytes(*download);
        received_ = saturatingAdd(received_, std::max<std::int64_t>(live - download->lastLive_.value_or(live), 0));
        download->lastLive_ = live;
        download->meter_.add(live, now);
        download->secondsLeft_ = record.size
                                     ? download->meter_.secondsLeft(std::max<std::int64_t>(*record.size - live, 0), now)
                                     : std::nullopt;
        running.push_back({download.get(), live});
        ids.insert(download->id());
    }

    if (ids != downloading_) {
        const bool regrow = std::ranges::any_of(downloading_, [&](std::int64_t id) { return !ids.contains(id); });
        remeasure(regrow);
        downloading_ = std::move(ids);
    }
    for (const Sample& sample : running) {
        adapt(*sample.download, sample.live, now, prioritized);
    }
    if (ticks_ % 4 == 0) {
        save();
    }
    notifyChange();
    updateTicker();
}

void DownloadManager::remeasure(bool regrow) {
    for (auto& download : downloads_) {
        if (download->record_->state.which() == Case::downloading) {
            download->trial_.remeasure(regrow);
        }
    }
    measuring_.reset();
}

bool DownloadManager::measuresInstead(const Download& download) const {
    if (!measuring_ || *measuring_ == download.id()) {
        return false;
    }
    const Download* other = find(*measuring_);
    return other && other->record_->state.which() == Case::downloading && other->trial_.growing &&
           other->record_->resumable && !other->retry_;
}

void DownloadManager::adapt(Download& download, std::int64_t bytes, double at, const Download* prioritized) {
    const DownloadRecord& record = *download.record_;
    const TrialSample sample{
        .id = download.id(),
        .at = at,
        .bytes = bytes,
        .received = received_,
        .cap = std::min(config_.connections, download.connectionCap_),
        .connections = download.connections(),
        .accepted = static_cast<int>(std::ranges::count_if(
            download.transfers_, [](const auto& entry) { return entry.second.offset.has_value(); })),
        .resumable = record.resumable,
        .retryPending = download.retry_ != nullptr,
        .prioritized = record.prioritized == true,
        .otherPrioritized = prioritized && prioritized != &download,
        .otherMeasuring = measuresInstead(download),
    };
    const TrialStep step = download.trial_.adapt(sample, tunables_.adaptWindow, tunables_.adaptGain);
    if (step.takesTurn) {
        measuring_ = download.id();
    }
    if (step.line) {
        Log::transfers()([&] { return *step.line; });
    }
    switch (step.action) {
    case TrialStep::Action::none:
        break;
    case TrialStep::Action::fill:
        job_.fill(download);
        break;
    case TrialStep::Action::trim:
        job_.trim(download);
        break;
    }
}

} // namespace RillvaneEngine
