#include "RillvaneUI/Downloads/DownloadsList.h"

#include "RillvaneShell/Links.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <algorithm>

namespace RillvaneUI {
namespace {

bool carriesLinks(const QMimeData* data) {
    return data != nullptr && (data->hasUrls() || data->hasText());
}

} // namespace

DownloadsList::DownloadsList(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("DownloadsList"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    // Rows are as wide as the viewport and relaid out as it resizes: the list never scrolls sideways, so the
    // row buttons at the trailing edge stay in view.
    setResizeMode(QListView::Adjust);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Downloads"));
}

void DownloadsList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // Past the list view's own handling, which only schedules that layout in list mode. The item view repaints the
    // union of the rectangles of every row in a range, each worked out on its own: when a download of a long queue
    // starts, every place after it moves, thousands of rows a tick. Only the rows in view are repainted; the rest
    // are drawn as they come into view. An assistive technology hears of every row that changed.
    QModelIndex first = topLeft;
    QModelIndex last = bottomRight;
    if (topLeft.isValid() && bottomRight.isValid() && topLeft.row() < bottomRight.row() && !QAccessible::isActive()) {
        // A point between rows finds none: the range is then left whole on that side.
        const int across = viewport()->width() / 2;
        const QModelIndex top = indexAt(QPoint(across, 0));
        const QModelIndex bottom = indexAt(QPoint(across, viewport()->height() - 1));
        const int from = std::max(topLeft.row(), top.isValid() ? top.row() : 0);
        const int to = std::min(bottomRight.row(), bottom.isValid() ? bottom.row() : bottomRight.row());
        if (from > to) {
            return;
        }
        first = topLeft.siblingAtRow(from);
        last = bottomRight.siblingAtRow(to);
    }
    QAbstractItemView::dataChanged(first, last, roles); // NOLINT(bugprone-parent-virtual-call)
}

void DownloadsList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        emit toggleRequested();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Delete)) {
        emit removeRequested();
        event->accept();
        return;
    }
    // Backspace is the delete key elsewhere, but on Linux it removes nothing from a list: taken here, so that no
    // type-ahead search or parent acts on it either.
    if (event->key() == Qt::Key_Backspace) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit openRequested();
        event->accept();
        return;
    }
    // The menu key and Shift+F10 open the context menu at the current row, whose items include what the row's
    // button does, so that every action of a row is in reach of the keyboard.
    if ((event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        if (currentIndex().isValid()) {
            emit customContextMenuRequested(visualRect(currentIndex()).center());
        }
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        emit pasteRequested();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void DownloadsList::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesLinks(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void DownloadsList::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesLinks(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void DownloadsList::dropEvent(QDropEvent* event) {
    if (!carriesLinks(event->mimeData())) {
        event->ignore();
        return;
    }
    // Accepted whether or not links are found in it.
    event->acceptProposedAction();
    auto links = RillvaneShell::Links::findOn(*event->mimeData());
    if (!links.empty()) {
        emit linksDropped(links);
    }
}

} // namespace RillvaneUI
