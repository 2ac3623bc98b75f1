/*
 * Shows one folder rule as a row of controls and sends each edit back through the binding. The row
 * keeps the rule's id and what it shows, not the rule: display() fills the controls, and change()
 * reads the present rule, alters it and writes it back. The controls for the match are rebuilt
 * only when the rule turns into another case, so a field being typed in survives a refresh. The
 * connections picker is shown for site rules only and moves to a third line when the row is too
 * narrow.
 */
#include "RillvaneUI/Settings/RuleRow.h"

#include "Marbleth/Style.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneUI/FileIcon.h"
#include "RillvaneUI/RuleText.h"
#include "RillvaneUI/Settings/FilesChoices.h"
#include "RillvaneUI/Settings/PathLabel.h"
#include "RillvaneUI/Settings/RuleEdits.h"
#include "RillvaneUI/Symbols.h"
#include "System/Paths.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>

namespace RillvaneUI {

using RillvaneCore::FileKind;
using RillvaneCore::Rule;

namespace {

QToolButton* symbolButton(std::string_view symbol, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(Symbols::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    // An icon has no text to read out, so the tip serves as the spoken name until name() puts one
    // with the rule in its place.
    button->setAccessibleName(tip);
    return button;
}

// A framed button at its text's own width, narrower than a push button's minimum, so a row's second line fits.
QToolButton* textButton(const QString& title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

void secondary(QLabel* label) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Marbleth::Style::secondary(colours));
    label->setPalette(colours);
}

QString qt(std::string_view text) {
    // The size is passed along because a string_view needn't end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

RuleRow::RuleRow(const Rule& rule, Binding binding, Marbleth::Panels& panels, QWidget* parent)
    : QWidget(parent), id_(rule.id), binding_(std::move(binding)), panels_(panels), number_(new QLabel(this)),
      match_(new QWidget(this)),
      earlier_(symbolButton("go-up-symbolic", QStringLiteral("Earlier: decides before the ones below it"), this)),
      later_(symbolButton("go-down-symbolic", QStringLiteral("Later"), this)),
      remove_(symbolButton("user-trash-symbolic", QStringLiteral("Remove this rule"), this)),
      folderIcon_(new QLabel(this)), folder_(new PathLabel(this)),
      usual_(new QLabel(QStringLiteral("the usual folder"), this)),
      choose_(textButton(QStringLiteral("Choose…"), this)), useUsual_(textButton(QStringLiteral("Usual Folder"), this)),
      capLabel_(new QLabel(QStringLiteral("Connections"), this)), cap_(new QComboBox(this)) {
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 8, 0, 8);
    lines->setSpacing(8);

    auto* first = new QHBoxLayout;
    first_ = first;
    first->setSpacing(8);
    number_->setFont(Marbleth::Style::monospaced(Marbleth::Style::Text::body));
    secondary(number_);
    first->addWidget(number_);
    auto* matchLine = new QHBoxLayout(match_);
    matchLine->setContentsMargins(0, 0, 0, 0);
    matchLine->setSpacing(8);
    first->addWidget(match_, 1);
    first->addWidget(earlier_);
    first->addWidget(later_);
    first->addWidget(remove_);
    lines->addLayout(first);

    auto* second = new QHBoxLayout;
    second_ = second;
    second->setContentsMargins(22, 0, 0, 0);
    second->setSpacing(4);
    saveTo_ = new QLabel(QStringLiteral("Save to"), this);
    second->addWidget(saveTo_);
    folderIcon_->setFixedSize(16, 16);
    second->addWidget(folderIcon_);
    // The folder at its own width, shortened when the line is short of room; the slack goes to the space before
    // the connections, so Choose… stays right after the folder.
    folder_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    second->addWidget(folder_);
    secondary(usual_);
    second->addWidget(usual_);
    second->addWidget(choose_);
    second->addWidget(useUsual_);
    // This 12 and the spacing on both sides of it are counted again in folderLineWidth() and
    // minimumSizeHint(); all three have to change together.
    second->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    capBox_ = new QWidget(this);
    auto* capLine = new QHBoxLayout(capBox_);
    capLine->setContentsMargins(0, 0, 0, 0);
    capLine->setSpacing(4);
    // The label and the picker share one box, so they are hidden and moved between the lines as
    // one.
    capLabel_->setParent(capBox_);
    cap_->setParent(capBox_);
    capLine->addWidget(capLabel_);
    // Items are added in the order of capEntries(), so an item's index is also its entry's index;
    // the handler below and display() both rely on that.
    for (const RuleEdits::CapEntry& entry : RuleEdits::capEntries()) {
        cap_->addItem(QString::fromStdString(entry.title));
    }
    cap_->setAccessibleName(QStringLiteral("Connections"));
    cap_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cap_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    capLine->addWidget(cap_);
    second->addWidget(capBox_);
    lines->addLayout(second);
    // Where the row is too narrow for the folder and the picker side by side, the picker goes here.
    third_ = new QHBoxLayout;
    // The same left margin as the second line, so a picker moved down here lines up with "Save
    // to".
    third_->setContentsMargins(22, 0, 0, 0);
    third_->setSpacing(4);
    lines->addLayout(third_);

    connect(earlier_, &QToolButton::clicked, this, [this] { binding_.move(-1); });
    connect(later_, &QToolButton::clicked, this, [this] { binding_.move(1); });
    connect(remove_, &QToolButton::clicked, this, [this] { binding_.remove(); });
    connect(choose_, &QToolButton::clicked, this, &RuleRow::chooseFolder);
    connect(useUsual_, &QToolButton::clicked, this, [this] { change([](Rule& rule) { rule.folder.reset(); }); });
    // activated answers the user's choice alone, not setCurrentIndex(), so display() can select an
    // entry without writing to the rule.
    connect(cap_, &QComboBox::activated, this, [this](int index) {
        const std::optional<std::int64_t> chosen = RuleEdits::capEntries().at(static_cast<std::size_t>(index)).cap;
        change([chosen](Rule& edited) { edited.connections = chosen; });
    });
    // Shown as the only rule for now, which disables both arrows; the row's real place comes with
    // a later display().
    display(rule, 0, 1);
}

RuleRow::~RuleRow() = default;

// Replaces the controls of the match with those for the rule's case. The old ones are deleted at
// once, which relies on their own edits keeping the case: picking a kind gives a kind rule and
// typing a site gives a site rule, so a display() during such an edit doesn't delete the control
// whose signal is still running.
void RuleRow::buildMatch(const Rule& rule) {
    QLayout* line = match_->layout();
    // The layout gives up its items one by one; a stretch has no widget, and deleting null does
    // nothing.
    while (QLayoutItem* item = line->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Both pointed at widgets just deleted. At most one is set again below, and the other methods
    // tell by null which control the row has.
    kind_ = nullptr;
    field_ = nullptr;
    shownCase_ = rule.match.which();
    auto* row = static_cast<QHBoxLayout*>(line);
    if (const std::optional<FileKind> kind = rule.match.fileKind()) {
        kind_ = new QComboBox(match_);
        kind_->setAccessibleName(QStringLiteral("Kind"));
        for (FileKind each : FileKind::allCases()) {
            kind_->addItem(qt(each.name()), static_cast<int>(each));
        }
        kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // The items follow allCases(), so the index picks the same kind that was listed there.
        connect(kind_, &QComboBox::activated, this, [this](int index) {
            const FileKind picked = FileKind::allCases().at(static_cast<std::size_t>(index));
            change([picked](Rule& edited) { edited.match = Rule::Match::kind(picked); });
        });
        row->addWidget(kind_);
        row->addStretch(1);
        return;
    }
    const bool site = rule.match.which() == Rule::Match::Case::site;
    auto* fieldLabel = new QLabel(site ? QStringLiteral("From") : QStringLiteral("Files ending in"), match_);
    row->addWidget(fieldLabel);
    field_ = new QLineEdit(match_);
    fieldLabel->setBuddy(field_);
    field_->setPlaceholderText(site ? QString::fromUtf8(sitePlaceholder) : QStringLiteral("deb, iso"));
    field_->setMaximumWidth(240);
    // The field's text is set here and in tidySite() but not in display(), so a rule parsed from
    // half-typed text isn't written over what the user is typing.
    field_->setText(QString::fromStdString(RuleEdits::fieldText(rule)));
    // textEdited fires for the user's typing and not for setText(), so filling the field doesn't
    // change the rule.
    connect(field_, &QLineEdit::textEdited, this, &RuleRow::typed);
    if (site) {
        connect(field_, &QLineEdit::returnPressed, this, &RuleRow::tidySite);
    }
    row->addWidget(field_, 1);
    // Past the field's widest, the slack goes here, so the field stays by its label in a wide window.
    row->addStretch(1);
}

void RuleRow::display(const Rule& rule, std::size_t index, std::size_t count) {
    // Comes first, because the naming and the kind selection below work on the controls this may
    // replace.
    if (shownCase_ != rule.match.which()) {
        buildMatch(rule);
    }
    // The line above the row is left out at index 0, so a change of place needs a repaint.
    if (index != index_) {
        index_ = index;
        update();
    }
    number_->setText(QString::fromStdString(RuleEdits::number(index)));
    name(rule, index);
    earlier_->setEnabled(index > 0);
    // With three rules, the row at index 2 compares 3 < 3 and can't go later. Adding to the index
    // rather than subtracting from the count avoids wrapping round at a count of 0.
    later_->setEnabled(index + 1 < count);
    if (kind_ != nullptr) {
        const QSignalBlocker quiet(kind_);
        // The kind is there to dereference: kind_ is set only for a kind rule, and any other case
        // has been rebuilt by now.
        kind_->setCurrentIndex(kind_->findData(static_cast<int>(*rule.match.fileKind())));
    }

    // The folder with its icon and "the usual folder" take turns in the same place; the button
    // back to the usual folder goes with the former.
    folderIcon_->setVisible(rule.folder.has_value());
    folder_->setVisible(rule.folder.has_value());
    usual_->setVisible(!rule.folder);
    useUsual_->setVisible(rule.folder.has_value());
    if (rule.folder) {
        folder_->setPath(QString::fromStdString(*rule.folder));
        // Text that can't be expanded is used as it stands, so the icon is still asked for with
        // some path.
        folderIcon_->setPixmap(fileIconPixmap(System::Paths::expandTilde(*rule.folder).value_or(*rule.folder), true, 16,
                                              devicePixelRatioF()));
    }

    const bool site = rule.match.which() == Rule::Match::Case::site;
    capBox_->setVisible(site);
    const QSignalBlocker quiet(cap_);
    const std::optional<std::size_t> entry = RuleEdits::capEntry(rule.connections);
    // A cap outside the entries, such as 3, gives -1 and leaves the picker blank; the stored 3
    // stays until the user picks an entry.
    cap_->setCurrentIndex(entry ? static_cast<int>(*entry) : -1);
}

// The words that tell one rule's buttons from another's. At index 1, a subject of "images" gives
// "rule 2, Images" for a kind or extensions rule; a site's subject keeps its spelling after
// "From".
std::string RuleRow::spoken(const Rule& rule, std::size_t index) {
    std::string subject = RuleText::subject(rule);
    if (rule.match.which() == Rule::Match::Case::site) {
        subject = "From " + subject;
    } else if (!subject.empty()) {
        // toupper() is undefined for negative values, which a plain char can hold for bytes
        // outside ASCII, so the byte is made unsigned first.
        subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
    }
    return "rule " + std::to_string(index + 1) + ", " + subject;
}

// Every row has the same buttons: each is named with its rule, so that a screen reader tells them apart.
void RuleRow::name(const Rule& rule, std::size_t index) {
    const QString which = QString::fromStdString(spoken(rule, index));
    const QString number = QString::number(index + 1);
    // The kind and the field get only the rule's number, since the rest of the spoken text would
    // repeat the value they hold.
    if (kind_ != nullptr) {
        kind_->setAccessibleName(QStringLiteral("Kind, rule ") + number);
    }
    if (field_ != nullptr) {
        const bool site = rule.match.which() == Rule::Match::Case::site;
        field_->setAccessibleName((site ? QStringLiteral("From, rule ") : QStringLiteral("Files ending in, rule ")) +
                                  number);
    }
    earlier_->setAccessibleName(QStringLiteral("Move earlier, ") + which);
    later_->setAccessibleName(QStringLiteral("Move later, ") + which);
    remove_->setAccessibleName(QStringLiteral("Remove ") + which);
    choose_->setAccessibleName(QStringLiteral("Choose a folder for ") + which);
    useUsual_->setAccessibleName(QStringLiteral("Usual Folder for ") + which);
    cap_->setAccessibleName(QStringLiteral("Connections for ") + which);
}

// The controls in the order they are read, the match first. Hidden ones are listed too, so the
// order needn't be worked out again when a folder is set or cleared.
std::vector<QWidget*> RuleRow::tabOrder() const {
    std::vector<QWidget*> order;
    if (kind_ != nullptr) {
        order.push_back(kind_);
    }
    if (field_ != nullptr) {
        order.push_back(field_);
    }
    for (QWidget* each : std::initializer_list<QWidget*>{earlier_, later_, remove_, choose_, useUsual_, cap_}) {
        order.push_back(each);
    }
    return order;
}

void RuleRow::focusFirst() {
    // front() needs a list that isn't empty, which the six controls added without a condition
    // ensure.
    if (QWidget* first = tabOrder().front()) {
        first->setFocus(Qt::OtherFocusReason);
    }
}

void RuleRow::paintEvent(QPaintEvent*) {
    // A thin line between a rule and the one above it.
    if (index_ == 0) {
        return;
    }
    QPainter painter(this);
    painter.setPen(QPen(Marbleth::Style::secondaryAt(palette(), 10), 1));
    // Half a pixel down puts the centre of the one-pixel pen in the middle of the topmost row of
    // pixels, so the line isn't spread over two.
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

// The width the second line wants with the picker on it. The picker is counted wherever it is now,
// so moving it doesn't change the answer and the row doesn't flip back and forth.
int RuleRow::folderLineWidth() const {
    const int spacing = second_->spacing();
    int width = second_->contentsMargins().left() + saveTo_->sizeHint().width();
    for (const QWidget* part :
         std::initializer_list<const QWidget*>{folderIcon_, folder_, usual_, choose_, useUsual_}) {
        if (part->isVisibleTo(this)) {
            // A long folder counts for 160 at most, since it can be elided: one that wants 300
            // adds 4 + 160 at a spacing of 4, and one that wants 90 adds 4 + 90.
            width += spacing + (part == folder_ ? std::min(part->sizeHint().width(), 160) : part->sizeHint().width());
        }
    }
    // The gap before the picker is the 12-wide spacer with the spacing on each side, 4 + 12 + 4 =
    // 20.
    return width + spacing + 12 + spacing + capBox_->sizeHint().width();
}

void RuleRow::placeConnections(bool below) {
    // Resizing calls this again and again, and the new layout may itself cause a resize; stopping
    // when nothing changes keeps that from going round.
    if (below == capBelow_) {
        return;
    }
    capBelow_ = below;
    if (below) {
        second_->removeWidget(capBox_);
        third_->addWidget(capBox_);
        // Takes up the rest of the line, so the picker stays at its left end.
        third_->addStretch(1);
    } else {
        // Empties the third line, stretch included, so that going narrow again doesn't add a
        // second stretch to the first.
        while (QLayoutItem* item = third_->takeAt(0)) {
            if (item->widget() == nullptr) {
                delete item;
            }
        }
        second_->addWidget(capBox_);
    }
    // The move settles only the line; whether the picker is seen at all still depends on the rule
    // being a site rule.
    capBox_->setVisible(shownCase_ == Rule::Match::Case::site);
    // A line more or less: the list around the row lays it out again at its new height.
    updateGeometry();
}

// Gives the least width as if the picker were already on the third line. With the layout's own
// minimum, which holds the picker on the second line, the row couldn't be made narrow enough for
// resizeEvent() to move it down.
QSize RuleRow::minimumSizeHint() const {
    QSize least = QWidget::minimumSizeHint();
    if (capBelow_ || !capBox_->isVisibleTo(this)) {
        return least;
    }
    const int cap = capBox_->minimumSizeHint().width();
    const int spacing = second_->spacing();
    // With a spacing of 4, a picker of 120 and a second line of at least 420, this is 420 - 140 =
    // 280. The third line would need 22 + 120 = 142, so 280 is the answer unless the first line
    // needs more.
    const int withoutCap = second_->minimumSize().width() - (spacing + 12 + spacing + cap);
    least.setWidth(std::max({first_->minimumSize().width(), withoutCap, third_->contentsMargins().left() + cap}));
    return least;
}

void RuleRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A row exactly as wide as the line wants keeps the picker beside the folder. Rules other than
    // site rules go back to the second line, where the hidden picker takes no room.
    placeConnections(shownCase_ == Rule::Match::Case::site && width() < folderLineWidth());
}

// Stores the rule at each keystroke. The case shown decides how the text is parsed, and the field
// itself keeps what was typed.
void RuleRow::typed(const QString& text) {
    const std::string typedText = text.toStdString();
    if (shownCase_ == Rule::Match::Case::site) {
        change([&](Rule& rule) { rule.match = Rule::Match::site(Rule::site(typedText)); });
    } else {
        change([&](Rule& rule) { rule.match = Rule::Match::extensions(Rule::extensions(typedText)); });
    }
}

void RuleRow::tidySite() {
    if (field_ == nullptr) {
        return;
    }
    const std::string site = Rule::site(field_->text().toStdString());
    // Return is the moment to show the site as it is stored. setText() doesn't reach typed(), so
    // the rule is written separately below.
    field_->setText(QString::fromStdString(site));
    change([&](Rule& rule) { rule.match = Rule::Match::site(site); });
}

void RuleRow::chooseFolder() {
    Marbleth::OpenPanel panel;
    panel.chooseFolders = true;
    panel.canCreateFolders = true;
    panel.prompt = "Choose";
    panels_.activate();
    const std::optional<System::Url> chosen = panels_.runOpen(panel);
    // Cancelling leaves the rule's folder as it was.
    if (!chosen) {
        return;
    }
    // The path is stored whichever folder it is, the Downloads folder included; only the "Usual
    // Folder" button clears it.
    const std::string folder = System::Paths::abbreviateTilde(chosen->filePath());
    change([&](Rule& rule) { rule.folder = folder; });
}

void RuleRow::change(const std::function<void(Rule&)>& edit) {
    // Read anew for each edit, so a folder or cap set since the last display() isn't overwritten
    // with an old value. The edit runs before this returns, which is why callers may capture their
    // locals by reference.
    Rule rule = binding_.read();
    edit(rule);
    binding_.write(std::move(rule));
}

} // namespace RillvaneUI
