/*
 * Two dialogs that each take one line of pasted text, a checksum or a fresh link for a download.
 * Both constructors follow one path: column puts in the title and explanation, the field follows,
 * closingButtons ends the button row, and fit sets the height last. Every edit parses the field
 * through SheetState to enable the default button, and a click parses it again, so no parsed value
 * is kept between the two. Results leave through the callback given at construction, with the id
 * copied from the row.
 */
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
#include <tuple>
#include <utility>

namespace RillvaneUI {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Changes one role in a copy of the label's palette and sets that back, so its other colours stay.
void colour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

// Title, explanation, field, then the row of buttons, 12 apart and 20 in from every side.
QVBoxLayout* column(QDialog& sheet, int width, std::string_view title, std::string_view explanation) {
    Marbleth::Style::dialog(sheet);
    sheet.setFixedWidth(width);
    // Constructed with the sheet as parent, the layout becomes the sheet's own, which is where fit
    // finds it.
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
    // Works the layout out now instead of at the next event, so a label just shown, hidden or
    // given new text already counts in the height below.
    layout->activate();
    // The wrapped explanation makes the height depend on the width. That width is fixed by column,
    // so it is right even before the sheet is shown.
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet.width()) : layout->totalSizeHint().height();
    sheet.setFixedHeight(height);
}

// The row's trailing buttons: Cancel, which closes the sheet, then the default button `action`, disabled until
// the field holds what it takes.
std::pair<QPushButton*, QPushButton*> closingButtons(QDialog& sheet, QHBoxLayout& row, const QString& action) {
    // Takes up the spare width, so a button already in the row, such as Remove, stays at the
    // leading edge.
    row.addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &sheet);
    // Buttons in a dialog are auto-default unless told otherwise, and with the focus here Enter
    // would then press this one instead of the default.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, &sheet, &QDialog::reject);
    row.addWidget(cancel);
    auto* confirm = new QPushButton(action, &sheet);
    confirm->setDefault(true);
    // Matches the empty field: textChanged is not emitted until something is typed, and Enter does
    // nothing while the default button is disabled.
    confirm->setEnabled(false);
    row.addWidget(confirm);
    return {cancel, confirm};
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
    // A hidden label takes no room in the layout, so the first fit leaves it out.
    status_->hide();
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout();
    if (hasChecksum_) {
        remove_ = new QPushButton(QStringLiteral("Remove"), this);
        remove_->setAutoDefault(false);
        connect(remove_, &QPushButton::clicked, this, [this] {
            // An absent checksum is how the callback is told to remove the one there is.
            set_(id_, std::nullopt);
            accept();
        });
        buttons->addWidget(remove_);
    }
    std::tie(cancel_, check_) = closingButtons(*this, *buttons, QStringLiteral("Check"));
    connect(check_, &QPushButton::clicked, this, [this] {
        const SheetState::Checksum now = SheetState::checksum(hasChecksum_, field_->text().toStdString());
        if (!now.parsed) {
            return;
        }
        set_(id_, now.parsed);
        accept();
    });
    layout->addLayout(buttons);
    // Connected once the status label and Check exist, since typed uses both.
    connect(field_, &QLineEdit::textChanged, this, &ChecksumSheet::typed);
    fit(*this);
}

void ChecksumSheet::typed() {
    const SheetState::Checksum state = SheetState::checksum(hasChecksum_, field_->text().toStdString());
    status_->setVisible(state.status.has_value());
    status_->setText(QString::fromStdString(state.status.value_or("")));
    // Both colours start from the sheet's palette, as the label's own still holds the colour set
    // by the previous edit.
    colour(*status_, state.statusRed ? Marbleth::Style::readable(QColor(0xFF, 0x3B, 0x30), palette())
                                     : Marbleth::Style::secondary(palette()));
    check_->setEnabled(state.parsed.has_value());
    // Comes after the label's visibility and text are set, as both change the height; clearing the
    // field makes the sheet shorter again.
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
    std::tie(cancel_, update_) = closingButtons(*this, *buttons, QStringLiteral("Update"));
    connect(update_, &QPushButton::clicked, this, [this] {
        if (auto link = SheetState::link(field_->text().toStdString()).link) {
            // The link lives only as long as this if, so the callback has to copy whatever it
            // keeps.
            updateLink_(id_, *link);
        }
        accept();
    });
    layout->addLayout(buttons);
    // No status line here, so typing never changes the height and the single fit below is enough.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        update_->setEnabled(SheetState::link(typed.toStdString()).link.has_value());
    });
    fit(*this);
}

} // namespace RillvaneUI
