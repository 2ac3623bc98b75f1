#include "Marbleth/SettingsWindow.h"

#include "Marbleth/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <utility>

namespace Marbleth {

SettingsWindow::SettingsWindow(std::vector<Pane> panes, int sidebarWidth, Detail detail, Chosen chosen,
                               std::size_t pane, QWidget* parent)
    : QWidget(parent), panes_(std::move(panes)), detail_(std::move(detail)), chosen_(std::move(chosen)),
      pane_(pane < panes_.size() ? pane : 0), sidebar_(new QListWidget(this)), title_(new QLabel(this)),
      scroll_(new QScrollArea(this)) {
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setAccessibleName(QStringLiteral("Sections"));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setSpacing(1);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setTextElideMode(Qt::ElideRight);
    sidebar_->setStyleSheet(QStringLiteral("QListWidget { padding: 8px 6px; } QListWidget::item { padding: 4px; }"));
    QPalette side = sidebar_->palette();
    side.setColor(QPalette::Base, side.color(QPalette::Window).darker(104));
    sidebar_->setPalette(side);
    for (const Pane& entry : panes_) {
        auto* row = new QListWidgetItem(entry.icon, entry.title, sidebar_);
        row->setSizeHint(QSize(sidebarWidth - 24, 28));
    }
    split->addWidget(sidebar_);

    auto* detailColumn = new QVBoxLayout;
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    title_->setFont(Style::font(Style::Text::title3, true));
    title_->setContentsMargins(16, 14, 16, 4);
    detailColumn->addWidget(title_);
    scroll_->setWidgetResizable(true);
    // The pane's own controls take the focus, and the area scrolls to each as it does; the area itself is no Tab
    // stop, which a screen reader would read as an unnamed, invisible one.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A pane narrower than its least width scrolls sideways rather than being cut at the right.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detailColumn->addWidget(scroll_, 1);
    split->addLayout(detailColumn, 1);

    connect(sidebar_, &QListWidget::itemSelectionChanged, this, &SettingsWindow::rowsChanged);
    selectRow();
    showDetail();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::setPane(std::size_t pane) {
    if (pane >= panes_.size()) {
        return;
    }
    const bool changed = pane != pane_;
    pane_ = pane;
    selectRow();
    if (changed) {
        showDetail();
    }
}

void SettingsWindow::selectRow() {
    const QSignalBlocker quiet(sidebar_);
    sidebar_->setCurrentRow(static_cast<int>(pane_), QItemSelectionModel::ClearAndSelect);
}

void SettingsWindow::rowsChanged() {
    const QList<QListWidgetItem*> selected = sidebar_->selectedItems();
    if (selected.isEmpty()) {
        // Some pane is always selected: a selection of nothing puts the current row back.
        selectRow();
        return;
    }
    const std::size_t row = static_cast<std::size_t>(sidebar_->row(selected.front()));
    if (row == pane_) {
        return;
    }
    if (chosen_) {
        chosen_(row);
    }
    // A caller that did not take the choice over keeps the frame on its own pane.
    if (pane_ != row) {
        selectRow();
    }
}

void SettingsWindow::showDetail() {
    title_->setText(panes_[pane_].title);
    std::unique_ptr<QWidget> made = detail_ ? detail_(pane_) : nullptr;
    if (!made) {
        made = std::make_unique<QWidget>();
    }
    content_ = made.release();
    // The scroll area deletes the pane shown before.
    scroll_->setWidget(content_);
}

} // namespace Marbleth
