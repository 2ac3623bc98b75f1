#include "RillvaneUI/Welcome/WelcomeView.h"

#include "Marbleth/Style.h"
#include "Marbleth/SymbolBadge.h"
#include "RillvaneUI/StatusMenu/TrayPresence.h"
#include "RillvaneUI/Symbols.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace RillvaneUI {
namespace {

using Marbleth::Style::Text;

QLabel* wrapping(const QString& text, Text style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    Marbleth::Style::wrapping(*label, style);
    // Its height follows its width; the text sits at the top of whatever height the layout gives it.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (secondary) {
        Marbleth::Style::secondaryText(*label);
    }
    return label;
}

} // namespace

WelcomeView::WelcomeView(RillvaneSettings::Settings& settings, RillvaneShell::Windows& windows,
                         std::function<void()> close, TrayPresence* tray, QWidget* parent)
    : QScrollArea(parent), settings_(settings), windows_(windows), close_(std::move(close)), tray_(tray) {
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setSpacing(20);
    column->setContentsMargins(32, 34, 32, 24);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(QString::fromUtf8(WelcomeContent::windowTitle), content_);
    title->setFont(Marbleth::Style::font(Text::largeTitle, true));
    header->addWidget(title);
    header->addWidget(wrapping(QString::fromUtf8(WelcomeContent::introduction), Text::title3, true, content_));
    column->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(16);
    for (const WelcomeContent::Row& row : WelcomeContent::rows(settings_.folder(), !tray_ || tray_->inUse())) {
        rows->addLayout(buildRow(row));
    }
    column->addLayout(rows);
    column->addWidget(wrapping(QString::fromUtf8(WelcomeContent::note), Text::callout, true, content_));

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"), content_);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    Marbleth::Style::large(*done_);
    connect(done_, &QPushButton::clicked, this, [this] { finish(); });
    footer->addWidget(done_);
    column->addLayout(footer);

    setWidget(content_);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // The folder row follows the settings while the window shows, and the rows on where the application lives
    // follow the tray.
    watching_.emplace(settings_.subscribe([this](const RillvaneEngine::Config& config) { refreshRows(config); }));
    if (tray_) {
        connect(tray_, &TrayPresence::changed, this, [this] { refreshRows(settings_.config()); });
    }
}

// One row: its symbol, its title over its text, and the button of the rows that have one.
QLayout* WelcomeView::buildRow(const WelcomeContent::Row& row) {
    auto* line = new QHBoxLayout;
    line->setSpacing(14);
    line->setAlignment(Qt::AlignTop);
    // The symbol in the title-3 size on a 36-point circle.
    line->addWidget(new Marbleth::SymbolBadge(Symbols::image, row.symbol, 36, 15, content_), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* rowTitle = new QLabel(QString::fromStdString(row.title), content_);
    rowTitle->setTextFormat(Qt::PlainText);
    rowTitle->setFont(Marbleth::Style::font(Text::headline));
    rowTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    texts->addWidget(rowTitle);
    QLabel* detail = wrapping(QString::fromStdString(row.detail), Text::body, true, content_);
    texts->addWidget(detail);
    rowTitles_.push_back(rowTitle);
    rowDetails_.push_back(detail);
    // Height the row gains from its button or symbol goes below the texts, not between them.
    texts->addStretch(1);
    line->addLayout(texts, 1);
    line->addSpacing(12);

    if (row.button != WelcomeContent::Button::none) {
        auto* button = new QPushButton(QString::fromStdString(row.buttonTitle), content_);
        // Bordered, as every button the desktop draws: a flat one reads as a line of text beside its row.
        button->setAutoDefault(false);
        line->addWidget(button, 0, Qt::AlignTop);
        if (row.button == WelcomeContent::Button::showDownloads) {
            showDownloads_ = button;
            connect(button, &QPushButton::clicked, this, [this] { windows_.showDownloads(std::nullopt); });
        } else {
            filesSettings_ = button;
            connect(button, &QPushButton::clicked, this,
                    [this] { windows_.showSettings(RillvaneShell::SettingsPane::files); });
        }
    }
    if (row.symbol == "folder-symbolic") {
        folderTitle_ = rowTitle;
    }
    return line;
}

void WelcomeView::refreshRows(const RillvaneEngine::Config& config) {
    const auto rows = WelcomeContent::rows(RillvaneSettings::Settings::folder(config), !tray_ || tray_->inUse());
    for (std::size_t i = 0; i < rows.size() && i < rowTitles_.size(); ++i) {
        rowTitles_[i]->setText(QString::fromStdString(rows[i].title));
        rowDetails_[i]->setText(QString::fromStdString(rows[i].detail));
    }
    // The window's height was fitted to the longer or shorter texts.
    content_->adjustSize();
}

std::vector<WelcomeContent::Row> WelcomeView::shownRows() const {
    std::vector<WelcomeContent::Row> shown;
    for (std::size_t i = 0; i < rowTitles_.size(); ++i) {
        WelcomeContent::Row row;
        row.title = rowTitles_[i]->text().toStdString();
        row.detail = rowDetails_[i]->text().toStdString();
        shown.push_back(std::move(row));
    }
    return shown;
}

QPushButton& WelcomeView::rowButton(WelcomeContent::Button button) {
    return button == WelcomeContent::Button::showDownloads ? *showDownloads_ : *filesSettings_;
}

void WelcomeView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        done_->click();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void WelcomeView::finish() {
    RillvaneEngine::Config config = settings_.config();
    config.hasCompletedOnboarding = true;
    settings_.setConfig(config);
    if (close_) {
        close_();
    }
}

} // namespace RillvaneUI
