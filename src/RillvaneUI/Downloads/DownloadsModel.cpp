#include "RillvaneUI/Downloads/DownloadsModel.h"

#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneText/Format.h"
#include "RillvaneUI/Downloads/RowActions.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace RillvaneUI {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;

// Whether anything is at the path of the finished file; a path that can't be read counts as there.
bool fileGone(const System::Url& file) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file.filePath(), error);
    return status.type() == std::filesystem::file_type::not_found;
}

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The settings' rule with the record's rule id; null when none.
const RillvaneCore::Rule* ruleOf(const std::vector<RillvaneCore::Rule>& rules,
                                 const RillvaneCore::DownloadRecord& record) {
    if (!record.rule) {
        return nullptr;
    }
    const auto found =
        std::ranges::find_if(rules, [&](const RillvaneCore::Rule& rule) { return rule.id == *record.rule; });
    return found == rules.end() ? nullptr : &*found;
}

} // namespace

std::optional<double> rowFraction(const RillvaneEngine::DownloadView& download) {
    const RillvaneCore::DownloadRecord& record = download.record;
    if (record.state.which() != Case::downloading) {
        return record.fraction();
    }
    // A negative size is no size, and live counts ahead of a wrong size must not run past the end of the bar.
    if (!record.size || *record.size < 0) {
        return std::nullopt;
    }
    if (*record.size == 0) {
        return 1.0;
    }
    const double fraction = static_cast<double>(download.livePieces.doneBytes()) / static_cast<double>(*record.size);
    return std::clamp(fraction, 0.0, 1.0);
}

bool DownloadRow::nothingLeftToCheck(const RillvaneCore::DownloadRecord& record) {
    return record.state.which() == Case::finished && record.checksum && !record.checksumResult &&
           (!record.file || fileGone(*record.file));
}

DownloadRow DownloadRow::make(const RillvaneEngine::DownloadView& download,
                              const std::vector<RillvaneCore::Rule>& rules,
                              std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork, bool nothingToCheck) {
    const RillvaneCore::DownloadRecord& record = download.record;
    DownloadRow row;
    row.id = record.id;
    row.name = record.displayName();
    row.state = record.state;
    row.fraction = rowFraction(download);
    row.size = record.size;
    row.done = download.livePieces.doneBytes();
    row.connections = download.connections;
    row.resumable = record.resumable;
    row.pieces = download.livePieces;
    row.url = record.url;
    row.folder = record.folder;
    row.file = record.file;
    row.added = record.added;
    row.opensWebPage = record.opensWebPage.value_or(false);
    row.checksum = record.checksum;
    row.checksumResult = record.checksumResult;
    if (const RillvaneCore::Rule* rule = ruleOf(rules, record)) {
        row.rule = *rule;
    }
    row.place = download.place;
    row.prioritized = record.prioritized.value_or(false);
    row.nothingToCheck = nothingToCheck && record.checksum;
    if (row.nothingToCheck) {
        // The finished line would say the file is being checked; no check is coming for a file that is gone.
        RillvaneEngine::DownloadView unchecked = download;
        unchecked.record.checksum.reset();
        row.status = RillvaneText::Format::status(unchecked, limitedNetwork);
        if (!row.status.empty()) {
            row.status += RillvaneText::Format::joiner;
        }
        row.status += std::string(record.checksum->algorithm.name()) + " not checked: the file is gone";
    } else {
        row.status = RillvaneText::Format::status(download, limitedNetwork);
    }
    return row;
}

DownloadsModel::DownloadsModel(const RillvaneEngine::DownloadManager& manager, Rules rules)
    : manager_(manager), rulesSource_(std::move(rules)) {}

DownloadsModel::~DownloadsModel() = default;

int DownloadsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags DownloadsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

const RillvaneEngine::Download* DownloadsModel::download(std::size_t position) const {
    if (position >= rows_.size()) {
        return nullptr;
    }
    // The engine lets every download with an id go at once: while it has one with the row's id, the row's own
    // download is still there, and a row whose download went is read as nothing until the update that removes it.
    const Made& made = rows_[position];
    return manager_.download(made.id) != nullptr ? made.download : nullptr;
}

std::unique_ptr<DownloadRow> DownloadsModel::make(std::size_t position) const {
    const RillvaneEngine::Download* shown = download(position);
    if (shown == nullptr) {
        return nullptr;
    }
    const Made& made = rows_[position];
    const RillvaneEngine::DownloadView view =
        shown->view(made.place > 0 ? std::optional<std::int64_t>(made.place) : std::nullopt);
    return std::make_unique<DownloadRow>(DownloadRow::make(view, rules_, limited_, made.nothingToCheck));
}

const DownloadRow* DownloadsModel::shownAt(int position) const {
    if (const auto kept = made_.find(position); kept != made_.end()) {
        return &kept->second;
    }
    if (position < 0) {
        return nullptr;
    }
    std::unique_ptr<DownloadRow> made = make(static_cast<std::size_t>(position));
    if (!made) {
        return nullptr;
    }
    if (made_.size() >= keptRows) {
        made_.clear();
    }
    return &made_.emplace(position, std::move(*made)).first->second;
}

QVariant DownloadsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    if (role == IdRole) {
        return QVariant::fromValue<qlonglong>(rows_[static_cast<std::size_t>(index.row())].id);
    }
    const DownloadRow* row = nullptr;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole:
    case StatusRole:
    case StateRole:
    case FractionRole:
    case BarRole:
    case ButtonRole:
    case ButtonSymbolRole:
    case ButtonHelpRole:
        row = shownAt(index.row());
        break;
    default:
        return {};
    }
    if (row == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(row->name);
    case Qt::AccessibleDescriptionRole: {
        // The row reads as one element: its name, its status and its progress.
        std::string value = RowActions::accessibleValue(*row);
        return QString::fromStdString(value.empty() ? row->status : row->status + ", " + value);
    }
    case StatusRole:
        return QString::fromStdString(row->status);
    case StateRole:
        return static_cast<int>(row->state.which());
    case FractionRole:
        return row->fraction ? QVariant(*row->fraction) : QVariant();
    case BarRole:
        return static_cast<int>(RowActions::bar(*row));
    default:
        break;
    }
    const auto button = RowActions::button(*row);
    if (!button) {
        return {};
    }
    switch (role) {
    case ButtonRole:
        return static_cast<int>(button->action);
    case ButtonSymbolRole:
        return text(button->symbol);
    case ButtonHelpRole:
        return text(button->help);
    default:
        return {};
    }
}

std::optional<int> DownloadsModel::position(std::int64_t id) const {
    if (positionsStale_) {
        positions_.clear();
        positions_.reserve(rows_.size());
        for (std::size_t at = 0; at < rows_.size(); ++at) {
            positions_.emplace_back(rows_[at].id, static_cast<int>(at));
        }
        std::ranges::sort(positions_);
        positionsStale_ = false;
    }
    // The first row with the id, should two downloads share it.
    const auto found = std::ranges::lower_bound(positions_, std::pair<std::int64_t, int>(id, 0));
    if (found == positions_.end() || found->first != id) {
        return std::nullopt;
    }
    return found->second;
}

std::unique_ptr<DownloadRow> DownloadsModel::rowAt(int position) const {
    return position < 0 ? nullptr : make(static_cast<std::size_t>(position));
}

const RillvaneCore::DownloadRecord* DownloadsModel::recordAt(int position) const {
    const RillvaneEngine::Download* shown = position < 0 ? nullptr : download(static_cast<std::size_t>(position));
    return shown == nullptr ? nullptr : &shown->record();
}

std::unique_ptr<DownloadRow> DownloadsModel::row(std::int64_t id) const {
    const auto at = position(id);
    return at ? rowAt(*at) : nullptr;
}

std::vector<DownloadRow> DownloadsModel::rows(const std::set<std::int64_t>& ids) const {
    std::vector<int> at;
    for (std::int64_t id : ids) {
        if (const auto found = position(id)) {
            at.push_back(*found);
        }
    }
    std::ranges::sort(at);
    std::vector<DownloadRow> made;
    made.reserve(at.size());
    for (int position : at) {
        if (auto row = rowAt(position)) {
            made.push_back(std::move(*row));
        }
    }
    return made;
}

void DownloadsModel::forEachState(const std::function<void(Case, std::optional<DownloadState::Wait>)>& visit) const {
    for (const auto& [key, rows] : states_) {
        if (rows > 0) {
            visit(static_cast<Case>(key.first),
                  key.second < 0
                      ? std::nullopt
                      : std::optional(DownloadState::Wait(static_cast<DownloadState::Wait::Value>(key.second))));
        }
    }
}

DownloadsModel::StateKey DownloadsModel::stateKey(const Made& made) {
    return {static_cast<int>(made.state), made.wait ? static_cast<int>(*made.wait) : -1};
}

void DownloadsModel::count(const Made& made, int by) {
    std::size_t& rows = states_[stateKey(made)];
    rows = by > 0 ? rows + 1 : rows - 1;
}

void DownloadsModel::recount() {
    states_.clear();
    awaiting_.clear();
    for (std::size_t at = 0; at < rows_.size(); ++at) {
        count(rows_[at], 1);
        if (rows_[at].awaitingCheck) {
            awaiting_.insert(at);
        }
    }
}

void DownloadsModel::forEachRowOf(std::int64_t id, const std::function<void(std::size_t)>& visit) const {
    if (!position(id)) {
        return;
    }
    // Every row with the id, should two downloads share it.
    for (auto at = std::ranges::lower_bound(positions_, std::pair<std::int64_t, int>(id, 0));
         at != positions_.end() && at->first == id; ++at) {
        visit(static_cast<std::size_t>(at->second));
    }
}

DownloadsModel::Made DownloadsModel::read(const RillvaneEngine::Download& download, std::int64_t place) const {
    const RillvaneCore::DownloadRecord& record = download.record();
    const DownloadState& state = record.state;
    return Made{.download = &download,
                .id = download.id(),
                .revision = download.revision(),
                .place = place,
                .awaitingCheck = state.which() == Case::finished && record.checksum && !record.checksumResult,
                .nothingToCheck = DownloadRow::nothingLeftToCheck(record),
                .live = false,
                .state = state.which(),
                .wait = state.which() == Case::waiting ? state.waitReason() : std::nullopt};
}

bool DownloadsModel::readLive(const RillvaneEngine::Download& download, Case state, bool& live) {
    const int connections = download.connections();
    // Only a download in that state has a speed: the record need not be read again for the others.
    const double speed = state == Case::downloading ? download.speed() : 0;
    std::optional<double> secondsLeft = download.secondsLeft();
    const bool running = connections > 0 || speed != 0 || secondsLeft;
    const bool was = live;
    live = running;
    if (!running) {
        if (was) {
            live_.erase(&download);
        }
        return was;
    }
    const auto found = live_.find(&download);
    // Without running transfers the live pieces are the record's, which its revision covers.
    Live now{.speed = speed,
             .secondsLeft = secondsLeft,
             .connections = connections,
             .livePieces = connections > 0 ? download.livePieces() : RillvaneCore::PieceList{}};
    if (found == live_.end()) {
        live_.emplace(&download, std::move(now));
        return true;
    }
    if (found->second == now) {
        return false;
    }
    found->second = std::move(now);
    return true;
}

bool DownloadsModel::refresh(std::size_t position, std::int64_t place) {
    const Made& before = rows_[position];
    const RillvaneEngine::Download& download = *before.download;
    // An equal revision is an equal record: what was read of it stands, and only a file awaiting its check is looked
    // at again. Over a long list this reads one number of each idle download a tick.
    Made now = before;
    bool changed = false;
    if (download.revision() != before.revision) {
        now = read(download, place);
        now.live = before.live;
        changed = true;
    } else {
        changed = place != before.place;
        now.place = place;
        if (before.awaitingCheck) {
            now.nothingToCheck = DownloadRow::nothingLeftToCheck(download.record());
            changed = changed || now.nothingToCheck != before.nothingToCheck;
        }
    }
    // Both are read, so that the live values kept are the current ones.
    const bool liveChanged = readLive(download, now.state, now.live);
    rows_[position] = now;
    return changed || liveChanged;
}

void DownloadsModel::reshape(const std::vector<const RillvaneEngine::Download*>& order,
                             const std::function<std::int64_t(const RillvaneEngine::Download*)>& placeOf,
                             Published& published) {
    published.reshaped = true;
    // A row is its download and that download's id: a download made where a removed one was is another row.
    using Keys = std::unordered_map<const RillvaneEngine::Download*, std::int64_t>;
    const auto holds = [](const Keys& keys, const RillvaneEngine::Download* download, std::int64_t id) {
        const auto found = keys.find(download);
        return found != keys.end() && found->second == id;
    };
    if (!rows_.empty()) {
        Keys wanted;
        wanted.reserve(order.size());
        for (const RillvaneEngine::Download* download : order) {
            wanted.emplace(download, download->id());
        }
        // Rows that go, from the bottom up, in runs. Their downloads are gone: only their keys are looked at.
        for (int end = static_cast<int>(rows_.size()); end > 0;) {
            const auto kept = [&](int at) {
                const Made& made = rows_[static_cast<std::size_t>(at)];
                return holds(wanted, made.download, made.id);
            };
            if (kept(end - 1)) {
                --end;
                continue;
            }
            int start = end - 1;
            while (start > 0 && !kept(start - 1)) {
                --start;
            }
            made_.clear();
            positionsStale_ = true;
            beginRemoveRows(QModelIndex(), start, end - 1);
            for (int at = start; at < end; ++at) {
                live_.erase(rows_[static_cast<std::size_t>(at)].download);
            }
            rows_.erase(rows_.begin() + start, rows_.begin() + end);
            endRemoveRows();
            end = start;
        }
    }

    Keys present;
    present.reserve(rows_.size());
    for (const Made& made : rows_) {
        present.emplace(made.download, made.id);
    }
    // What stays keeps its order (the engine only appends and removes), so each wanted download is the next row
    // kept, or starts a run of new rows inserted at its place, or, should the order ever differ, is a kept row
    // moved up.
    for (std::size_t at = 0; at < order.size();) {
        const RillvaneEngine::Download* want = order[at];
        const std::int64_t id = want->id();
        if (at < rows_.size() && rows_[at].download == want && rows_[at].id == id) {
            ++at;
            continue;
        }
        const int position = static_cast<int>(at);
        made_.clear();
        positionsStale_ = true;
        if (holds(present, want, id)) {
            const auto later = std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(at), rows_.end(),
                                            [&](const Made& made) { return made.download == want && made.id == id; });
            const int from = static_cast<int>(later - rows_.begin());
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), position);
            const Made moved = *later;
            rows_.erase(later);
            rows_.insert(rows_.begin() + position, moved);
            endMoveRows();
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < order.size() && !holds(present, order[end], order[end]->id())) {
            ++end;
        }
        std::vector<Made> run;
        run.reserve(end - at);
        for (std::size_t each = at; each < end; ++each) {
            run.push_back(read(*order[each], placeOf(order[each])));
            live_.erase(order[each]);
            readLive(*order[each], run.back().state, run.back().live);
            published.changed.insert(run.back().id);
        }
        rebuilt_ += run.size();
        beginInsertRows(QModelIndex(), position, static_cast<int>(end) - 1);
        rows_.insert(rows_.begin() + position, run.begin(), run.end());
        endInsertRows();
        at = end;
    }
}

void DownloadsModel::update() {
    if (rowsSubscribers_.count() == 0) {
        // Nobody shows the rows (no Downloads window was made): a list of thousands keeps none, and the next
        // follower's first update reads them all.
        if (!rows_.empty()) {
            beginResetModel();
            rows_ = {};
            live_ = {};
            positions_ = {};
            positionsStale_ = true;
            made_ = {};
            states_ = {};
            awaiting_ = {};
            endResetModel();
        }
        return;
    }
    updating_ = true;
    std::vector<RillvaneCore::Rule> rules = rulesSource_ ? rulesSource_() : std::vector<RillvaneCore::Rule>{};
    const auto limited = manager_.limitedNetwork();
    // Every row says what the network kind makes of it: when it changes, each may read differently.
    const bool reworded = limited != limited_;
    const bool rulesChanged = rules != rules_;
    const std::vector<RillvaneCore::Rule> rulesBefore = std::exchange(rules_, std::move(rules));
    limited_ = limited;

    const auto placeOf = [this](const RillvaneEngine::Download* download) -> std::int64_t {
        return manager_.place(*download).value_or(0);
    };

    // Newest first.
    std::vector<const RillvaneEngine::Download*> order;
    order.reserve(rows_.size());
    for (const RillvaneEngine::Download& download : manager_.downloads()) {
        order.push_back(&download);
    }
    std::reverse(order.begin(), order.end());

    Published published;
    rebuilt_ = 0;
    bool same = order.size() == rows_.size();
    for (std::size_t at = 0; same && at < order.size(); ++at) {
        same = rows_[at].download == order[at] && rows_[at].id == order[at]->id();
    }
    if (!same) {
        reshape(order, placeOf, published);
        // A view may have asked for rows while it was told, before their places were read again.
        made_.clear();
    }

    // Every row now shows the download of `order` at its place: each is read again, and told about when it changed.
    std::vector<int> changed;
    for (std::size_t at = 0; at < rows_.size(); ++at) {
        bool differs = refresh(at, placeOf(order[at]));
        if (differs) {
            ++rebuilt_;
        }
        if (!differs && rulesChanged) {
            const RillvaneCore::DownloadRecord& record = order[at]->record();
            const RillvaneCore::Rule* was = ruleOf(rulesBefore, record);
            const RillvaneCore::Rule* is = ruleOf(rules_, record);
            differs = (was == nullptr) != (is == nullptr) || (was != nullptr && !(*was == *is));
        }
        if (differs || reworded) {
            published.changed.insert(rows_[at].id);
            changed.push_back(static_cast<int>(at));
            made_.erase(static_cast<int>(at));
        }
    }
    recount();
    tell(changed, published);
}

bool DownloadsModel::refreshCounted(std::size_t position) {
    const Made& before = rows_[position];
    count(before, -1);
    const bool differs = refresh(position, manager_.place(*before.download).value_or(0));
    const Made& now = rows_[position];
    count(now, 1);
    if (now.awaitingCheck) {
        awaiting_.insert(position);
    } else {
        awaiting_.erase(position);
    }
    return differs;
}

void DownloadsModel::update(const RillvaneEngine::DownloadManager::Change& change) {
    if (rowsSubscribers_.count() == 0 || rows_.empty() || change.reshaped || manager_.limitedNetwork() != limited_) {
        update();
        return;
    }
    std::vector<RillvaneCore::Rule> rules = rulesSource_ ? rulesSource_() : std::vector<RillvaneCore::Rule>{};
    if (rules != rules_) {
        update();
        return;
    }
    updating_ = true;
    // The rows the notice names, those whose running values were kept (they may have stopped), those awaiting a
    // check of their file, and, when the line moved, every queued one.
    std::set<std::size_t> candidates(awaiting_.begin(), awaiting_.end());
    for (std::int64_t id : change.ids) {
        forEachRowOf(id, [&](std::size_t at) { candidates.insert(at); });
    }
    const auto rowsOf = [&](const RillvaneEngine::Download* download) {
        forEachRowOf(download->id(), [&](std::size_t at) {
            if (rows_[at].download == download) {
                candidates.insert(at);
            }
        });
    };
    for (const auto& [download, live] : live_) {
        rowsOf(download);
    }
    if (change.queueMoved) {
        for (const RillvaneEngine::Download* queued : manager_.queue()) {
            rowsOf(queued);
        }
    }

    Published published;
    rebuilt_ = 0;
    std::vector<int> changed;
    for (std::size_t at : candidates) {
        if (refreshCounted(at)) {
            ++rebuilt_;
            published.changed.insert(rows_[at].id);
            changed.push_back(static_cast<int>(at));
            made_.erase(static_cast<int>(at));
        }
    }
    tell(changed, published);
}

void DownloadsModel::tell(const std::vector<int>& changed, const Published& published) {
    for (std::size_t first = 0; first < changed.size();) {
        std::size_t last = first;
        while (last + 1 < changed.size() && changed[last + 1] == changed[last] + 1) {
            ++last;
        }
        emit dataChanged(index(changed[first]), index(changed[last]));
        first = last + 1;
    }
    updating_ = false;
    if (published.reshaped || !published.changed.empty()) {
        rowsSubscribers_.send(published);
    }
}

void DownloadsModel::setSelection(std::set<std::int64_t> selection) {
    if (selection == selection_) {
        return;
    }
    selection_ = std::move(selection);
    selectionSubscribers_.send();
}

void DownloadsModel::setInspecting(bool inspecting) {
    if (inspecting == inspecting_) {
        return;
    }
    inspecting_ = inspecting;
    inspectingSubscribers_.send();
}

void DownloadsModel::setNotice(std::string notice) {
    if (notice == notice_) {
        return;
    }
    notice_ = std::move(notice);
    noticeSubscribers_.send();
}

MarblethCore::Subscription DownloadsModel::onNotice(std::function<void()> changed) {
    return noticeSubscribers_.add(std::move(changed));
}

MarblethCore::Subscription DownloadsModel::onRows(std::function<void(const Published&)> published) {
    return rowsSubscribers_.add(std::move(published));
}

MarblethCore::Subscription DownloadsModel::onSelection(std::function<void()> changed) {
    return selectionSubscribers_.add(std::move(changed));
}

MarblethCore::Subscription DownloadsModel::onInspecting(std::function<void()> changed) {
    return inspectingSubscribers_.add(std::move(changed));
}

} // namespace RillvaneUI
