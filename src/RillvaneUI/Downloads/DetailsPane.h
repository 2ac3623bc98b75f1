#pragma once

#include "RillvaneUI/Downloads/Details.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QFormLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace RillvaneUI {

class PiecesBar;

// The side column describing the one selected download: its pieces, its checksum, size, bytes, connections,
// folder with the rule that chose it, the date it was added and its link. Its buttons ask the window to open the
// checksum or fresh-link sheet; it changes nothing itself.
class DetailsPane final : public QWidget {
    Q_OBJECT

public:
    using Ask = std::function<void(const DownloadRow& row)>;

    static constexpr int minimumWidth = 240;
    static constexpr int idealWidth = 280;
    static constexpr int maximumWidth = 360;

    DetailsPane(Ask updateLink, Ask setChecksum, QWidget* parent = nullptr);

    // The row to describe; none shows "Select a download".
    void show(const std::optional<DownloadRow>& row);
    const std::optional<DownloadRow>& row() const { return row_; }

    // For the window's details button, placed at the top of the pane while it shows.
    QWidget& header() { return *header_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int columnMargin = 16;
    static constexpr int digestSpacing = 8;

    // The constructor's steps: the two pages, and the sections of the one that describes a download.
    QWidget* buildEmptyPage(QWidget* holder);
    QWidget* buildDetailsPage(QWidget* holder);
    void addPiecesSection(QVBoxLayout& column, QWidget* content);
    void addChecksumSection(QVBoxLayout& column, QWidget* content);
    void addFacts(QVBoxLayout& column, QWidget* content);
    void addLinkSection(QVBoxLayout& column, QWidget* content);

    void fill(const DownloadRow& row);
    // Puts the expected digest beside its algorithm's name when both fit the column's width, else below it.
    void fitDigest();
    void fitName();

    Ask updateLink_;
    Ask setChecksum_;
    std::optional<DownloadRow> row_;
    QWidget* header_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    PiecesBar* bar_ = nullptr;
    QLabel* name_ = nullptr;
    QString fullName_;
    QLabel* piecesFooter_ = nullptr;
    QLabel* noChecksum_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QBoxLayout* digestRow_ = nullptr;
    QLabel* algorithm_ = nullptr;
    QLabel* digest_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* ownDigest_ = nullptr;
    QPushButton* checksumButton_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* downloaded_ = nullptr;
    QLabel* connections_ = nullptr;
    QLabel* folder_ = nullptr;
    QLabel* rule_ = nullptr;
    QLabel* added_ = nullptr;
    QLabel* link_ = nullptr;
    QPushButton* updateLinkButton_ = nullptr;
};

} // namespace RillvaneUI
