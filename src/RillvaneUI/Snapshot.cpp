/*
 * Describes the running application's windows and tray icon in two forms: a State that json turns
 * into text, and PNG files that write puts in a folder. Both start from
 * WindowNumbers::titledWindows(), so they cover the same windows. The state is gathered from the
 * callbacks in Sources, where an empty callback leaves its part at the default. File names come
 * from namedWindows and the tray icon test from drawsIcon, shared by fileNames and write so that
 * the names announced match the names written.
 */
#include "RillvaneUI/Snapshot.h"

#include "RillvaneUI/WindowNumbers.h"
#include "System/Json.h"
#include "System/Paths.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QWidget>
#include <set>
#include <system_error>
#include <utility>

namespace RillvaneUI::Snapshot {
namespace {

// Goes through the path's native bytes and Qt's own file name decoding, so Qt opens the same file
// that std::filesystem names.
QString path(const std::filesystem::path& file) {
    return QFile::decodeName(QByteArray::fromStdString(file.native()));
}

// An action's text as shown: single "&" marks a mnemonic, "&&" is an ampersand.
std::string shownText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // "Cut && &Paste" becomes "Cut & Paste": the pair yields one ampersand and the extra
            // step skips its second half, while the single one is dropped. A lone "&" at the end
            // is dropped too.
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown.toStdString();
}

const QToolBar* firstToolbar(const QWidget& window) {
    for (const QToolBar* toolbar : window.findChildren<QToolBar*>()) {
        // findChildren searches all descendants, including dialogs parented to this window, so a
        // toolbar counts only if this is the window it sits in.
        if (toolbar->window() == &window) {
            return toolbar;
        }
    }
    return nullptr;
}

// The icon in one colour, keeping its transparency.
QImage tinted(const QIcon& icon, QSize pixels, const QColor& colour) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before the icon is painted over
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), pixels));
    // SourceAtop paints only where the icon already has pixels and keeps their alpha, so the fill
    // recolours the shape and its soft edges but leaves the surroundings transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(image.rect(), colour);
    return image;
}

// Each titled window with the name of its file, without the prefix and ".png"; a name already used gets "-" and the
// window's number.
std::vector<std::pair<QWidget*, std::string>> namedWindows() {
    std::vector<std::pair<QWidget*, std::string>> named;
    std::set<std::string> used;
    for (QWidget* widget : WindowNumbers::titledWindows()) {
        std::string name = fileName(widget->windowTitle().toStdString());
        // Two windows titled "Settings" give "settings" and, if the second has number 7,
        // "settings-7". Without the suffix the second picture would overwrite the first.
        if (!used.insert(name).second) {
            name += "-" + std::to_string(WindowNumbers::of(*widget));
        }
        named.emplace_back(widget, std::move(name));
    }
    return named;
}

bool drawsIcon(const TrayIcon* trayIcon) {
    return trayIcon != nullptr && !trayIcon->icon.isNull() && trayIcon->iconSize.isValid();
}

} // namespace

// Lists the visible actions in toolbar order, leaving out separators. Each is called by the first
// of these that isn't empty: its text without mnemonics, its tooltip, its object name. One with
// none of them still appears, as "?", so the list keeps its length.
std::vector<std::string> toolbarItems(const QToolBar& toolbar) {
    std::vector<std::string> items;
    for (const QAction* action : toolbar.actions()) {
        if (!action->isVisible() || action->isSeparator()) {
            continue;
        }
        std::string text = shownText(action->text());
        if (text.empty()) {
            text = action->toolTip().toStdString();
        }
        if (text.empty()) {
            text = action->objectName().toStdString();
        }
        items.push_back(text.empty() ? "?" : text);
    }
    return items;
}

std::vector<Window> windows() {
    std::vector<Window> listed;
    // Null when no window of the application is active; then no entry is marked as key.
    const QWidget* active = QApplication::activeWindow();
    for (QWidget* widget : WindowNumbers::titledWindows()) {
        Window window;
        window.title = widget->windowTitle().toStdString();
        window.number = WindowNumbers::of(*widget);
        window.key = widget == active;
        // Left unset when the window has no toolbar, which json keeps apart from a toolbar with no
        // items: the first has no "toolbar" entry, the second an empty one.
        if (const QToolBar* toolbar = firstToolbar(*widget)) {
            window.toolbar = toolbarItems(*toolbar);
        }
        for (const QLabel* label : widget->findChildren<QLabel*>(QStringLiteral("Notice"))) {
            // isVisibleTo asks whether the label would show if the window did, so a notice is also
            // found in a window that is itself hidden. With several such labels the last one found
            // wins.
            if (label->isVisibleTo(widget) && !label->text().isEmpty()) {
                window.notice = label->text().toStdString();
            }
        }
        listed.push_back(std::move(window));
    }
    return listed;
}

State state(const Sources& sources) {
    State made;
    // Each callback is tested before it is called, since calling an empty std::function throws.
    // Without this one the state counts as not regular.
    made.regular = sources.regular && sources.regular();
    made.downloads = static_cast<std::int64_t>(sources.downloads.count());
    made.active = static_cast<std::int64_t>(
        sources.downloads.matching([](const RillvaneCore::DownloadRecord& record) { return record.state.isActive(); })
            .size());
    made.online = sources.downloads.online();
    // Two things can be absent here, the callback and the icon it returns; either way the menu,
    // the frame and the tray flag keep their defaults.
    if (const TrayIcon* item = sources.trayIcon ? sources.trayIcon() : nullptr) {
        if (item->report) {
            made.menu = item->report();
        }
        if (item->frame) {
            made.trayIcon = item->frame();
        }
        made.tray = item->inTray && item->inTray();
    }
    if (sources.notifications) {
        made.notifications = sources.notifications();
    }
    made.windows = windows();
    return made;
}

std::string json(const State& state) {
    System::Json::Value object = System::Json::Value::object();
    object["activationPolicy"] = state.regular ? "regular" : "accessory";
    object["active"] = state.active;
    object["downloads"] = state.downloads;
    object["menu"] = state.menu;
    // Optional parts are left out of the object when unset, not written as null, so a reader must
    // test for the key. The same holds for "toolbar" and "notice" below.
    if (state.trayIcon) {
        object["menuBarIcon"] = {{"x", state.trayIcon->x()},
                                 {"y", state.trayIcon->y()},
                                 {"width", state.trayIcon->width()},
                                 {"height", state.trayIcon->height()}};
    }
    object["notifications"] = {{"permission", state.notifications.permission},
                               {"delivered", state.notifications.delivered}};
    object["online"] = state.online;
    object["tray"] = state.tray;
    System::Json::Value windows = System::Json::Value::array();
    for (const Window& window : state.windows) {
        System::Json::Value entry{{"title", window.title}, {"number", window.number}, {"key", window.key}};
        if (window.toolbar) {
            entry["toolbar"] = *window.toolbar;
        }
        if (window.notice) {
            entry["notice"] = *window.notice;
        }
        windows.push_back(std::move(entry));
    }
    object["windows"] = std::move(windows);
    return System::Json::dump(object, 2);
}

// "Rules / Files" becomes "rules---files". The slash has to go because it would otherwise name a
// subfolder. Lowercasing makes titles that differ only in case share a name, which namedWindows
// then tells apart by number.
std::string fileName(const std::string& title) {
    QString name = QString::fromStdString(title).toLower();
    name.replace(u' ', u'-');
    name.replace(u'/', u'-');
    return name.toStdString();
}

std::filesystem::path defaultFolder() {
    return System::Paths::caches() / "snapshots";
}

// Draws the icon at four times its size twice, side by side: black on a light cell, then white on
// a dark one. For 22 by 22 points a cell is (22 + 12) * 4 = 136 wide and (22 + 8) * 4 = 120 high,
// so the image is 272 by 120.
QImage iconCells(const QIcon& icon, QSize points) {
    const int cellWidth = (points.width() + 12) * 4;
    const int cellHeight = (points.height() + 8) * 4;
    QImage image(2 * cellWidth, cellHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const QSize drawn(points.width() * 4, points.height() * 4);
    struct Cell {
        int x;
        QColor background;
        QColor colour;
    };
    for (const Cell& cell : {Cell{0, QColor::fromRgbF(0.93f, 0.93f, 0.93f), Qt::black},
                             Cell{cellWidth, QColor::fromRgbF(0.16f, 0.16f, 0.16f), Qt::white}}) {
        // The two fills together cover the whole image, which is why it needs no clearing first.
        painter.fillRect(QRect(cell.x, 0, cellWidth, cellHeight), cell.background);
        // The offsets are half the padding at scale: 24 + 88 + 24 = 136 across and 16 + 88 + 16 =
        // 120 down for a 22 point icon, which centres it.
        painter.drawImage(QPoint(cell.x + 24, 16), tinted(icon, drawn, cell.colour));
    }
    return image;
}

// Gives the names write would use now, without drawing or saving. What write returns can be
// shorter, as it leaves out pictures that fail.
std::vector<std::string> fileNames(const std::string& prefix, const TrayIcon* trayIcon) {
    std::vector<std::string> names;
    for (const auto& [widget, name] : namedWindows()) {
        names.push_back(prefix + name + ".png");
    }
    if (drawsIcon(trayIcon)) {
        names.push_back(prefix + "menu-bar-icon.png");
    }
    return names;
}

std::vector<std::filesystem::path> write(const std::filesystem::path& folder, const std::string& prefix,
                                         const TrayIcon* trayIcon) {
    std::error_code ignored;
    // An error here isn't reported on its own: if the folder can't be made, the saves below fail
    // and the returned list comes back empty.
    std::filesystem::create_directories(folder, ignored);
    std::vector<std::filesystem::path> written;
    for (const auto& [widget, name] : namedWindows()) {
        // grab renders the widget itself and doesn't copy the screen, so windows covering it don't
        // show in the picture.
        const QPixmap drawn = widget->grab();
        if (drawn.isNull()) {
            continue;
        }
        const std::filesystem::path file = folder / (prefix + name + ".png");
        // Only files that were saved are returned; a failed one is passed over and the remaining
        // windows are still written.
        if (drawn.save(path(file), "PNG")) {
            written.push_back(file);
        }
    }
    if (drawsIcon(trayIcon)) {
        const std::filesystem::path file = folder / (prefix + "menu-bar-icon.png");
        if (iconCells(trayIcon->icon, trayIcon->iconSize).save(path(file), "PNG")) {
            written.push_back(file);
        }
    }
    return written;
}

} // namespace RillvaneUI::Snapshot
