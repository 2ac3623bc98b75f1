/*
 * Keeps a Qt list of rows in step with the engine's downloads and tells both the views and the
 * `onRows` followers what changed. `update(change)` is the centre: it first refreshes the rules
 * and the network kind that rows are worded by, then checks with `fits` that the notice continues
 * from the rows held, and applies it as removals, insertions and changed rows, or rebuilds
 * everything when it does not. The id-to-position map, the tally of states and the set of rows
 * awaiting a check are derived from `rows_`, so code that alters a row has to keep them matching.
 * Followers hear of the result once, after the views.
 */
#include "RillvaneUI/Downloads/DownloadsModel.h"

#include "RillvaneText/Format.h"

#include <QString>
#include <algorithm>
#include <unordered_set>
#include <utility>

namespace RillvaneUI {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;

// A `string_view` need not end in a null character, so its length is passed along with its data.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

DownloadsModel::DownloadsModel(RillvaneEngine::DownloadViews views, Rules rules)
    : views_(views), rulesSource_(std::move(rules)) {}

DownloadsModel::~DownloadsModel() = default;

// The list is flat: only the invalid root index has rows beneath it, as Qt expects of a list
// model.
int DownloadsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags DownloadsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        // Qt asks for the flags of the invalid index when something is dragged between rows or
        // over the empty area, so drops are accepted there and not on a row itself.
        return Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Answers from the stored line alone and never asks the engine, so painting stays cheap. A role it
// does not know, or an index past the rows, gives an invalid `QVariant`.
QVariant DownloadsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const Shown& row = rows_[static_cast<std::size_t>(index.row())];
    const RowLine& line = row.line;
    switch (role) {
    case IdRole:
        return QVariant::fromValue<qlonglong>(line.id);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(line.name);
    case Qt::AccessibleDescriptionRole:
        // The row reads as one element: its name, its status and its progress.
        return QString::fromStdString(row.value.empty() ? row.status() : row.status() + ", " + row.value);
    // Goes through `status()` rather than `line.status`, which may still name an earlier place in
    // line.
    case StatusRole:
        return QString::fromStdString(row.status());
    case StateRole:
        return static_cast<int>(line.state.which());
    case FractionRole:
        return line.fraction ? QVariant(*line.fraction) : QVariant();
    case BarRole:
        return static_cast<int>(row.bar);
    case ButtonRole:
    case ButtonSymbolRole:
    case ButtonHelpRole:
        // The three button roles leave the switch here to share the one test below for a row
        // without a button.
        break;
    default:
        return {};
    }
    const auto& button = row.button;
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

// Adding or removing rows shifts many positions at once, so those steps only mark the map stale,
// and the first lookup afterwards rebuilds it in one pass. Lookups in between cost one hash
// search, which the loops over ids elsewhere here count on.
std::optional<int> DownloadsModel::position(std::int64_t id) const {
    if (positionsStale_) {
        positions_.clear();
        positions_.reserve(rows_.size());
        for (std::size_t at = 0; at < rows_.size(); ++at) {
            positions_.emplace(rows_[at].line.id, static_cast<int>(at));
        }
        positionsStale_ = false;
    }
    const auto found = positions_.find(id);
    return found == positions_.end() ? std::nullopt : std::optional(found->second);
}

// The position only supplies an id; the row itself is read from the engine now, so it can be newer
// than the line on screen, and is null too when the engine no longer has that download.
std::unique_ptr<DownloadRow> DownloadsModel::rowAt(int position) const {
    return position < 0 || position >= static_cast<int>(rows_.size())
               ? nullptr
               : makeRow(rows_[static_cast<std::size_t>(position)].line.id);
}

std::unique_ptr<DownloadRow> DownloadsModel::row(std::int64_t id) const {
    return position(id) ? makeRow(id) : nullptr;
}

// The pointer leads into `rows_`, so it must not be kept across an update: rows that are inserted,
// erased or reset leave it dangling. The same holds for `stateAt`.
const std::string* DownloadsModel::nameAt(int position) const {
    return position < 0 || position >= static_cast<int>(rows_.size())
               ? nullptr
               : &rows_[static_cast<std::size_t>(position)].line.name;
}

const RillvaneCore::DownloadState* DownloadsModel::stateAt(int position) const {
    return position < 0 || position >= static_cast<int>(rows_.size())
               ? nullptr
               : &rows_[static_cast<std::size_t>(position)].line.state;
}

std::vector<DownloadRow> DownloadsModel::rows(const std::set<std::int64_t>& ids) const {
    // The set is ordered by id, not by place on screen, so the positions are gathered and sorted
    // first. With ids 3, 8 and 9 at positions 6, 1 and 0, the rows come out as 9, 8, 3.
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
        if (std::unique_ptr<DownloadRow> row = rowAt(position)) {
            made.push_back(std::move(*row));
        }
    }
    return made;
}

void DownloadsModel::forEachState(const std::function<void(Case, std::optional<DownloadState::Wait>)>& visit) const {
    for (const auto& [key, rows] : states_) {
        // `count` lowers an entry to zero without erasing it, so states that no row is in any more
        // are passed over here.
        if (rows > 0) {
            visit(static_cast<Case>(key.first),
                  key.second < 0
                      ? std::nullopt
                      : std::optional(DownloadState::Wait(static_cast<DownloadState::Wait::Value>(key.second))));
        }
    }
}

// Captures what later decisions rest on beside the visible texts: `running` has the row read again
// though its revision stays equal, and `awaitingCheck` holds only for a finished download with a
// checksum and no result. `wordedFor` starts at 0, as a fresh status names its own place.
DownloadsModel::Shown DownloadsModel::Shown::of(const DownloadRow& row, std::uint64_t revision) {
    return Shown{.line = row,
                 .value = RowActions::accessibleValue(row),
                 .bar = RowActions::bar(row),
                 .button = RowActions::button(row),
                 .running = row.connections > 0 || row.state.isRunning(),
                 .awaitingCheck = row.is(Case::finished) && row.checksum && !row.checksumResult,
                 .revision = revision};
}

std::string DownloadsModel::Shown::status() const {
    // A row is only left unworded once its line was found to be a queued line at that place (moveInLine).
    return wordedFor != 0 && line.place
               ? RillvaneText::Format::requeued(line.status, wordedFor, *line.place).value_or(line.status)
               : line.status;
}

// Makes the stored text current, so that it can be compared with a freshly worded one. The status
// must be worded before `wordedFor` is cleared, since `status()` needs the old place to find it in
// the text.
void DownloadsModel::Shown::settle() {
    if (wordedFor != 0) {
        line.status = status();
        wordedFor = 0;
    }
}

// Wait reasons are cast to int, with -1 for a state that has none; `forEachState` turns a negative
// second value back into an absent reason.
DownloadsModel::StateKey DownloadsModel::stateKey(const Shown& shown) {
    const auto wait = shown.line.state.waitReason();
    return {static_cast<int>(shown.line.state.which()), wait ? static_cast<int>(*wait) : -1};
}

// Must be called with -1 while the row still holds the state it was counted under, and with 1 once
// it holds the new one. Otherwise the wrong tally is lowered, and an unsigned tally at zero would
// wrap round.
void DownloadsModel::count(const Shown& shown, int by) {
    std::size_t& rows = states_[stateKey(shown)];
    rows = by > 0 ? rows + 1 : rows - 1;
    if (by > 0 && shown.awaitingCheck) {
        awaiting_.insert(shown.line.id);
    } else if (by < 0) {
        awaiting_.erase(shown.line.id);
    }
}

// Words the row by the rules and network kind the model holds, so `update` has to refresh both
// before it makes rows.
DownloadRow DownloadsModel::makeRow(const RillvaneEngine::DownloadView& download) const {
    return DownloadRow::make(download, sharedRules_, limited_);
}

std::unique_ptr<DownloadRow> DownloadsModel::makeRow(std::int64_t id) const {
    const std::optional<RillvaneEngine::DownloadView> download = views_.view(id);
    return download ? std::make_unique<DownloadRow>(makeRow(*download)) : nullptr;
}

std::optional<DownloadsModel::Shown> DownloadsModel::make(std::int64_t id) const {
    const std::optional<RillvaneEngine::DownloadView> download = views_.view(id);
    return download ? std::optional(Shown::of(makeRow(*download), download->revision)) : std::nullopt;
}

bool DownloadsModel::mayDiffer(const RillvaneEngine::DownloadStamp& download, const Shown& shown) {
    // An equal revision is an equal record; the values of running transfers change without one.
    return download.revision != shown.revision || shown.running || download.running;
}

bool DownloadsModel::takeRules(std::vector<RillvaneCore::Rule> rules) {
    // The comparison includes the order of the rules, so the same rules in another order count as
    // changed and have every row made again.
    if (rules == rules_) {
        return false;
    }
    DownloadRow::Rules shared;
    shared.reserve(rules.size());
    for (const RillvaneCore::Rule& rule : rules) {
        // A rule that stays as it was keeps its object, so that the rows naming it show as they did.
        const auto kept = std::ranges::find_if(
            sharedRules_, [&](const std::shared_ptr<const RillvaneCore::Rule>& held) { return *held == rule; });
        shared.push_back(kept != sharedRules_.end() ? *kept : std::make_shared<const RillvaneCore::Rule>(rule));
    }
    rules_ = std::move(rules);
    // Replaced only after the loop, which searches the old list for objects to keep.
    sharedRules_ = std::move(shared);
    return true;
}

// Builds by comparison the notice that would lead from the present rows to the engine's list, so
// that a full read takes the same path as an ordinary notice. With no rows yet, each download is
// added at 0, 1, 2 and so on, which `fits` accepts.
DownloadsModel::Change DownloadsModel::everything() const {
    Change all;
    // A place in line can change while the revision stays equal, so `mayDiffer` alone would miss
    // it; this has the places compared as well.
    all.queueMoved = true;
    std::unordered_set<std::int64_t> listed;
    std::size_t at = 0;
    views_.forEachStamp([&](const RillvaneEngine::DownloadStamp& download) {
        listed.insert(download.id);
        if (const auto shown = position(download.id)) {
            if (mayDiffer(download, rows_[static_cast<std::size_t>(*shown)])) {
                all.changed.push_back(download.id);
            }
        } else {
            all.added.push_back(Change::Added{.id = download.id, .position = at});
        }
        ++at;
    });
    for (const Shown& shown : rows_) {
        if (!listed.contains(shown.line.id)) {
            all.removed.push_back(shown.line.id);
        }
    }
    std::ranges::sort(all.changed);
    std::ranges::sort(all.removed);
    return all;
}

// Replays the notice on the row count alone. With 5 rows, one removed and two added at positions 4
// and 5, the count goes 4, 5, 6 and the engine must hold 6 downloads. Positions count in the
// engine's order, oldest first, which is the reverse of `rows_`. A mismatch means that the rows
// missed something, and the caller resets them.
bool DownloadsModel::fits(const Change& change) const {
    std::size_t staying = rows_.size();
    for (std::int64_t id : change.removed) {
        staying -= position(id) ? 1 : 0;
    }
    // The added downloads come after all others; one that already has a row (read by a full update meanwhile) is
    // only changed.
    for (const Change::Added& added : change.added) {
        if (position(added.id)) {
            continue;
        }
        if (added.position != staying) {
            return false;
        }
        ++staying;
    }
    return staying == views_.count();
}

void DownloadsModel::dropGone(const std::vector<std::int64_t>& ids, Published& published) {
    std::vector<int> gone;
    for (std::int64_t id : ids) {
        if (const auto at = position(id)) {
            gone.push_back(*at);
        }
    }
    std::ranges::sort(gone);
    // From the bottom up, in runs, so that the positions above stay.
    for (auto end = gone.rbegin(); end != gone.rend();) {
        auto start = end;
        while (std::next(start) != gone.rend() && *std::next(start) == *start - 1) {
            ++start;
        }
        beginRemoveRows(QModelIndex(), *start, *end);
        for (int at = *start; at <= *end; ++at) {
            // The tallies are lowered before the erase, while the rows can still be read for their
            // state.
            count(rows_[static_cast<std::size_t>(at)], -1);
        }
        // Qt's removal range includes its last row, whereas `erase` stops before its end, hence
        // the added 1.
        rows_.erase(rows_.begin() + *start, rows_.begin() + *end + 1);
        // Marked before `endRemoveRows`, whose signal can lead a listener to ask for a position.
        positionsStale_ = true;
        endRemoveRows();
        published.reshaped = true;
        end = std::next(start);
    }
}

// Passes over ids that already have a row, and downloads the engine no longer has by now. The rows
// are made before Qt is told, because the insertion must announce exactly how many will come.
void DownloadsModel::placeAdded(const std::vector<Change::Added>& added, Published& published) {
    std::vector<Shown> made;
    for (const Change::Added& each : added) {
        if (position(each.id)) {
            continue;
        }
        if (std::optional<Shown> shown = make(each.id)) {
            made.push_back(std::move(*shown));
        }
    }
    // An insertion of no rows would be announced as the range 0 to -1, which Qt does not accept.
    if (made.empty()) {
        return;
    }
    // Newest first: the last added is the top row.
    std::ranges::reverse(made);
    beginInsertRows(QModelIndex(), 0, static_cast<int>(made.size()) - 1);
    for (const Shown& shown : made) {
        count(shown, 1);
        published.changed.insert(shown.line.id);
    }
    rebuilt_ += made.size();
    rows_.insert(rows_.begin(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    positionsStale_ = true;
    endInsertRows();
    published.reshaped = true;
}

// Tries the cheap way for a queued row: compare the place and the status without building a whole
// row. `notOnlyItsPlace` sends the caller on to the full remake, for a row not in line before or
// now, a changed revision or running values.
DownloadsModel::Replaced DownloadsModel::replace(const RillvaneEngine::DownloadView& download, Shown& kept) const {
    // Done before any comparison, as the status stored may still name an earlier place.
    kept.settle();
    if (!kept.line.place || !download.place || mayDiffer(download.stamp(), kept)) {
        return Replaced::notOnlyItsPlace;
    }
    // The same record still queued: only its place in the line may have moved, which its status says.
    std::string status = RillvaneText::Format::status(download, limited_);
    if (download.place == kept.line.place && status == kept.line.status) {
        return Replaced::unchanged;
    }
    kept.line.place = download.place;
    kept.line.status = std::move(status);
    return Replaced::moved;
}

// Gives each id the least work that suffices: the place alone through `replace`, else a whole new
// `Shown` compared with the old one. Ids without a row or without a download are passed over. A
// row that comes out equal is not told to the views.
void DownloadsModel::remake(const std::vector<std::int64_t>& ids, bool reworded, Published& published,
                            std::vector<int>& changed) {
    for (std::int64_t id : ids) {
        const auto at = position(id);
        const std::optional<RillvaneEngine::DownloadView> download =
            at ? views_.view(id) : std::optional<RillvaneEngine::DownloadView>();
        if (!download) {
            continue;
        }
        if (!reworded) {
            const Replaced replaced = replace(*download, rows_[static_cast<std::size_t>(*at)]);
            if (replaced == Replaced::moved) {
                changed.push_back(*at);
                published.changed.insert(id);
            }
            if (replaced != Replaced::notOnlyItsPlace) {
                continue;
            }
        }
        Shown now = Shown::of(makeRow(*download), download->revision);
        Shown& kept = rows_[static_cast<std::size_t>(*at)];
        // With `reworded` set, `replace` was not called, so the row is settled here. Equality
        // covers `wordedFor` and the status text, and a pending place would make equal rows look
        // different.
        kept.settle();
        if (now == kept) {
            continue;
        }
        // The old state is uncounted before the assignment overwrites it, and the new one counted
        // after.
        count(kept, -1);
        kept = std::move(now);
        count(kept, 1);
        changed.push_back(*at);
        published.changed.insert(id);
    }
}

std::vector<std::int64_t> DownloadsModel::moveInLine(const Reads& reads, Published& published,
                                                     std::vector<int>& changed) {
    // When the line moves, every queued row behind the move takes its new place: rows the list can't read again by
    // the thousand at every frame. Their records are as they were (a notice names every download whose record
    // changed), so only the place in their status changes.
    std::vector<std::int64_t> unmoved;
    for (const Moved& moved : reads.moved) {
        if (std::ranges::binary_search(reads.ids, moved.id)) {
            // The search needs `reads.ids` sorted, which `toRead` sees to.
            continue; // read again whole
        }
        const auto at = position(moved.id);
        if (!at) {
            continue;
        }
        Shown& row = rows_[static_cast<std::size_t>(*at)];
        RowLine& line = row.line;
        // The status is checked to be a queued line at the place it names once, when the row first moves; it is
        // worded for the new place only when it is read.
        const bool movable =
            line.place && line.state.which() == Case::queued &&
            (row.wordedFor != 0 || RillvaneText::Format::requeued(line.status, *line.place, moved.place).has_value());
        if (!movable) {
            unmoved.push_back(moved.id);
            continue;
        }
        if (row.wordedFor == 0) {
            // Only the first move records the place the text names. A row worded for 5 that moves
            // to 4 and then 3 keeps `wordedFor` at 5, and `status()` rewrites 5 as 3 in one step.
            row.wordedFor = *line.place;
        }
        line.place = moved.place;
        if (row.wordedFor == moved.place) {
            // Back at the place its text names, the row has nothing left to reword.
            row.wordedFor = 0;
        }
        changed.push_back(*at);
        published.changed.insert(moved.id);
    }
    return unmoved;
}

// Sorts the positions and joins neighbours, so that the views get one signal for each run: 4, 1, 2
// becomes 1 to 2 and 4 to 4. The signal names no roles, which Qt takes to mean that all of them
// may have changed.
void DownloadsModel::tellChanged(std::vector<int> changed) {
    rebuilt_ += changed.size();
    std::ranges::sort(changed);
    for (std::size_t first = 0; first < changed.size();) {
        std::size_t last = first;
        while (last + 1 < changed.size() && changed[last + 1] == changed[last] + 1) {
            ++last;
        }
        emit dataChanged(index(changed[first]), index(changed[last]));
        first = last + 1;
    }
}

void DownloadsModel::reset(Published& published) {
    beginResetModel();
    rows_.clear();
    states_.clear();
    awaiting_.clear();
    views_.forEach([&](const RillvaneEngine::DownloadView& download) {
        Shown shown = Shown::of(makeRow(download), download.revision);
        count(shown, 1);
        published.changed.insert(shown.line.id);
        rows_.push_back(std::move(shown));
    });
    // The engine lists the oldest first, so the rows are appended in its order and turned round
    // once at the end.
    std::ranges::reverse(rows_);
    positionsStale_ = true;
    rebuilt_ = rows_.size();
    endResetModel();
    published.reshaped = true;
}

// Sorts the work into ids to read from the engine and rows that merely moved. It has to run after
// the removed rows are gone and before the added ones come in: new rows are made from the current
// downloads and need no second read.
DownloadsModel::Reads DownloadsModel::toRead(const Change& change, bool reworded) const {
    Reads reads;
    std::vector<std::int64_t>& ids = reads.ids;
    // Every row is made anew in this case, its place included, so the line is not looked at
    // separately.
    if (reworded) {
        ids.reserve(rows_.size());
        for (const Shown& shown : rows_) {
            ids.push_back(shown.line.id);
        }
    } else {
        ids.insert(ids.end(), awaiting_.begin(), awaiting_.end());
        ids.insert(ids.end(), change.changed.begin(), change.changed.end());
        // Rows are made for the added downloads that have none; those that have one were made by a full update since.
        for (const Change::Added& added : change.added) {
            if (position(added.id)) {
                ids.push_back(added.id);
            }
        }
        if (change.queueMoved) {
            // Those whose place differs: queued at another place, or no longer queued.
            std::vector<bool> queued(rows_.size(), false);
            std::int64_t place = 0;
            for (const std::int64_t id : views_.queueOrder()) {
                // Places count from 1, and a download without a row still takes one. When the
                // first of three queued downloads leaves, the others go from 2 and 3 to 1 and 2
                // and land in `moved`, with no read.
                ++place;
                const auto at = position(id);
                if (!at) {
                    continue;
                }
                queued[static_cast<std::size_t>(*at)] = true;
                const RowLine& line = rows_[static_cast<std::size_t>(*at)].line;
                if (line.place == place) {
                    continue;
                }
                if (line.place) {
                    reads.moved.push_back(Moved{.id = id, .place = place});
                } else {
                    // The row was not queued when it was made, so its state has changed too and it
                    // needs a full read.
                    ids.push_back(id);
                }
            }
            // What remains are rows that still show a place although the line no longer holds
            // them.
            for (std::size_t at = 0; at < rows_.size(); ++at) {
                if (rows_[at].line.place && !queued[at]) {
                    ids.push_back(rows_[at].line.id);
                }
            }
        }
    }
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    return reads;
}

void DownloadsModel::drop() {
    // Cleared even when there are no rows, so that the next notice reads everything instead of
    // being applied to a list that followed nothing.
    following_ = false;
    if (rows_.empty()) {
        return;
    }
    beginResetModel();
    rows_ = {};
    positions_ = {};
    positionsStale_ = true;
    states_ = {};
    awaiting_ = {};
    endResetModel();
}

void DownloadsModel::update() {
    if (rowsSubscribers_.count() == 0) {
        // Nobody shows the rows (no Downloads window was made): a list of thousands keeps none, and the next
        // follower's first update reads them all.
        drop();
        return;
    }
    // Set before the call below, which would otherwise come straight back here.
    following_ = true;
    update(everything());
}

void DownloadsModel::update(const Change& change) {
    if (rowsSubscribers_.count() == 0 || !following_) {
        update();
        return;
    }
    const auto limited = views_.limitedNetwork();
    // Every row may name a rule and words its status by the network kind.
    const bool rulesChanged = takeRules(rulesSource_ ? rulesSource_() : std::vector<RillvaneCore::Rule>{});
    // Compared before `limited_` takes the new value; the rows made further down are worded by
    // that new value.
    const bool reworded = rulesChanged || limited != limited_;
    limited_ = limited;

    updating_ = true;
    rebuilt_ = 0;
    Published published;
    if (fits(change)) {
        dropGone(change.removed, published);
        Reads reads = toRead(change, reworded);
        placeAdded(change.added, published);
        // Collected only after rows were removed and inserted, so the positions are final when
        // `tellChanged` uses them.
        std::vector<int> changed;
        std::vector<std::int64_t> unmoved = moveInLine(reads, published, changed);
        if (!unmoved.empty()) {
            reads.ids.insert(reads.ids.end(), unmoved.begin(), unmoved.end());
            // The ids sent back were not in the list, as `moveInLine` skips those that are, so
            // sorting is enough and no duplicates arise.
            std::ranges::sort(reads.ids);
        }
        remake(reads.ids, reworded, published, changed);
        tellChanged(std::move(changed));
    } else {
        reset(published);
    }
    // Cleared before the followers are called: it covers the signals to the views, not what
    // followers do in answer.
    updating_ = false;
    // An update that left every row as it was sends nothing.
    if (published.reshaped || !published.changed.empty()) {
        rowsSubscribers_.send(published);
    }
}

void DownloadsModel::setNotice(std::string notice) {
    if (notice == notice_) {
        return;
    }
    notice_ = std::move(notice);
    // Sent after the text is stored, because the subscribers get no argument and have to read
    // `notice()`.
    noticeSubscribers_.send();
}

MarblethCore::Subscription DownloadsModel::onNotice(std::function<void()> changed) {
    return noticeSubscribers_.add(std::move(changed));
}

// Subscribing does not fill the rows; the next `update` does, finding a follower and `following_`
// unset.
MarblethCore::Subscription DownloadsModel::onRows(std::function<void(const Published&)> published) {
    return rowsSubscribers_.add(std::move(published));
}

} // namespace RillvaneUI
