/*
 * Keeps a filtered copy of the download rows for a Qt view and turns each new set of rows into the
 * smallest row signals it can. follow and setFilter both work out the wanted rows and hand them to
 * apply, which either updates changed rows in place or merges the old list into the new one by
 * removals, moves and insertions. The id-to-row index is rebuilt whenever rows may have shifted.
 * The read methods answer from the copy alone, so a view sees new data only once apply has run.
 */
#include "RillvaneUI/Downloads/DownloadsListModel.h"

#include "RillvaneUI/Downloads/RowActions.h"

#include <QString>
#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace Rillvane {

DownloadsListModel::DownloadsListModel(QObject* parent) : QAbstractListModel(parent) {}

int DownloadsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

// The pointer leads into shown_ itself, so it must not be kept across a call that reaches apply,
// which may overwrite, shift or reallocate the rows.
const DownloadRow* DownloadsListModel::row(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(shown_.size())) {
        return nullptr;
    }
    return &shown_[static_cast<std::size_t>(index.row())];
}

std::optional<int> DownloadsListModel::position(std::int64_t id) const {
    const auto found = positions_.find(id);
    return found == positions_.end() ? std::nullopt : std::optional<int>(found->second);
}

QVariant DownloadsListModel::data(const QModelIndex& index, int role) const {
    const DownloadRow* shown = row(index);
    if (shown == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(shown->name);
    case Qt::AccessibleDescriptionRole: {
        // The row reads as one element: its name, its status and its progress.
        std::string value = RowActions::accessibleValue(*shown);
        return QString::fromStdString(value.empty() ? shown->status : shown->status + ", " + value);
    }
    case IdRole:
        return QVariant::fromValue<qlonglong>(shown->id);
    default:
        return {};
    }
}

// The invalid index stands for the empty area around the rows: it takes drops, while a row does
// not offer itself as a drop target.
Qt::ItemFlags DownloadsListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// A null `published` means that what changed is unknown: apply then compares every kept row with
// its new content.
void DownloadsListModel::follow(const std::vector<DownloadRow>& rows, const DownloadsModel::Published* published) {
    apply(shownRows(rows, filter_, search_), published);
}

void DownloadsListModel::setFilter(const std::vector<DownloadRow>& rows, DownloadFilter filter, std::string search) {
    filter_ = filter;
    search_ = std::move(search);
    // Rows stay as they are; only which ones show changes.
    DownloadsModel::Published unchanged;
    // Without this, a new filter that shows as many rows as the old one would take the short path
    // in apply, find no changed ids to check and leave the old rows standing.
    unchanged.reshaped = true;
    apply(shownRows(rows, filter_, search_), &unchanged);
}

// Needed after any insertion, removal or move, since each shifts the rows behind it.
void DownloadsListModel::reindex() {
    positions_.clear();
    positions_.reserve(shown_.size());
    for (std::size_t index = 0; index < shown_.size(); ++index) {
        positions_.emplace(shown_[index].id, static_cast<int>(index));
    }
}

void DownloadsListModel::apply(const std::vector<const DownloadRow*>& wanted,
                               const DownloadsModel::Published* published) {
    touched_ = 0;
    const bool sameShape = published != nullptr && !published->reshaped && wanted.size() == shown_.size();
    if (sameShape) {
        // Nothing came or went: only the changed rows that are shown are told about, unless one of them now
        // passes the filter differently, which moves rows.
        bool fits = true;
        // All changed ids are checked before any row is written, so a mismatch falls through to
        // the full merge with nothing half updated. A changed row that is not shown also leads
        // there.
        for (std::int64_t id : published->changed) {
            const auto at = position(id);
            if (!at || wanted[static_cast<std::size_t>(*at)]->id != id) {
                fits = false;
                break;
            }
        }
        if (fits) {
            for (std::int64_t id : published->changed) {
                const int at = *position(id);
                shown_[static_cast<std::size_t>(at)] = *wanted[static_cast<std::size_t>(at)];
                const QModelIndex changed = index(at);
                emit dataChanged(changed, changed);
                ++touched_;
            }
            return;
        }
    }

    std::unordered_set<std::int64_t> wantedIds;
    wantedIds.reserve(wanted.size());
    for (const DownloadRow* row : wanted) {
        wantedIds.insert(row->id);
    }
    // Rows that go, from the bottom up, in runs.
    for (int end = static_cast<int>(shown_.size()); end > 0;) {
        if (wantedIds.contains(shown_[static_cast<std::size_t>(end - 1)].id)) {
            --end;
            continue;
        }
        int start = end - 1;
        while (start > 0 && !wantedIds.contains(shown_[static_cast<std::size_t>(start - 1)].id)) {
            --start;
        }
        beginRemoveRows(QModelIndex(), start, end - 1);
        shown_.erase(shown_.begin() + start, shown_.begin() + end);
        endRemoveRows();
        touched_ += static_cast<std::size_t>(end - start);
        end = start;
    }
    reindex();

    // What stays keeps its order (the engine only appends and removes), so each wanted row is the next one kept,
    // or starts a run of new rows inserted at its place, or, should the order ever differ, is a kept row moved up.
    std::unordered_set<std::int64_t> present;
    present.reserve(shown_.size());
    for (const DownloadRow& row : shown_) {
        present.insert(row.id);
    }
    // Rows before `at` already match `wanted`. Only wanted ids are left in shown_, so nothing
    // remains over at the end.
    for (std::size_t at = 0; at < wanted.size();) {
        const DownloadRow& want = *wanted[at];
        const int position = static_cast<int>(at);
        if (at < shown_.size() && shown_[at].id == want.id) {
            const bool mayDiffer = published == nullptr || published->changed.contains(want.id);
            if (mayDiffer && !(shown_[at] == want)) {
                shown_[at] = want;
                emit dataChanged(index(position), index(position));
                ++touched_;
            }
            ++at;
            continue;
        }
        if (present.contains(want.id)) {
            // The search can start at `at`, as the rows before it are settled. The row is found
            // further down, so erasing it leaves `position` valid for the insertion.
            const auto later = std::find_if(shown_.begin() + static_cast<std::ptrdiff_t>(at), shown_.end(),
                                            [&](const DownloadRow& row) { return row.id == want.id; });
            const int from = static_cast<int>(later - shown_.begin());
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), position);
            shown_.erase(later);
            shown_.insert(shown_.begin() + position, want);
            endMoveRows();
            ++touched_;
            ++at;
            continue;
        }
        // With ids 1 and 4 shown and 1, 2, 3, 4 wanted, the run starts at 1 and `end` stops at 3:
        // rows 1 to 2 are announced, the last one inclusive as Qt expects, and the merge goes on
        // at 4.
        std::size_t end = at + 1;
        while (end < wanted.size() && !present.contains(wanted[end]->id)) {
            ++end;
        }
        beginInsertRows(QModelIndex(), position, static_cast<int>(end) - 1);
        std::vector<DownloadRow> run;
        run.reserve(end - at);
        for (std::size_t each = at; each < end; ++each) {
            run.push_back(*wanted[each]);
        }
        shown_.insert(shown_.begin() + position, std::make_move_iterator(run.begin()),
                      std::make_move_iterator(run.end()));
        endInsertRows();
        touched_ += end - at;
        at = end;
    }
    reindex();
}

} // namespace Rillvane
