/*
 * Builds a grouped settings form from Qt widgets: a form stacks sections, a section stacks rows
 * inside a painted box, and a footer below shows escaped rich text. Sections, rows and footers get
 * their container as Qt parent, so the widget tree owns what the add and set methods return. The
 * footer fixes its colour and fonts when it is built, while the box and the row separators read
 * the palette at each paint.
 */
#include "Marbleth/SettingsForm.h"

#include "Marbleth/Style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace Marbleth {
namespace {

// Goes byte by byte, which leaves UTF-8 whole, since the bytes of a multi-byte character never
// equal one of these ASCII characters. The ampersand of an entity just written isn't read again,
// so nothing is escaped twice.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A box with rounded corners a shade off the window's background, as a grouped form draws its sections.
class SectionBox final : public QFrame {
public:
    explicit SectionBox(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QColor fill = palette().color(QPalette::Base);
        painter.setPen(QPen(Style::secondaryAt(palette(), 12), 1));
        painter.setBrush(fill);
        // Half a pixel in on each side, so the one-pixel outline isn't cut off at the widget's
        // edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
};

} // namespace

std::string footerHtml(std::string_view text) {
    std::string html;
    while (true) {
        const std::size_t open = text.find('`');
        // Without an opening backtick this is npos too, so one test ends the loop for both cases.
        // For "x `y` z", open is 2 and close is 4: "x " is escaped, "y" becomes code, and " z" is
        // left for the next pass.
        const std::size_t close = open == std::string_view::npos ? open : text.find('`', open + 1);
        if (close == std::string_view::npos) {
            html += escaped(text);
            return html;
        }
        html += escaped(text.substr(0, open));
        html += "<code>" + escaped(text.substr(open + 1, close - open - 1)) + "</code>";
        text.remove_prefix(close + 1);
    }
}

SettingsFooter::SettingsFooter(std::string_view text, QWidget* parent) : QLabel(parent), literal_(text) {
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setContentsMargins(10, 0, 10, 0);
    setFont(Style::font(Style::Text::subheadline));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Style::secondary(colours));
    setPalette(colours);
    // Rich text takes its fixed-width face from the style sheet, at the footer's own size.
    const QFont fixed = Style::monospaced(Style::Text::subheadline);
    // One arg call fills both places, so a %1 in the footer's own text stays as written; chained
    // calls would substitute into it.
    setText(QStringLiteral("<style>code { font-family: '%1'; }</style>%2")
                .arg(fixed.family(), QString::fromStdString(footerHtml(text))));
    setTextInteractionFlags(Qt::NoTextInteraction);
}

SettingsRow::SettingsRow(QWidget* parent) : QWidget(parent), line_(new QHBoxLayout(this)) {
    line_->setContentsMargins(8, 6, 8, 6);
    line_->setSpacing(8);
    setMinimumHeight(32);
}

void SettingsRow::paintEvent(QPaintEvent*) {
    QWidget* box = parentWidget();
    if (box == nullptr || box->layout() == nullptr) {
        return;
    }
    // A separator only when a visible row stands above this one.
    bool above = false;
    // Relies on the box's layout holding the rows from top to bottom. With the first of three rows
    // hidden, the second draws no line and the third does.
    QLayout* rows = box->layout();
    for (int i = 0; i < rows->count(); ++i) {
        QWidget* row = rows->itemAt(i)->widget();
        if (row == this) {
            break;
        }
        if (row != nullptr && row->isVisible()) {
            above = true;
        }
    }
    if (!above) {
        return;
    }
    QPainter painter(this);
    painter.setPen(QPen(Style::secondaryAt(palette(), 10), 1));
    painter.drawLine(QPointF(10, 0.5), QPointF(width() - 10, 0.5));
}

// The box must be made before the row layout, which is installed on it; the members are declared
// in that order.
SettingsSection::SettingsSection(const QString& header, QWidget* parent)
    : QWidget(parent), box_(new SectionBox(this)), rows_(new QVBoxLayout(box_)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = new QLabel(header, this);
        header_->setFont(Style::font(Style::Text::headline));
        header_->setContentsMargins(10, 0, 10, 0);
        column->addWidget(header_);
    }
    // Maximum keeps the section from growing past its size hint when the form has height to spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    rows_->setContentsMargins(0, 2, 0, 2);
    rows_->setSpacing(0);
    column->addWidget(box_);
}

SettingsRow* SettingsSection::addRow(QWidget* content) {
    SettingsRow* row = addRow();
    row->line()->addWidget(content, 1);
    return row;
}

SettingsRow* SettingsSection::addRow(const QString& label, QWidget* control) {
    SettingsRow* row = addRow();
    auto* title = new QLabel(label, row);
    // Assistive technology names the control by its label, not by the value it shows.
    title->setBuddy(control);
    // A name the caller has already given the control is kept.
    if (control->accessibleName().isEmpty()) {
        control->setAccessibleName(label);
    }
    row->line()->addWidget(title);
    row->line()->addStretch(1);
    row->line()->addWidget(control);
    return row;
}

SettingsRow* SettingsSection::addRow() {
    // The box is the parent because the row looks for its siblings in its parent's layout when it
    // paints.
    auto* row = new SettingsRow(box_);
    rows_->addWidget(row);
    return row;
}

SettingsFooter* SettingsSection::setFooter(std::string_view text) {
    // Replaces an earlier footer: pointers to it, and views of its literal, are dead from here on.
    delete footer_;
    footer_ = new SettingsFooter(text, this);
    layout()->addWidget(footer_);
    return footer_;
}

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent), sections_(new QVBoxLayout(this)) {
    sections_->setContentsMargins(16, 12, 16, 20);
    sections_->setSpacing(18);
    // The stretch stays last and takes the spare height, which keeps the sections at the top.
    sections_->addStretch(1);
}

SettingsForm* SettingsForm::filling(QWidget& pane) {
    // The pane must not have a layout yet, as Qt doesn't replace an existing one.
    auto* column = new QVBoxLayout(&pane);
    column->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(&pane);
    column->addWidget(form);
    return form;
}

SettingsSection* SettingsForm::addSection(const QString& header) {
    auto* section = new SettingsSection(header, this);
    // Inserts just before the closing stretch: with two sections the count is 3, so the new one
    // goes in at index 2.
    sections_->insertWidget(sections_->count() - 1, section);
    return section;
}

} // namespace Marbleth
