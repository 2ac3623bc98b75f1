#include "RillvaneUI/Downloads/Sheets.h"

#include "Marbleth/Style.h"
#include "RillvaneUI/Downloads/SheetState.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace RillvaneUI {
namespace {

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

void colour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

// Title, explanation, field, then the row of buttons, 12 apart and 20 in from every side.
QVBoxLayout* column(QDialog& sheet, int width, std::string_view title, std::string_view explanation) {
    Marbleth::Style::dialog(sheet);
    sheet.setFixedWidth(width);
    auto* made = new QVBoxLayout(&sheet);
    made->setContentsMargins(20, 20, 20, 20);
    made->setSpacing(12);
    auto* heading = new QLabel(text(title), &sheet);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(Marbleth::Style::sized(13, QFont::DemiBold));
    made->addWidget(heading);
    auto* explaining = new QLabel(text(explanation), &sheet);
    explaining->setWordWrap(true);
    explaining->setFont(Marbleth::Style::sized(13));
    colour(*explaining, Marbleth::Style::secondary(explaining->palette()));
    made->addWidget(explaining);
    return made;
}

// The sheet's height made what its texts need at its width, at once: a status line that appears makes it taller
// rather than squeezing the wrapped explanation above it.
void fit(QDialog& sheet) {
    QLayout* layout = sheet.layout();
    layout->activate();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet.width()) : layout->totalSizeHint().height();
    sheet.setFixedHeight(height);
}

} // namespace

ChecksumSheet::ChecksumSheet(const DownloadRow& row, Set set, QWidget* parent)
    : QDialog(parent), id_(row.id), hasChecksum_(row.checksum.has_value()), set_(std::move(set)) {
    const SheetState::Checksum state = SheetState::checksum(hasChecksum_, "");
    setWindowTitle(QString::fromStdString(state.title));
    QVBoxLayout* layout = column(*this, sheetWidth, state.title, SheetState::checksumExplanation);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("Checksum"));
    field_->setAccessibleName(QStringLiteral("Checksum"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(13);
    field_->setFont(fixed);
    layout->addWidget(field_);
    status_ = new QLabel(this);
    status_->setFont(Marbleth::Style::sized(12));
    status_->hide();
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout();
    if (hasChecksum_) {
        remove_ = new QPushButton(QStringLiteral("Remove"), this);
        remove_->setAutoDefault(false);
        connect(remove_, &QPushButton::clicked, this, [this] {
            set_(id_, std::nullopt);
            accept();
        });
        buttons->addWidget(remove_);
    }
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    check_ = new QPushButton(QStringLiteral("Check"), this);
    check_->setDefault(true);
    check_->setEnabled(false);
    connect(check_, &QPushButton::clicked, this, [this] {
        const SheetState::Checksum now = SheetState::checksum(hasChecksum_, field_->text().toStdString());
        if (!now.parsed) {
            return;
        }
        set_(id_, now.parsed);
        accept();
    });
    buttons->addWidget(check_);
    layout->addLayout(buttons);
    connect(field_, &QLineEdit::textChanged, this, &ChecksumSheet::typed);
    fit(*this);
}

void ChecksumSheet::typed() {
    const SheetState::Checksum state = SheetState::checksum(hasChecksum_, field_->text().toStdString());
    status_->setVisible(state.status.has_value());
    status_->setText(QString::fromStdString(state.status.value_or("")));
    colour(*status_, state.statusRed ? Marbleth::Style::readable(QColor(0xFF, 0x3B, 0x30), palette())
                                     : Marbleth::Style::secondary(palette()));
    check_->setEnabled(state.parsed.has_value());
    fit(*this);
}

UpdateLinkSheet::UpdateLinkSheet(const DownloadRow& row, Update update, QWidget* parent)
    : QDialog(parent), id_(row.id), updateLink_(std::move(update)) {
    setWindowTitle(QStringLiteral("Update the link"));
    QVBoxLayout* layout = column(*this, sheetWidth, "Update the link", SheetState::linkExplanation);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("Link"));
    field_->setAccessibleName(QStringLiteral("Link"));
    field_->setFont(Marbleth::Style::sized(13));
    layout->addWidget(field_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    update_ = new QPushButton(QStringLiteral("Update"), this);
    update_->setDefault(true);
    update_->setEnabled(false);
    connect(update_, &QPushButton::clicked, this, [this] {
        if (auto link = SheetState::link(field_->text().toStdString()).link) {
            updateLink_(id_, *link);
        }
        accept();
    });
    buttons->addWidget(update_);
    layout->addLayout(buttons);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        update_->setEnabled(SheetState::link(typed.toStdString()).link.has_value());
    });
    fit(*this);
}

} // namespace RillvaneUI
