/*
 * Works out the texts for a set of releases and builds the scrolling column of widgets that shows
 * them: a header, one row per feature and a footer with the closing button. The constructor does
 * all the building, once; later changes to a badge's answer do not reach a row already made. The
 * view keeps its own releases, and the feature pointers used while building point into them.
 * Clicks lead out through two kinds of callback, a feature's own action and the view's close
 * action, and either may be empty.
 */
#include "Marbleth/WhatsNewView.h"

#include "Marbleth/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace Marbleth {
namespace {

using Style::Text;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A small rounded tag beside a feature's title.
QLabel* badge(const std::string& value, QWidget* parent) {
    auto* made = new QLabel(text(value), parent);
    made->setObjectName("badge");
    // Plain text keeps a value that looks like markup from being rendered as rich text.
    made->setTextFormat(Qt::PlainText);
    QFont font = Style::font(Text::callout);
    font.setWeight(QFont::DemiBold);
    made->setFont(font);
    const QColor fill = Style::secondaryAt(made->palette(), 15);
    // The selector names the object name set above, so the two must stay the same for the style to
    // apply.
    made->setStyleSheet(QStringLiteral("QLabel#badge { background-color: rgba(%1, %2, %3, %4); border-radius: 5px; "
                                       "padding: 1px 7px 1px 7px; }")
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue())
                            .arg(fill.alpha()));
    made->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return made;
}

// Builds one feature's row: the symbol at the left, the words taking the spare width, and the
// button, if there is one, at the right.
QWidget* row(const WhatsNew::Feature& feature, const SymbolImage& symbol, QWidget* parent) {
    auto* made = new QWidget(parent);
    made->setObjectName(text("feature-" + feature.id));
    auto* line = new QHBoxLayout(made);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    line->addWidget(new SymbolBadge(symbol, feature.symbol, 36, 18, made), 0, Qt::AlignTop);

    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    QLabel* title = Style::wrappingLabel(feature.title, Text::headline, made);
    title->setObjectName("title");
    title->setWordWrap(false);
    // Maximum keeps the title from growing past its natural width, so the badge sits right beside
    // it and the stretch at the end of the line takes what is left.
    title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    titleLine->addWidget(title, 0, Qt::AlignVCenter);
    // Two cases give no badge: no function to ask, and a function that returns nothing.
    if (feature.badge) {
        if (std::optional<std::string> tag = feature.badge()) {
            titleLine->addWidget(badge(*tag, made), 0, Qt::AlignVCenter);
        }
    }
    titleLine->addStretch(1);
    words->addLayout(titleLine);
    QLabel* detail = Style::wrappingLabel(feature.detail, Text::body, made);
    detail->setObjectName("detail");
    Style::secondaryText(*detail);
    words->addWidget(detail);
    line->addLayout(words, 1);

    line->addSpacing(12);
    if (feature.button) {
        auto* button = new QPushButton(text(feature.button->title), made);
        button->setObjectName("button");
        // In a dialog, an auto-default button becomes the default one when it gets the focus; this
        // keeps a feature's button from taking that role from Done.
        button->setAutoDefault(false);
        // The action is copied into the handler, so a click does not depend on `feature` still
        // existing; the connection ends with the row.
        QObject::connect(button, &QPushButton::clicked, made, [perform = feature.button->perform] {
            if (perform) {
                perform();
            }
        });
        line->addWidget(button, 0, Qt::AlignTop);
    }
    return made;
}

} // namespace

std::string WhatsNewTexts::version(const std::vector<WhatsNew::Release>& releases, const std::string& running) {
    const std::string& whole = releases.empty() ? running : releases.front().version;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // A trailing dot puts `start` at the very end of the text, where substr() still gives an empty
    // piece rather than throwing. For "1." the second round starts at 2, finds no dot, drops the
    // empty piece and stops.
    while (start <= whole.size()) {
        const std::size_t dot = whole.find('.', start);
        const std::string piece = whole.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (pieces.empty()) {
        return {};
    }
    // "1.4.2" gives the pieces 1, 4 and 2 and so "1.4", while "2" stays "2". The pieces stay text,
    // so "1.04" is not turned into "1.4".
    return pieces.size() == 1 ? pieces[0] : pieces[0] + "." + pieces[1];
}

std::string WhatsNewTexts::title(const std::string& name, const std::string& version) {
    return "What's new in " + name + " " + version;
}

// The pointers lead into `releases`, so they hold only while that vector and its feature lists
// stay alive and unchanged.
std::vector<const WhatsNew::Feature*> WhatsNewTexts::features(const std::vector<WhatsNew::Release>& releases) {
    std::vector<const WhatsNew::Feature*> all;
    for (const WhatsNew::Release& release : releases) {
        for (const WhatsNew::Feature& feature : release.features) {
            all.push_back(&feature);
        }
    }
    return all;
}

WhatsNewView::WhatsNewView(std::vector<WhatsNew::Release> releases, std::function<void()> close,
                           const std::string& name, const std::string& running, const SymbolImage& symbol,
                           QWidget* parent)
    : QScrollArea(parent), releases_(std::move(releases)), close_(std::move(close)) {
    QVBoxLayout* column = &Style::scrollingColumn(*this, QMargins(32, 34, 32, 24), 20);
    QWidget* content = column->parentWidget();

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    // Reads the member `releases_`, because the parameter `releases` has already been moved from.
    QLabel* title = Style::wrappingLabel(WhatsNewTexts::title(name, WhatsNewTexts::version(releases_, running)),
                                         Text::largeTitle, content, true);
    title->setObjectName("title");
    header->addWidget(title);
    QLabel* subtitle = Style::wrappingLabel(WhatsNewTexts::subtitle, Text::title3, content);
    subtitle->setObjectName("subtitle");
    Style::secondaryText(*subtitle);
    header->addWidget(subtitle);
    column->addLayout(header);

    const std::vector<const WhatsNew::Feature*> features = WhatsNewTexts::features(releases_);
    // Without features no layout is added at all, so the column gets no extra gap between header
    // and footer.
    if (!features.empty()) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(16);
        for (const WhatsNew::Feature* feature : features) {
            rows->addWidget(row(*feature, symbol, content));
        }
        column->addLayout(rows);
    }

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* done = new QPushButton("Done", content);
    done->setObjectName("done");
    Style::defaultButton(*done, *this);
    Style::large(*done);
    footer->addWidget(done);
    column->addLayout(footer);

    // An empty `close_` makes Done do nothing. The view is the connection's context, so the
    // handler cannot run after the view is destroyed.
    connect(done, &QPushButton::clicked, this, [this] {
        if (close_) {
            close_();
        }
    });
}

} // namespace Marbleth
