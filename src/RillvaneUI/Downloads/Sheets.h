#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace RillvaneUI {

// The sheet that adds, changes or removes the checksum a download's file is checked against. Its text starts
// empty; Check is enabled only for text that holds a checksum, which is what it hands on.
class ChecksumSheet final : public QDialog {
    Q_OBJECT

public:
    using Set = std::function<void(std::int64_t id, std::optional<RillvaneCore::Checksum> checksum)>;

    static constexpr int sheetWidth = 460;

    ChecksumSheet(const DownloadRow& row, Set set, QWidget* parent = nullptr);

    QLineEdit& field() { return *field_; }
    QLabel& status() { return *status_; }
    QPushButton& check() { return *check_; }
    QPushButton* remove() { return remove_; }
    QPushButton& cancel() { return *cancel_; }

private:
    void typed();

    std::int64_t id_;
    bool hasChecksum_;
    Set set_;
    QLineEdit* field_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* check_ = nullptr;
};

// The sheet that gives a download a fresh link: the first http or https link in what is pasted.
class UpdateLinkSheet final : public QDialog {
    Q_OBJECT

public:
    using Update = std::function<void(std::int64_t id, const System::Url& link)>;

    static constexpr int sheetWidth = 440;

    UpdateLinkSheet(const DownloadRow& row, Update update, QWidget* parent = nullptr);

    QLineEdit& field() { return *field_; }
    QPushButton& updateButton() { return *update_; }
    QPushButton& cancel() { return *cancel_; }

private:
    std::int64_t id_;
    Update updateLink_;
    QLineEdit* field_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* update_ = nullptr;
};

} // namespace RillvaneUI
