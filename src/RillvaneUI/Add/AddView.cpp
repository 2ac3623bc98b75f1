#include "RillvaneUI/Add/AddView.h"

#include "Marbleth/Panels.h"
#include "Marbleth/Style.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneUI/FileIcon.h"
#include "RillvaneUI/FolderPanel.h"

#include <QApplication>
#include <QFontMetrics>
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

namespace RillvaneUI {
namespace {

using Marbleth::Style::Text;

constexpr int padding = 22;
constexpr int sectionSpacing = 14;
constexpr int linksSpacing = 6;
constexpr int rowSpacing = 4;
constexpr int itemSpacing = 8;
constexpr int checksumSpacing = 6;
constexpr int editorMinimumHeight = 90;
constexpr int editorPadding = 6;
constexpr qreal editorRadius = 6;
constexpr int iconSize = 16;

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
        const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(edge, editorRadius - 0.5, editorRadius - 0.5);
        painter.fillPath(shape, palette().color(QPalette::Base));
        // The editor inside draws no frame of its own, so the box shows the keyboard focus ring for it, two pixels
        // wide in the ring's colour as the other fields have it.
        if (hasFocusWithin()) {
            painter.setPen(QPen(Marbleth::Style::focusRing(palette()), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), editorRadius - 1, editorRadius - 1);
            return;
        }
        painter.setPen(QPen(Marbleth::Style::secondaryAt(palette(), 25), 1));
        painter.drawPath(shape);
    }

private:
    bool hasFocusWithin() const {
        const QWidget* focused = QApplication::focusWidget();
        return focused != nullptr && isAncestorOf(focused) && window()->isActiveWindow();
    }
};

// A label on one line that ends in "…" when the row is too narrow for it.
class OneLineLabel final : public QLabel {
public:
    explicit OneLineLabel(QWidget* parent) : QLabel(parent) {}

    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")), QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
};

QLabel* label(QWidget* parent, const char* name, Text style, bool secondary, bool wraps) {
    auto* made = new QLabel(parent);
    made->setObjectName(QString::fromLatin1(name));
    if (wraps) {
        Marbleth::Style::wrapping(*made, style);
    } else {
        made->setFont(Marbleth::Style::font(style));
        made->setTextFormat(Qt::PlainText);
    }
    if (secondary) {
        Marbleth::Style::secondaryText(*made);
    }
    return made;
}

void setTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QPushButton* largeButton(QWidget* parent, const char* name, const QString& title) {
    auto* made = new QPushButton(title, parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setFont(Marbleth::Style::font(Text::body));
    made->setAutoDefault(false);
    Marbleth::Style::large(*made);
    return made;
}

} // namespace

AddView::AddView(RillvaneShell::DownloadActions& actions, RillvaneSettings::Settings& settings,
                 const AddForm::ClipboardLinks& clipboard, FolderPanel& folderPanel, Marbleth::Panels& panels,
                 const std::vector<System::Url>& links, std::optional<System::Url> referrer,
                 std::function<void()> close, QWidget* parent)
    : QWidget(parent), actions_(actions), settings_(settings), folderPanel_(folderPanel), panels_(panels),
      close_(std::move(close)), form_(links, std::move(referrer), clipboard), settingsSignals_(settings) {
    build();
    redraw();
    connect(&settingsSignals_, &Marbleth::SettingsSignals::changed, this, &AddView::redraw);
}

AddView::~AddView() = default;

// The window's parts top to bottom, in the order their widgets are made (which is the order Tab visits them).
void AddView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(sectionSpacing);

    title_ = label(this, "title", Text::title2, false, true);
    title_->setFont(Marbleth::Style::font(Text::title2, true));
    column->addWidget(title_);
    column->addLayout(buildLinks(), 1);
    column->addLayout(buildFolder());
    column->addWidget(buildChecksum());
    column->addLayout(buildButtons());
    wire();
}

// Links: the label, the editor taking the height that is left, and the range note.
QLayout* AddView::buildLinks() {
    auto* linksSection = new QVBoxLayout;
    linksSection->setSpacing(linksSpacing);
    QLabel* linksLabel = label(this, "linksLabel", Text::callout, true, false);
    linksLabel->setText(QStringLiteral("Links, one per line"));
    linksSection->addWidget(linksLabel);
    auto* box = new EditorBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(editorPadding, editorPadding, editorPadding, editorPadding);
    editor_ = new QPlainTextEdit(box);
    editor_->setObjectName(QStringLiteral("links"));
    editor_->setFont(Marbleth::Style::monospaced(Text::body));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setMinimumHeight(editorMinimumHeight);
    editor_->document()->setDocumentMargin(0);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    editor_->setPlainText(qt(form_.text()));
    // Tab and Shift+Tab leave the box, as in every other field: a link holds no tabs.
    editor_->setTabChangesFocus(true);
    editor_->installEventFilter(this);
    editor_->setAccessibleName(linksLabel->text());
    boxLayout->addWidget(editor_);
    linksSection->addWidget(box, 1);
    linkNote_ = label(this, "linkNote", Text::callout, true, true);
    linksSection->addWidget(linkNote_);
    rangeNote_ = label(this, "rangeNote", Text::caption, true, true);
    linksSection->addWidget(rangeNote_);
    return linksSection;
}

// Folder: "Save to", the folder's icon and name, "Choose…", then the rule line.
QLayout* AddView::buildFolder() {
    auto* folderSection = new QVBoxLayout;
    folderSection->setSpacing(rowSpacing);
    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(itemSpacing);
    QLabel* saveTo = label(this, "saveTo", Text::body, false, false);
    saveTo->setText(QStringLiteral("Save to"));
    saveRow->addWidget(saveTo);
    folderIcon_ = new QLabel(this);
    folderIcon_->setObjectName(QStringLiteral("folderIcon"));
    folderIcon_->setFixedSize(iconSize, iconSize);
    saveRow->addWidget(folderIcon_);
    folderName_ = new OneLineLabel(this);
    folderName_->setObjectName(QStringLiteral("folderName"));
    folderName_->setFont(Marbleth::Style::font(Text::body));
    folderName_->setTextFormat(Qt::PlainText);
    saveRow->addWidget(folderName_);
    chooseButton_ = new QPushButton(QStringLiteral("Choose\u2026"), this);
    chooseButton_->setObjectName(QStringLiteral("choose"));
    chooseButton_->setFont(Marbleth::Style::font(Text::body));
    chooseButton_->setAutoDefault(false);
    saveRow->addWidget(chooseButton_);
    saveRow->addStretch(1);
    folderSection->addLayout(saveRow);
    ruleLine_ = label(this, "ruleLine", Text::callout, true, true);
    folderSection->addWidget(ruleLine_);
    return folderSection;
}

// Checksum, for a single link: the field and what it holds.
QWidget* AddView::buildChecksum() {
    checksumSection_ = new QWidget(this);
    checksumSection_->setObjectName(QStringLiteral("checksumSection"));
    auto* checksumColumn = new QVBoxLayout(checksumSection_);
    checksumColumn->setContentsMargins(0, 0, 0, 0);
    checksumColumn->setSpacing(rowSpacing);
    auto* checksumRow = new QHBoxLayout;
    // A little closer than the other rows, so that the whole placeholder fits in the field beside its label.
    checksumRow->setSpacing(checksumSpacing);
    QLabel* checksumLabel = label(checksumSection_, "checksumLabel", Text::body, false, false);
    checksumLabel->setText(QStringLiteral("Checksum"));
    checksumRow->addWidget(checksumLabel);
    checksumField_ = new QLineEdit(checksumSection_);
    checksumField_->setObjectName(QStringLiteral("checksum"));
    checksumField_->setFont(Marbleth::Style::monospaced(Text::body));
    checksumField_->setPlaceholderText(QStringLiteral("Optional: a SHA-256, SHA-1 or MD5 to check it against"));
    checksumField_->setAccessibleName(checksumLabel->text());
    checksumRow->addWidget(checksumField_, 1);
    checksumColumn->addLayout(checksumRow);
    checksumNote_ = label(checksumSection_, "checksumNote", Text::callout, false, true);
    checksumColumn->addWidget(checksumNote_);
    return checksumSection_;
}

// Buttons, at the trailing edge.
QLayout* AddView::buildButtons() {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(itemSpacing);
    buttons->addStretch(1);
    cancelButton_ = largeButton(this, "cancel", QStringLiteral("Cancel"));
    buttons->addWidget(cancelButton_);
    downloadButton_ = largeButton(this, "download", QStringLiteral("Download"));
    downloadButton_->setDefault(true);
    // Return types a line break in the links box; this key presses Download from anywhere in the window.
    downloadButton_->setToolTip(QStringLiteral("Download (Ctrl+Return)"));
    buttons->addWidget(downloadButton_);
    return buttons;
}

// What the fields, the buttons and the keys do.
void AddView::wire() {
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        form_.setText(editor_->toPlainText().toStdString());
        redraw();
    });
    connect(checksumField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        form_.setChecksumText(text.toStdString());
        redraw();
    });
    connect(chooseButton_, &QPushButton::clicked, this, &AddView::choose);
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        // A copy: closing may delete this view.
        std::function<void()> close = close_;
        close();
    });
    connect(downloadButton_, &QPushButton::clicked, this, &AddView::download);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, cancelButton_, &QPushButton::click);
    // The links editor keeps Return for its line breaks (it takes the key before any shortcut); anywhere else
    // Return presses Download, and Ctrl+Return does everywhere, the editor included.
    for (QKeyCombination key : {QKeyCombination(Qt::Key_Return), QKeyCombination(Qt::Key_Enter),
                                Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto* confirm = new QShortcut(QKeySequence(key), this);
        confirm->setContext(Qt::WidgetWithChildrenShortcut);
        connect(confirm, &QShortcut::activated, this, &AddView::download);
    }
}

std::string AddView::rangeNote() const {
    return form_.rangeNote();
}

std::optional<RillvaneCore::Rule> AddView::rule() const {
    return form_.rule(settings_.config().rules);
}

void AddView::choose() {
    const FolderRequest request{form_.folder(settings_.folder()), "Choose"};
    if (std::optional<System::Url> chosen = folderPanel_.run(request, window())) {
        form_.choose(*chosen);
        redraw();
    }
}

void AddView::download() {
    const std::optional<AddForm::Adding> adding = form_.adding();
    if (!adding) {
        return;
    }
    // What the form hands over fits what the actions take; should one be refused all the same, the window says
    // why and stays open, so that nothing typed is lost.
    const RillvaneShell::DownloadActions::Reply reply =
        actions_.add(adding->links, adding->folder, adding->checksum, adding->referrer);
    if (!reply.ok) {
        Marbleth::Alert alert;
        alert.title = reply.text;
        panels_.runAlert(alert);
        return;
    }
    // A copy: closing may delete this view.
    std::function<void()> close = close_;
    close();
}

void AddView::redraw() {
    const AddForm::Shown shown = form_.shown(settings_.folder(), settings_.config().rules);
    title_->setText(qt(shown.title));
    rangeNote_->setText(qt(shown.rangeNote));
    linkNote_->setText(qt(shown.linkNote.value_or("")));
    linkNote_->setVisible(shown.linkNote.has_value());

    if (shown.folder != shownFolder_) {
        folderIcon_->setPixmap(fileIconPixmap(shown.folder.filePath(), true, iconSize, devicePixelRatioF()));
        shownFolder_ = shown.folder;
    }
    folderName_->setText(qt(shown.folderName));
    folderName_->setToolTip(qt(shown.folderTooltip));
    ruleLine_->setText(qt(shown.ruleLine.value_or("")));
    ruleLine_->setVisible(shown.ruleLine.has_value());

    checksumSection_->setVisible(shown.showsChecksum);
    checksumNote_->setVisible(shown.checksumNote.has_value());
    if (shown.checksumNote) {
        checksumNote_->setText(qt(shown.checksumNote->text));
        setTextColour(*checksumNote_, shown.checksumNote->isError
                                          ? Marbleth::Style::readable(Marbleth::Style::red(), palette())
                                          : Marbleth::Style::secondary(palette()));
    }

    downloadButton_->setText(qt(shown.downloadTitle));
    // The large size's room around the title, kept as the title grows ("Download 1000").
    Marbleth::Style::large(*downloadButton_);
    downloadButton_->setEnabled(shown.canDownload);
    settleSize();
}

bool AddView::eventFilter(QObject* watched, QEvent* event) {
    // The box around the editor draws its focus ring.
    if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        editor_->parentWidget()->update();
    }
    return QWidget::eventFilter(watched, event);
}

void AddView::showEvent(QShowEvent* event) {
    // The opener sizes a window before showing it; the content's own needs win, as its width is fixed.
    settleSize();
    QWidget::showEvent(event);
}

void AddView::settleSize() {
    // Every layout and the sections that hold one: a note just shown or hidden must count now, not at the next
    // turn of the event loop, when Qt would update them by itself.
    for (QLayout* nested : findChildren<QLayout*>()) {
        nested->invalidate();
        if (QWidget* holder = nested->parentWidget(); holder != nullptr && holder != this) {
            holder->updateGeometry();
        }
    }
    QLayout* column = layout();
    const int needed =
        column->hasHeightForWidth() ? column->totalHeightForWidth(contentWidth) : column->totalSizeHint().height();
    // The first settling keeps room for the lines that typing may bring; later ones grow only for what would be
    // cut, and nothing shrinks while open: the editor takes up what a hidden line leaves, so the window does not
    // change height as the user types.
    const int first = settledHeight_ == 0 ? needed + reserve() : 0;
    const int height = std::max({windowContentSize.height(), needed, first, settledHeight_});
    settledHeight_ = height;
    setFixedSize(contentWidth, height);
}

int AddView::reserve() const {
    const auto lines = [](const QLabel& label, int count) { return count * QFontMetrics(label.font()).lineSpacing(); };
    const int width = contentWidth - 2 * padding;
    int room = 0;
    if (ruleLine_->isHidden()) {
        room += rowSpacing + lines(*ruleLine_, 2);
    }
    if (linkNote_->isHidden()) {
        room += linksSpacing + lines(*linkNote_, 1);
    }
    if (checksumSection_->isHidden()) {
        room += sectionSpacing + checksumField_->sizeHint().height() + rowSpacing + lines(*checksumNote_, 1);
    } else if (checksumNote_->isHidden()) {
        room += rowSpacing + lines(*checksumNote_, 1);
    }
    // The range note's longest wording is the one for text without a series.
    const int rangeNow = rangeNote_->heightForWidth(width);
    QLabel longest(qt(AddForm::rangeNote("", 0)));
    longest.setFont(rangeNote_->font());
    longest.setWordWrap(true);
    room += std::max(0, longest.heightForWidth(width) - rangeNow);
    return room;
}

} // namespace RillvaneUI
