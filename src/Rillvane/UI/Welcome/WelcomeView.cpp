/*
 * Builds a scrolling welcome page from the texts and rows of WelcomeContent, and connects its
 * buttons to the windows they open. The constructor creates all the widgets first and subscribes
 * to the settings last, because the callback writes to a label made along the way. From then on
 * only the folder row's title changes, each time a new configuration arrives. Done and the Return
 * key both end in finish(), which records that onboarding is complete and then calls the close
 * callback.
 */
#include "Rillvane/UI/Welcome/WelcomeView.h"

#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>
#include <string>

namespace Rillvane {
namespace {

// Sizes are in pixels rather than points, so the text keeps its proportion to the page's fixed
// spacings and badges whatever the font resolution.
QFont styled(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont made;
    made.setPixelSize(pixels);
    made.setWeight(weight);
    return made;
}

QLabel* wrapping(const QString& text, const QFont& shown, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(shown);
    label->setWordWrap(true);
    // Without this Qt guesses the format, and text that looks like markup would be rendered as
    // such.
    label->setTextFormat(Qt::PlainText);
    // Its height follows its width; the text sits at the top of whatever height the layout gives it.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (secondary) {
        // A palette role rather than a fixed colour, so the label follows a change of palette.
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

// The theme icons standing for the rows' symbols.
const std::map<std::string, const char*>& themeNames() {
    static const std::map<std::string, const char*> names{
        {"link", "insert-link-symbolic"},
        {"menubar.rectangle", "video-display-symbolic"},
        {"pause.circle", "media-playback-pause-symbolic"},
        {"folder", "folder-symbolic"},
    };
    return names;
}

// The row's symbol in the accent colour on a circle of the accent at 15 %, 36 × 36.
QPixmap badge(const std::string& symbol, const QColor& accent, qreal ratio) {
    // At ratio 2 the pixmap holds 72 × 72 pixels, but once the ratio is set all the drawing below
    // is still in 36 × 36 units.
    QPixmap drawn(QSize(36, 36) * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor faint = accent;
    faint.setAlphaF(0.15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faint);
    painter.drawEllipse(QRectF(0, 0, 36, 36));

    const auto name = themeNames().find(symbol);
    // A symbol missing from the map gives a null icon, which leads to the same ring as an icon the
    // theme lacks.
    const QIcon icon = name == themeNames().end() ? QIcon() : QIcon::fromTheme(QString::fromLatin1(name->second));
    const QRect glyph(10, 10, 16, 16);
    if (!icon.isNull()) {
        // Symbolic icons are tinted: the icon's coverage filled with the accent.
        QPixmap tinted = icon.pixmap(glyph.size(), ratio);
        QPainter tint(&tinted);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), accent);
        // The inner painter must finish before the tinted pixmap is drawn with the outer one.
        tint.end();
        painter.drawPixmap(glyph, tinted);
    } else {
        // No theme icon: a ring, never an empty box.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accent, 2));
        // Drawn in a 12 × 12 box, from 12 to 24 on both axes, so the ring is centred on the badge
        // like a theme icon.
        painter.drawEllipse(QRectF(glyph).adjusted(2, 2, -2, -2));
    }
    return drawn;
}

} // namespace

WelcomeView::WelcomeView(Settings& settings, Windows& windows, std::function<void()> close, QWidget* parent)
    : QWidget(parent), settings_(settings), windows_(windows), close_(std::move(close)) {
    // Created without a parent, since the scroll area takes ownership when it is given the widget
    // further down.
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setSpacing(20);
    column->setContentsMargins(32, 34, 32, 24);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(QString::fromUtf8(WelcomeContent::windowTitle), content_);
    title->setFont(styled(26, QFont::Bold));
    header->addWidget(title);
    header->addWidget(wrapping(QString::fromUtf8(WelcomeContent::introduction), styled(15), true, content_));
    column->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(16);
    // The accent is read once, and the badges are painted with it as fixed pixmaps. They keep
    // these colours for as long as the view lives.
    const QColor accent = palette().color(QPalette::Highlight);
    for (const WelcomeContent::Row& row : WelcomeContent::rows(settings_.folder())) {
        auto* line = new QHBoxLayout;
        line->setSpacing(14);
        line->setAlignment(Qt::AlignTop);
        auto* symbol = new QLabel(content_);
        symbol->setFixedSize(36, 36);
        symbol->setPixmap(badge(row.symbol, accent, devicePixelRatioF()));
        line->addWidget(symbol, 0, Qt::AlignTop);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* rowTitle = new QLabel(QString::fromStdString(row.title), content_);
        rowTitle->setTextFormat(Qt::PlainText);
        rowTitle->setFont(styled(13, QFont::DemiBold));
        // The fixed height keeps the title at its own size, so spare height goes to the stretch
        // under the texts.
        rowTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        texts->addWidget(rowTitle);
        texts->addWidget(wrapping(QString::fromStdString(row.detail), styled(13), true, content_));
        // Height the row gains from its button or symbol goes below the texts, not between them.
        texts->addStretch(1);
        // The stretch factor of 1 gives the texts all the spare width, which lines the buttons up
        // at the right edge.
        line->addLayout(texts, 1);
        line->addSpacing(12);

        if (row.button != WelcomeContent::Button::none) {
            auto* button = new QPushButton(QString::fromStdString(row.buttonTitle), content_);
            button->setFlat(true);
            // Keeps a row's button from becoming the default button when it gets the focus, so
            // that role stays with Done.
            button->setAutoDefault(false);
            button->setCursor(Qt::PointingHandCursor);
            line->addWidget(button, 0, Qt::AlignTop);
            // Any button that isn't showDownloads is treated as the one for the files settings. A
            // new kind of button needs its own branch here and in rowButton().
            if (row.button == WelcomeContent::Button::showDownloads) {
                showDownloads_ = button;
                connect(button, &QPushButton::clicked, this, [this] { windows_.showDownloads(std::nullopt); });
            } else {
                filesSettings_ = button;
                connect(button, &QPushButton::clicked, this, [this] { windows_.showSettings(SettingsPane::files); });
            }
        }
        // The folder row is recognised by its symbol, and its title label is kept for the settings
        // callback at the end of the constructor. That callback relies on such a row existing.
        if (row.symbol == "folder") {
            folderTitle_ = rowTitle;
        }
        rows->addLayout(line);
    }
    column->addLayout(rows);
    column->addWidget(wrapping(QString::fromUtf8(WelcomeContent::note), styled(12), true, content_));

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"), content_);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    done_->setMinimumHeight(32);
    connect(done_, &QPushButton::clicked, this, [this] { finish(); });
    footer->addWidget(done_);
    column->addLayout(footer);

    scroll_ = new QScrollArea(this);
    scroll_->setWidget(content_);
    // The content is resized to the viewport's width, which is what makes the labels wrap. With
    // the horizontal bar switched off, wider content would be cut off.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);

    // The folder row follows the settings while the window shows.
    watching_.emplace(settings_.subscribe([this](const RillvaneEngine::Config& config) {
        // The rows are worked out again from the configuration handed in, not read back from the
        // settings object.
        const auto rows = WelcomeContent::rows(Settings::folder(config));
        // Takes the last row, whereas the constructor found the label by its symbol. The folder
        // row therefore has to stay last in rows(), or another row's title would appear here.
        folderTitle_->setText(QString::fromStdString(rows.back().title));
    }));
}

// The pointers are set only when the constructor meets a row with that button, so both rows must
// be present before this is called. Any value but showDownloads, none included, gives the files
// settings button.
QPushButton& WelcomeView::rowButton(WelcomeContent::Button button) {
    return button == WelcomeContent::Button::showDownloads ? *showDownloads_ : *filesSettings_;
}

void WelcomeView::keyPressEvent(QKeyEvent* event) {
    // A default button is triggered by QDialog, and this view is a plain QWidget, so Return is
    // passed to Done by hand. With a modifier held, the key goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        done_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WelcomeView::finish() {
    // The whole configuration is copied, one flag is changed and all of it is written back, so the
    // other settings keep their values.
    RillvaneEngine::Config config = settings_.config();
    config.hasCompletedOnboarding = true;
    settings_.setConfig(config);
    // The flag is stored before closing, and nothing after the call touches the view's members. An
    // empty callback is allowed and leaves the view open.
    if (close_) {
        close_();
    }
}

} // namespace Rillvane
