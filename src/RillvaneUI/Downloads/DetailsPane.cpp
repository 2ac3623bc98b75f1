/*
 * Shows one download in a scrolling column, or an empty state when there is none. The constructor
 * builds both pages once with blank labels; after that, showing a row stores it, asks Details for
 * its texts, writes them into the labels and brings the details page forward. The stored row is
 * also what the two buttons hand to their callbacks. The name and the digest depend on the width
 * at hand, so they are fitted after each fill and again whenever the scroll area's viewport is
 * resized.
 */
#include "RillvaneUI/Downloads/DetailsPane.h"

#include "Marbleth/Style.h"
#include "RillvaneUI/Downloads/DownloadSymbols.h"
#include "RillvaneUI/Downloads/PiecesBar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

namespace RillvaneUI {
namespace {

// The system's fixed-pitch font, so that the characters of a digest's lines stand in columns.
QFont monospaced(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    return font;
}

// The bytes are read as UTF-8.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The parent owns the label. Most are made with an empty value here and get their text in fill().
QLabel* label(const QString& value, const QFont& font, QWidget* parent) {
    auto* made = new QLabel(value, parent);
    made->setFont(font);
    return made;
}

// A long word (a folder's path, a link) wraps at the column's width instead of widening the column, which would cut
// every other row at the pane's edge.
void fitToColumn(QLabel& label) {
    // Only the horizontal policy is replaced. The copy keeps the vertical one and the
    // height-for-width flag that word wrap sets, so call this after setWordWrap().
    QSizePolicy policy = label.sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label.setSizePolicy(policy);
}

// A label whose text wraps at word boundaries and, where a word (a folder's path) is wider than the column, at any
// character: its text stays the path itself, which is what a screen reader reads and a copy takes.
class BreakingLabel final : public QLabel {
public:
    // The width hint is ignored so that a long path cannot widen the column; the height is then
    // asked for the width the layout gives.
    explicit BreakingLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // QWidget would answer from the size policy; here the height depends on the width whatever the
    // policy says.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return laidOut(width).second; }
    // The size of the text on a single line. Empty text has no advance, so the layout is measured
    // at a width of at least 1.
    QSize sizeHint() const override {
        const int width = fontMetrics().horizontalAdvance(text());
        return {width, laidOut(std::max(width, 1)).second};
    }
    // One average character by one line: since the text may break anywhere, the column can shrink
    // without this label holding it open.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth(), fontMetrics().height()}; }

protected:
    // QLabel's own painting is replaced because its word wrap does not break inside a word. The
    // lines come from the same lay() that measures the height, so what is drawn matches the room
    // that was asked for.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        QTextLayout layout(text(), font());
        const int width = contentsRect().width();
        lay(layout, width);
        const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
        for (int index = 0; index < layout.lineCount(); ++index) {
            const QTextLine line = layout.lineAt(index);
            // The room left beside the line sets its start: for a line of 150 in a width of 200,
            // right alignment starts it at 50, centred at 25, and left at 0.
            const qreal slack = width - line.naturalTextWidth();
            const qreal x = horizontal & Qt::AlignRight ? slack : horizontal & Qt::AlignHCenter ? slack / 2 : 0;
            // The point has the same top for each line because draw() adds the position lay() gave
            // the line.
            line.draw(&painter, QPointF(contentsRect().left() + x, contentsRect().top()));
        }
    }

private:
    std::pair<int, int> laidOut(int width) const {
        QTextLayout layout(text(), font());
        return {width, lay(layout, width)};
    }

    // Breaks the text into lines, stacks them from 0 down and returns the height with the margins.
    // Measuring and painting both go through here, so a change to wrapping or spacing reaches
    // both.
    int lay(QTextLayout& layout, int width) const {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const qreal leading = fontMetrics().leading();
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width comes first: it is what breaks the line, and the height read below is
            // known only then.
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, y));
            y += leading + line.height();
        }
        layout.endLayout();
        // Rounded up, so that a fraction of a pixel does not cut the last line: 46.5 becomes 47
        // before the margins.
        return static_cast<int>(std::ceil(y)) + contentsMargins().top() + contentsMargins().bottom();
    }
};

// Works on a copy of the label's palette and changes its text colour alone, leaving the other
// roles as they were.
void secondary(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, Marbleth::Style::secondary(palette));
    label.setPalette(palette);
}

// For a colour that changes with the row: fill() sets the status line's again for each row with a
// checksum.
void coloured(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QLabel* sectionHeader(const char* title, QWidget* parent) {
    return label(QString::fromUtf8(title), Marbleth::Style::sized(11, QFont::DemiBold), parent);
}

} // namespace

// Both callbacks receive the row on show when their button is clicked. The pages are added in the
// order show() counts on: index 0 is the empty state, index 1 the details.
DetailsPane::DetailsPane(Ask updateLink, Ask setChecksum, QWidget* parent)
    : QWidget(parent), updateLink_(std::move(updateLink)), setChecksum_(std::move(setChecksum)) {
    setObjectName(QStringLiteral("DetailsPane"));
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(8, 4, 8, 4);
    // With the stretch first, whatever is added to this row later sits at its trailing edge.
    headerRow->addStretch();
    outer->addWidget(header_);

    auto* holder = new QWidget(this);
    pages_ = new QStackedLayout(holder);
    outer->addWidget(holder, 1);
    pages_->addWidget(buildEmptyPage(holder));
    pages_->addWidget(buildDetailsPage(holder));
    pages_->setCurrentIndex(0);
}

// Nothing to describe: the empty state.
QWidget* DetailsPane::buildEmptyPage(QWidget* holder) {
    auto* empty = new QWidget(holder);
    auto* emptyColumn = new QVBoxLayout(empty);
    // This stretch and the one at the end share the spare height, which centres the symbol and the
    // title.
    emptyColumn->addStretch();
    auto* emptySymbol = new QLabel(empty);
    emptySymbol->setPixmap(
        DownloadSymbols::image(Details::emptySymbol, 40, palette().color(QPalette::PlaceholderText)));
    emptySymbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptySymbol);
    // The title is a string_view, so its length is passed rather than relying on a terminating
    // zero.
    auto* emptyTitle = label(QString::fromUtf8(Details::emptyTitle.data(), Details::emptyTitle.size()),
                             Marbleth::Style::sized(17, QFont::DemiBold), empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addStretch();
    return empty;
}

// One download described, in a column that scrolls: pieces, checksum, the facts and the link.
QWidget* DetailsPane::buildDetailsPage(QWidget* holder) {
    scroll_ = new QScrollArea(holder);
    // The content takes the viewport's width, which is what makes its labels wrap. With the
    // horizontal scroll bar off, anything that still came out wider would be cut.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched rather than the pane, because it also changes width when a vertical
    // scroll bar takes room while the pane keeps its size.
    scroll_->viewport()->installEventFilter(this);
    auto* content = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(columnMargin, 12, columnMargin, 16);
    column->setSpacing(6);

    // Which download this is: its file's name, on one line with its middle left out when too long.
    name_ = label({}, Marbleth::Style::font(Marbleth::Style::Text::headline), content);
    name_->setObjectName(QStringLiteral("name"));
    // A file name that happens to look like markup is shown character by character.
    name_->setTextFormat(Qt::PlainText);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(name_);
    column->addSpacing(6);
    addPiecesSection(*column, content);
    column->addSpacing(10);
    addChecksumSection(*column, content);
    column->addSpacing(10);
    addFacts(*column, content);
    column->addSpacing(10);
    addLinkSection(*column, content);
    column->addStretch();
    // Given to the scroll area once its layout is in place, as QScrollArea requires; the scroll
    // area owns it from here.
    scroll_->setWidget(content);
    return scroll_;
}

void DetailsPane::addPiecesSection(QVBoxLayout& column, QWidget* content) {
    column.addWidget(sectionHeader("Pieces", content));
    bar_ = new PiecesBar(content);
    column.addWidget(bar_);
    piecesFooter_ = label({}, Marbleth::Style::sized(10), content);
    piecesFooter_->setWordWrap(true);
    secondary(*piecesFooter_);
    column.addWidget(piecesFooter_);
}

// Makes the widgets for both cases, with and without a checksum; fill() shows the ones that apply.
// The button stays in both and only its title changes.
void DetailsPane::addChecksumSection(QVBoxLayout& column, QWidget* content) {
    column.addWidget(sectionHeader("Checksum", content));
    noChecksum_ = label(QStringLiteral("None given"), Marbleth::Style::sized(13), content);
    secondary(*noChecksum_);
    column.addWidget(noChecksum_);
    // A plain QBoxLayout, not a QHBoxLayout, since fitDigest() turns it between a row and a
    // column.
    digestRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    digestRow_->setSpacing(digestSpacing);
    algorithm_ = label({}, Marbleth::Style::sized(13), content);
    // The name takes the slack, so the digest keeps its own width at the trailing edge.
    digestRow_->addWidget(algorithm_, 1, Qt::AlignTop);
    digest_ = label({}, monospaced(10), content);
    digest_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    digest_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    digestRow_->addWidget(digest_);
    column.addLayout(digestRow_);
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(4);
    statusSymbol_ = new QLabel(content);
    statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
    status_ = label({}, Marbleth::Style::sized(12), content);
    status_->setWordWrap(true);
    statusRow->addWidget(status_, 1);
    column.addLayout(statusRow);
    ownDigest_ = label({}, monospaced(10), content);
    ownDigest_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secondary(*ownDigest_);
    column.addWidget(ownDigest_);
    checksumButton_ = new QPushButton(content);
    connect(checksumButton_, &QPushButton::clicked, this, [this] {
        // Read at the click, so the callback gets the row on show then, not one from when the
        // button was made.
        if (row_) {
            setChecksum_(*row_);
        }
    });
    column.addWidget(checksumButton_, 0, Qt::AlignLeft);
}

// Size, bytes, connections, the folder with its rule, and the date added: a title and its value a row.
void DetailsPane::addFacts(QVBoxLayout& column, QWidget* content) {
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The values take all the width beside their titles, so their right alignment reaches the
    // column's edge.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto value = [&] {
        QLabel* made = label({}, Marbleth::Style::sized(13), content);
        made->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A value longer than its column wraps rather than being cut.
        made->setWordWrap(true);
        return made;
    };
    const auto title = [&](const QString& text) { return label(text, Marbleth::Style::sized(13), content); };
    // Each title is made before its value and names it, so that assistive technology reads them in pairs.
    const auto addPair = [&](const QString& text) {
        QLabel* titled = title(text);
        QLabel* made = value();
        titled->setBuddy(made);
        form->addRow(titled, made);
        return made;
    };
    size_ = addPair(QStringLiteral("Size"));
    downloaded_ = addPair(QStringLiteral("Downloaded"));
    connections_ = addPair(QStringLiteral("Connections"));
    // Built by hand instead of with addPair(), because its field is two labels: the path and,
    // under it, the rule. The title's buddy is the path alone.
    auto* folderColumn = new QVBoxLayout();
    folderColumn->setSpacing(2);
    QLabel* folderTitle = title(QStringLiteral("Folder"));
    folder_ = new BreakingLabel(content);
    folderTitle->setBuddy(folder_);
    folder_->setFont(Marbleth::Style::sized(13));
    folder_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rule_ = label({}, Marbleth::Style::sized(10), content);
    rule_->setAlignment(Qt::AlignRight);
    rule_->setWordWrap(true);
    secondary(*rule_);
    folderColumn->addWidget(folder_);
    folderColumn->addWidget(rule_);
    form->addRow(folderTitle, folderColumn);
    added_ = addPair(QStringLiteral("Added"));
    // A date is short: it stays on its line, beside its label.
    added_->setWordWrap(false);
    column.addLayout(form);
}

void DetailsPane::addLinkSection(QVBoxLayout& column, QWidget* content) {
    column.addWidget(sectionHeader("Link", content));
    link_ = label({}, Marbleth::Style::sized(10), content);
    link_->setWordWrap(true);
    // A link without break opportunities is cut at the column's edge; its tool tip holds it whole.
    fitToColumn(*link_);
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // At most four lines.
    link_->setMaximumHeight(QFontMetrics(link_->font()).lineSpacing() * 4);
    column.addWidget(link_);
    updateLinkButton_ = new QPushButton(QStringLiteral("Update Link\u2026"), content);
    connect(updateLinkButton_, &QPushButton::clicked, this, [this] {
        if (row_) {
            updateLink_(*row_);
        }
    });
    column.addWidget(updateLinkButton_, 0, Qt::AlignLeft);
}

// An equal row changes nothing, so repeated calls are cheap. With no row the details page keeps
// its old texts behind the empty one, and the next fill() writes over them.
void DetailsPane::show(const std::optional<DownloadRow>& row) {
    if (row == row_) {
        return;
    }
    row_ = row;
    if (!row_) {
        pages_->setCurrentIndex(0);
        return;
    }
    // Filled before the page is brought forward, so that it does not come up with the previous
    // download's texts.
    fill(*row_);
    pages_->setCurrentIndex(1);
}

// Writes the whole page from one row. Labels that do not apply are hidden and may keep old text,
// so visibility has to be set on each pass, not only when something appears.
void DetailsPane::fill(const DownloadRow& row) {
    const Details::Content content = Details::content(row);
    fullName_ = text(content.name);
    name_->setToolTip(fullName_);
    // The label's own text may be shortened in the middle, so assistive technology is given the
    // full name. It is stored before fitName(), which cuts from it.
    name_->setAccessibleName(fullName_);
    fitName();
    bar_->show(row.pieces, row.size, row.is(RillvaneCore::DownloadState::Case::finished));
    bar_->setAccessibleDescription(text(content.piecesAccessibleValue));
    piecesFooter_->setText(text(content.piecesFooter));

    // Stands for the algorithm, the digest and the status alike, as content() fills them together;
    // the status is dereferenced below on that ground.
    const bool has = content.algorithm.has_value();
    noChecksum_->setVisible(!has);
    algorithm_->setVisible(has);
    digest_->setVisible(has);
    status_->setVisible(has);
    statusSymbol_->setVisible(has && content.status && !content.status->symbol.empty());
    ownDigest_->setVisible(has && content.status && !content.status->digest.empty());
    if (has) {
        algorithm_->setText(text(*content.algorithm));
        digest_->setText(text(content.digest));
        const Details::ChecksumStatus& status = *content.status;
        status_->setText(text(status.text));
        using Tone = Details::ChecksumStatus::Tone;
        // Worked out against the present palette on each fill, and shared by the status text and
        // its symbol.
        const QColor colour =
            status.tone == Tone::matches   ? Marbleth::Style::readable(QColor(0x28, 0xA7, 0x45), palette())
            : status.tone == Tone::differs ? Marbleth::Style::readable(QColor(0xFF, 0x3B, 0x30), palette())
                                           : Marbleth::Style::secondary(palette());
        coloured(*status_, colour);
        if (!status.symbol.empty()) {
            statusSymbol_->setPixmap(DownloadSymbols::image(status.symbol, 14, colour));
        }
        ownDigest_->setText(QStringLiteral("The file's is\n") + text(status.digest));
        // After the algorithm and the digest have their new texts, since it compares their size
        // hints.
        fitDigest();
    }
    checksumButton_->setText(text(content.checksumButton));
    size_->setText(text(content.size));
    downloaded_->setText(text(content.downloaded));
    connections_->setText(text(content.connections));
    folder_->setText(text(content.folder));
    rule_->setVisible(content.ruleLine.has_value());
    rule_->setText(text(content.ruleLine.value_or("")));
    added_->setText(text(content.added));
    link_->setText(text(content.link));
    link_->setToolTip(text(content.link));
    updateLinkButton_->setVisible(content.updateLink);
}

// The resize is only observed: the event goes on to the base class, so the scroll area still
// handles it.
bool DetailsPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        fitDigest();
        fitName();
    }
    return QWidget::eventFilter(watched, event);
}

void DetailsPane::fitDigest() {
    // The digest is never cut or wrapped: where it does not fit beside its algorithm's name it goes below it.
    const int room = scroll_->viewport()->width() - 2 * columnMargin;
    const int beside = algorithm_->sizeHint().width() + digestSpacing + digest_->sizeHint().width();
    const bool below = beside > room;
    digestRow_->setDirection(below ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Beside, the name takes the row's slack; below, nothing does, or the name would take the column's spare
    // height and leave a gap under itself.
    digestRow_->setStretchFactor(algorithm_, below ? 0 : 1);
    // Stacked, the digest lines up with the name above it; side by side, it keeps to the trailing
    // edge.
    digest_->setAlignment((below ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
}

void DetailsPane::fitName() {
    const int room = scroll_->viewport()->width() - 2 * columnMargin;
    // Cut from the full name and not from the label's text, so a wider pane brings back what a
    // narrow one left out. A viewport narrower than its margins would give a negative room, hence
    // the floor of 0.
    name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideMiddle, std::max(room, 0)));
}

} // namespace RillvaneUI
