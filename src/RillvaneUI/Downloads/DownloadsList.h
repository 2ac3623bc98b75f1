#pragma once

#include "System/Url.h"

#include <QListView>
#include <vector>

namespace RillvaneUI {

// The list of the Downloads window: rows drawn by the row delegate, any number selected. Its keys and drops are
// turned into requests the window carries out: the space bar toggles the selection (and is always taken), Delete
// removes it (Backspace is taken and does nothing), Return opens it, Ctrl+C copies its links, Ctrl+V pastes links,
// and dropped links, text and text files become links for the New Download window.
class DownloadsList final : public QListView {
    Q_OBJECT

public:
    explicit DownloadsList(QWidget* parent = nullptr);

    // The paste command, as the main menu's Paste and Ctrl+V give it: links are asked for.
    Q_INVOKABLE void paste() { emit pasteRequested(); }
    // The copy command, as the main menu's Copy and Ctrl+C give it: the selected rows' links are asked for.
    Q_INVOKABLE void copy() { emit copyRequested(); }

signals:
    void toggleRequested();
    void removeRequested();
    void openRequested();
    void pasteRequested();
    void copyRequested();
    void linksDropped(const std::vector<System::Url>& links);

protected:
    // Repaints the rows that changed without laying the list out again: a row's size never depends on what it
    // shows, and Qt's list view lays out every row after any change of data, which over a long list is the whole
    // cost of a tick. Of a range of rows, only those in view are repainted.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace RillvaneUI
