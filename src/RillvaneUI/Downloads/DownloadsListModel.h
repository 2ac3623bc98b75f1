#pragma once

#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <QAbstractListModel>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Rillvane {

// The Downloads list's rows for Qt's views: the model's rows that pass the filter and the search, kept in step by
// removing, inserting and changing single rows, never by a reset, so that selection, scrolling and an open menu
// survive a publish. Main thread only.
class DownloadsListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit DownloadsListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Follows the model's rows; `published` names the rows that changed, absent when any may have.
    void follow(const std::vector<DownloadRow>& rows, const DownloadsModel::Published* published);
    void setFilter(const std::vector<DownloadRow>& rows, DownloadFilter filter, std::string search);

    DownloadFilter filter() const { return filter_; }
    const std::string& search() const { return search_; }
    const std::vector<DownloadRow>& shown() const { return shown_; }
    // The shown row at `index`; null outside.
    const DownloadRow* row(const QModelIndex& index) const;
    // Where the download's row is shown; absent when it is not.
    std::optional<int> position(std::int64_t id) const;

    // How many rows the last change told the views about, for the benchmark.
    std::size_t touched() const { return touched_; }

private:
    void apply(const std::vector<const DownloadRow*>& wanted, const DownloadsModel::Published* published);
    void reindex();

    std::vector<DownloadRow> shown_;
    std::unordered_map<std::int64_t, int> positions_;
    DownloadFilter filter_ = DownloadFilter::all;
    std::string search_;
    std::size_t touched_ = 0;
};

} // namespace Rillvane
