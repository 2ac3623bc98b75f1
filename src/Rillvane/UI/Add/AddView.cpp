/*
 * Shows the form for adding downloads and keeps the widgets in step with a form object that holds
 * the state. Edits to the links, the checksum or the folder go into the form first; redraw() then
 * asks the form for everything to show and writes it to the widgets. A change of settings leads to
 * the same redraw, because the folder and the rules come from there. Downloading turns the form
 * into a list of additions, hands them to the manager and then calls the close callback. The view
 * sets its own fixed size, whose height can grow but not shrink while it is open.
 */
#include "Rillvane/UI/Add/AddView.h"

#include "Marbleth/TextStyle.h"
#include "Rillvane/Settings/Settings.h"
#include "Rillvane/UI/FileIcon.h"
#include "Rillvane/UI/FolderPanel.h"
#include "RillvaneEngine/DownloadManager.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace Rillvane {
namespace {

using Marbleth::TextStyle::Style;

constexpr int padding = 22;
constexpr int sectionSpacing = 14;
constexpr int linksSpacing = 6;
constexpr int rowSpacing = 4;
constexpr int itemSpacing = 8;
constexpr int checksumSpacing = 6;
constexpr int editorMinimumHeight = 90;
constexpr int editorPadding = 6;
constexpr qreal editorRadius = 6;
constexpr int largeButtonHeight = 28;
constexpr int iconSize = 16;

// Reads the text as UTF-8, which is also what toStdString() writes, so text survives the trip from
// the form to the editor and back.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The rounded box the links editor sits in: the text background, outlined inside its edge in the dimmed colour.
class EditorBox final : public QWidget {
public:
    explicit EditorBox(QWidget* parent) : QWidget(parent) {}

    // As small as the editor allows, so that the window's height is what the other sections leave it.
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A line one unit wide is drawn centred on its path, so the path is moved in by half a
        // unit. In a box 100 wide it runs from 0.5 to 99.5 and the line covers 0 to 100, which
        // keeps it sharp and stops the widget's edge from cutting it.
        const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        // The path lies half a unit inside the edge, so its radius is 5.5 to give the outer side
        // of the line the full 6.
        shape.addRoundedRect(edge, editorRadius - 0.5, editorRadius - 0.5);
        // Filled before it is outlined, because the fill would otherwise cover the inner half of
        // the line.
        painter.fillPath(shape, palette().color(QPalette::Base));
        painter.setPen(QPen(Marbleth::TextStyle::secondary(palette(), 0.25), 1));
        painter.drawPath(shape);
    }
};

// A label on one line that ends in "…" when the row is too narrow for it.
class OneLineLabel final : public QLabel {
public:
    explicit OneLineLabel(QWidget* parent) : QLabel(parent) {}

    // A plain QLabel asks for the width of its whole text, which would keep the row from squeezing
    // it, and nothing would be shortened. Asking only for a "W" and the ellipsis lets a long
    // folder name give way to the button beside it.
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")), QLabel::minimumSizeHint().height()};
    }

protected:
    // Replaces QLabel's own painting. Only the drawn string is shortened, on each paint and for
    // the current width; text() keeps the full name, so a wider row shows more of it again.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
};

// Makes a label owned by `parent`. With `wraps` set, its height depends on its width, which is why
// settleSize() measures the layout at a given width.
QLabel* label(QWidget* parent, const char* name, Style style, bool secondary, bool wraps) {
    auto* made = new QLabel(parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setFont(Marbleth::TextStyle::font(style));
    // Left to itself, QLabel guesses whether a text is markup, so a folder or rule name containing
    // tags could be drawn as rich text.
    made->setTextFormat(Qt::PlainText);
    made->setWordWrap(wraps);
    if (secondary) {
        Marbleth::TextStyle::setForeground(*made, Marbleth::TextStyle::secondary(made->palette()));
    }
    return made;
}

QPushButton* largeButton(QWidget* parent, const char* name, const QString& title) {
    auto* made = new QPushButton(title, parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setFont(Marbleth::TextStyle::font(Style::body));
    made->setMinimumHeight(largeButtonHeight);
    // An auto-default button in a dialog becomes the one that Return presses as soon as it has the
    // focus. Turning this off leaves that role to the button marked as default.
    made->setAutoDefault(false);
    return made;
}

} // namespace

AddView::AddView(RillvaneEngine::DownloadManager& manager, Settings& settings, AddForm::ClipboardLinks clipboard,
                 FolderPanel& folderPanel, const std::vector<System::Url>& links, std::optional<System::Url> referrer,
                 std::function<void()> close, QWidget* parent)
    : QWidget(parent), manager_(manager), settings_(settings), folderPanel_(folderPanel), close_(std::move(close)),
      form_(links, std::move(referrer), clipboard), settingsSignals_(settings) {
    // The widgets must exist before redraw() writes to them, and the settings signal is connected
    // only after both, so no change can reach a view that is half built.
    build();
    redraw();
    connect(&settingsSignals_, &Marbleth::SettingsSignals::changed, this, &AddView::redraw);
}

AddView::~AddView() = default;

// Makes the widgets and layouts from top to bottom and connects their signals last. Texts that
// depend on the form or the settings are left to redraw(), apart from the editor's first text.
void AddView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(sectionSpacing);

    title_ = label(this, "title", Style::title2, false, true);
    title_->setFont(Marbleth::TextStyle::font(Style::title2, true));
    column->addWidget(title_);

    // Links: the label, the editor taking the height that is left, and the range note.
    auto* linksSection = new QVBoxLayout;
    linksSection->setSpacing(linksSpacing);
    QLabel* linksLabel = label(this, "linksLabel", Style::callout, true, false);
    linksLabel->setText(QStringLiteral("Links, one per line"));
    linksSection->addWidget(linksLabel);
    auto* box = new EditorBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(editorPadding, editorPadding, editorPadding, editorPadding);
    editor_ = new QPlainTextEdit(box);
    editor_->setObjectName(QStringLiteral("links"));
    editor_->setFont(Marbleth::TextStyle::monospaced(Style::body));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setMinimumHeight(editorMinimumHeight);
    // Removes the document's own margin, so that the padding of the box's layout is the only gap
    // around the text.
    editor_->document()->setDocumentMargin(0);
    // The viewport and the editor both have to be transparent. An opaque background would paint
    // square corners over the rounded box behind them.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // Set before textChanged is connected below, so filling in the first text does not call
    // redraw() while later widgets are still missing.
    editor_->setPlainText(qt(form_.text()));
    boxLayout->addWidget(editor_);
    linksSection->addWidget(box, 1);
    rangeNote_ = label(this, "rangeNote", Style::caption, true, true);
    linksSection->addWidget(rangeNote_);
    // This stretch and the one on the editor's box work together: spare height goes to the links
    // section, and inside it to the editor.
    column->addLayout(linksSection, 1);

    // Folder: "Save to", the folder's icon and name, "Choose…", then the rule line.
    auto* folderSection = new QVBoxLayout;
    folderSection->setSpacing(rowSpacing);
    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(itemSpacing);
    QLabel* saveTo = label(this, "saveTo", Style::body, false, false);
    saveTo->setText(QStringLiteral("Save to"));
    saveRow->addWidget(saveTo);
    folderIcon_ = new QLabel(this);
    folderIcon_->setObjectName(QStringLiteral("folderIcon"));
    folderIcon_->setFixedSize(iconSize, iconSize);
    saveRow->addWidget(folderIcon_);
    folderName_ = new OneLineLabel(this);
    folderName_->setObjectName(QStringLiteral("folderName"));
    folderName_->setFont(Marbleth::TextStyle::font(Style::body));
    folderName_->setTextFormat(Qt::PlainText);
    saveRow->addWidget(folderName_);
    chooseButton_ = new QPushButton(QStringLiteral("Choose\u2026"), this);
    chooseButton_->setObjectName(QStringLiteral("choose"));
    chooseButton_->setFont(Marbleth::TextStyle::font(Style::body));
    chooseButton_->setAutoDefault(false);
    saveRow->addWidget(chooseButton_);
    // The stretch comes after the button, so spare width collects at the end of the row and the
    // button stays next to the folder's name.
    saveRow->addStretch(1);
    folderSection->addLayout(saveRow);
    ruleLine_ = label(this, "ruleLine", Style::callout, true, true);
    folderSection->addWidget(ruleLine_);
    column->addLayout(folderSection);

    // Checksum, for a single link: the field and what it holds.
    checksumSection_ = new QWidget(this);
    checksumSection_->setObjectName(QStringLiteral("checksumSection"));
    auto* checksumColumn = new QVBoxLayout(checksumSection_);
    checksumColumn->setContentsMargins(0, 0, 0, 0);
    checksumColumn->setSpacing(rowSpacing);
    auto* checksumRow = new QHBoxLayout;
    // A little closer than the other rows, so that the whole placeholder fits in the field beside its label.
    checksumRow->setSpacing(checksumSpacing);
    QLabel* checksumLabel = label(checksumSection_, "checksumLabel", Style::body, false, false);
    checksumLabel->setText(QStringLiteral("Checksum"));
    checksumRow->addWidget(checksumLabel);
    checksumField_ = new QLineEdit(checksumSection_);
    checksumField_->setObjectName(QStringLiteral("checksum"));
    checksumField_->setFont(Marbleth::TextStyle::monospaced(Style::body));
    checksumField_->setPlaceholderText(QStringLiteral("Optional: a SHA-256, SHA-1 or MD5 to check it against"));
    checksumRow->addWidget(checksumField_, 1);
    checksumColumn->addLayout(checksumRow);
    checksumNote_ = label(checksumSection_, "checksumNote", Style::callout, false, true);
    checksumColumn->addWidget(checksumNote_);
    column->addWidget(checksumSection_);

    // Buttons, at the trailing edge.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(itemSpacing);
    buttons->addStretch(1);
    cancelButton_ = largeButton(this, "cancel", QStringLiteral("Cancel"));
    buttons->addWidget(cancelButton_);
    downloadButton_ = largeButton(this, "download", QStringLiteral("Download"));
    downloadButton_->setDefault(true);
    buttons->addWidget(downloadButton_);
    column->addLayout(buttons);

    // The form is updated before the redraw, which reads it. This cannot loop, since redraw() does
    // not write to the editor.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        form_.setText(editor_->toPlainText().toStdString());
        redraw();
    });
    connect(checksumField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        form_.setChecksumText(text.toStdString());
        redraw();
    });
    connect(chooseButton_, &QPushButton::clicked, this, &AddView::choose);
    // The callable is copied out of the member so that it stays alive until its call returns, even
    // if the view holding the member is gone by then.
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        // A copy: closing may delete this view.
        std::function<void()> close = close_;
        close();
    });
    connect(downloadButton_, &QPushButton::clicked, this, &AddView::download);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Goes through the button, so Escape and a click on Cancel take the same path.
    connect(escape, &QShortcut::activated, cancelButton_, &QPushButton::click);
    // The editor keeps Return for its line breaks; anywhere else it presses Download.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* confirm = new QShortcut(QKeySequence(key), this);
        confirm->setContext(Qt::WidgetWithChildrenShortcut);
        connect(confirm, &QShortcut::activated, this, &AddView::download);
    }
}

std::string AddView::rangeNote() const {
    return form_.rangeNote();
}

// Reads the rules from the settings on each call, so the answer follows a change made while the
// view is open.
std::optional<RillvaneCore::Rule> AddView::rule() const {
    return form_.rule(settings_.config().rules);
}

// Opens the panel at the folder the form gives for the current settings folder. If the panel
// returns no folder, the form and the display stay as they are.
void AddView::choose() {
    const FolderRequest request{form_.folder(settings_.folder()), "Choose"};
    if (std::optional<System::Url> chosen = folderPanel_.run(request, window())) {
        form_.choose(std::move(*chosen));
        redraw();
    }
}

// Works out the whole list before adding anything, and closes once after the last addition. Each
// addition carries its own folder, referrer and checksum.
void AddView::download() {
    const std::vector<AddForm::Addition> additions = form_.additions(settings_.folder());
    // The Return shortcuts call this method directly, so a disabled Download button does not hold
    // them back. With nothing to add, the view stays open.
    if (additions.empty()) {
        return;
    }
    for (const AddForm::Addition& addition : additions) {
        manager_.add(addition.url, addition.folder, addition.referrer, addition.checksum, addition.autoFolder);
    }
    // A copy: closing may delete this view.
    std::function<void()> close = close_;
    close();
}

// The one place where the form's state reaches the widgets. It leaves the text of the editor and
// of the checksum field alone: setting it would move the cursor and raise textChanged again.
void AddView::redraw() {
    const AddForm::Shown shown = form_.shown(settings_.folder(), settings_.config().rules);
    title_->setText(qt(shown.title));
    rangeNote_->setText(qt(shown.rangeNote));

    // This runs on each keystroke, so the icon is looked up only when the folder differs from the
    // one last drawn.
    if (shown.folder != shownFolder_) {
        const QIcon icon = fileIcon(shown.folder.filePath(), true);
        // The size is in logical units and the ratio scales it: on a screen with ratio 2, the 16
        // by 16 icon is fetched as 32 by 32 pixels and stays sharp.
        folderIcon_->setPixmap(icon.pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
        shownFolder_ = shown.folder;
    }
    folderName_->setText(qt(shown.folderName));
    folderName_->setToolTip(qt(shown.folderTooltip));
    ruleLine_->setText(qt(shown.ruleLine.value_or("")));
    ruleLine_->setVisible(shown.ruleLine.has_value());

    // Only the visibility changes, so text typed into the checksum field is still there when the
    // section comes back.
    checksumSection_->setVisible(shown.showsChecksum);
    checksumNote_->setVisible(shown.checksumNote.has_value());
    if (shown.checksumNote) {
        checksumNote_->setText(qt(shown.checksumNote->text));
        // The colour is set each time, because the same label shows both errors and plain notes,
        // and an earlier red would otherwise remain.
        Marbleth::TextStyle::setForeground(*checksumNote_, shown.checksumNote->isError
                                                                ? Marbleth::TextStyle::red()
                                                                : Marbleth::TextStyle::secondary(palette()));
    }

    downloadButton_->setText(qt(shown.downloadTitle));
    downloadButton_->setEnabled(shown.canDownload);
    // Must come last, since the height needed depends on the texts and the visibility set above.
    settleSize();
}

void AddView::showEvent(QShowEvent* event) {
    // The opener sizes a window before showing it; the content's own needs win, as its width is fixed.
    settleSize();
    QWidget::showEvent(event);
}

// Fixes the width and picks the height as the largest of three: the opening height, what the
// content needs now, and the tallest height used so far.
void AddView::settleSize() {
    QLayout* column = layout();
    // Drops the sizes the layout has cached, so that the labels just changed are measured afresh.
    column->invalidate();
    const int needed =
        column->hasHeightForWidth() ? column->totalHeightForWidth(contentWidth) : column->totalSizeHint().height();
    // Grown for a note or a rule line, never shrunk while open: the editor takes up what a hidden section leaves,
    // so the window does not jump as the user types.
    const int height = std::max({windowContentSize.height(), needed, settledHeight_});
    // Say the opening height is 300 and a note raises the need to 340: the view becomes 340 high.
    // When the note goes and the need falls to 310, the remembered 340 still wins.
    settledHeight_ = height;
    setFixedSize(contentWidth, height);
}

} // namespace Rillvane
