#include "RillvaneUI/MainMenu/MainMenu.h"

#include "RillvaneUI/WindowNumbers.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace Rillvane::MainMenu {
namespace {

Item item(std::string title, char accessKey, Action action, const QKeySequence& key = {}) {
    return Item{std::move(title), action, key, accessKey};
}

Item separator() {
    return Item{};
}

// Runs the slot of that name (a line edit's `paste`, a list's `selectAll`) of the focused widget or, when it has
// none, of the nearest widget around it that has one, as a responder chain would.
void forward(const char* slot) {
    const QByteArray signature = QMetaObject::normalizedSignature((std::string(slot) + "()").c_str());
    for (QWidget* widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget()) {
        if (widget->metaObject()->indexOfMethod(signature.constData()) >= 0) {
            QMetaObject::invokeMethod(widget, slot);
            return;
        }
        if (widget->isWindow()) {
            return;
        }
    }
}

// The property that marks the Window menu's entries for open windows, which each opening makes afresh.
constexpr const char* windowEntry = "rillvaneWindowEntry";

void raise(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    window.raise();
    window.activateWindow();
}

} // namespace

void listWindows(QMenu& menu) {
    for (QAction* action : menu.actions()) {
        if (action->property(windowEntry).toBool()) {
            menu.removeAction(action);
            action->deleteLater();
        }
    }
    const std::vector<QWidget*> windows = WindowNumbers::titledWindows();
    if (windows.empty()) {
        return;
    }
    QAction* separator = menu.addSeparator();
    separator->setProperty(windowEntry, true);
    const QWidget* active = QApplication::activeWindow();
    for (QWidget* window : windows) {
        QAction* entry = menu.addAction(window->windowTitle());
        entry->setProperty(windowEntry, true);
        entry->setCheckable(true);
        entry->setChecked(window == active);
        QObject::connect(entry, &QAction::triggered, window, [target = QPointer<QWidget>(window)] {
            if (target) {
                raise(*target);
            }
        });
    }
}

std::vector<Menu> menus() {
    return {
        {"File",
         'F',
         {item("New Download…", 'N', Action::newDownload, QKeySequence(Qt::CTRL | Qt::Key_N)), separator(),
          item("Close", 'C', Action::close, QKeySequence(Qt::CTRL | Qt::Key_W)),
          item("Quit Rillvane", 'Q', Action::quit, QKeySequence(Qt::CTRL | Qt::Key_Q))}},
        {"Edit",
         'E',
         {item("Undo", 'U', Action::undo, QKeySequence(Qt::CTRL | Qt::Key_Z)),
          item("Redo", 'R', Action::redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)), separator(),
          item("Cut", 't', Action::cut, QKeySequence(Qt::CTRL | Qt::Key_X)),
          item("Copy", 'C', Action::copy, QKeySequence(Qt::CTRL | Qt::Key_C)),
          item("Paste", 'P', Action::paste, QKeySequence(Qt::CTRL | Qt::Key_V)),
          item("Select All", 'A', Action::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A)), separator(),
          // The list's own Delete key does the same; here it has none, so that Delete stays with the focused field.
          item("Remove from List", 'm', Action::removeFromList)}},
        // Ctrl+J is the downloads key of the desktop's browsers; Ctrl+Alt+L locks the screen on most desktops.
        {std::string(windowMenu),
         'V',
         {item("Show Downloads", 'D', Action::downloads, QKeySequence(Qt::CTRL | Qt::Key_J)),
          item("Minimize", 'M', Action::minimize, QKeySequence(Qt::CTRL | Qt::Key_M))}},
        {"Settings", 'S', {item("Settings…", 'S', Action::settings, QKeySequence(Qt::CTRL | Qt::Key_Comma))}},
        {"Help",
         'H',
         {item("What's New", 'W', Action::whatsNew), separator(), item("About Rillvane", 'A', Action::about)}},
    };
}

std::string labelled(std::string_view title, char accessKey) {
    std::string made;
    bool marked = accessKey == 0;
    for (const char each : title) {
        if (each == '&') {
            made += "&&";
            continue;
        }
        if (!marked && each == accessKey) {
            made += '&';
            marked = true;
        }
        made += each;
    }
    return made;
}

void perform(Action action, const Targets& targets, QWidget& window) {
    Windows& windows = targets.windows;
    switch (action) {
    case Action::about:
        windows.showSettings(SettingsPane::about);
        return;
    case Action::whatsNew:
        if (targets.showWhatsNew) {
            targets.showWhatsNew();
        }
        return;
    case Action::settings:
        windows.showSettings(SettingsPane::general);
        return;
    case Action::newDownload:
        windows.showAdd({}, std::nullopt);
        return;
    case Action::downloads:
        windows.showDownloads(std::nullopt);
        return;
    case Action::quit:
        QCoreApplication::quit();
        return;
    case Action::close: {
        QWidget* active = QApplication::activeWindow();
        (active ? active : &window)->close();
        return;
    }
    case Action::undo:
        forward("undo");
        return;
    case Action::redo:
        forward("redo");
        return;
    case Action::cut:
        forward("cut");
        return;
    case Action::copy:
        forward("copy");
        return;
    case Action::paste:
        forward("paste");
        return;
    case Action::selectAll:
        forward("selectAll");
        return;
    case Action::removeFromList:
        forward("removeSelection");
        return;
    case Action::minimize: {
        QWidget* active = QApplication::activeWindow();
        (active ? active : &window)->showMinimized();
        return;
    }
    }
}

void install(QMenuBar& bar, const Targets& targets) {
    QPointer<QWidget> window = bar.window();
    for (const Menu& menu : menus()) {
        QMenu* made = bar.addMenu(QString::fromStdString(labelled(menu.title, menu.accessKey)));
        for (const Item& entry : menu.items) {
            if (!entry.action) {
                made->addSeparator();
                continue;
            }
            QAction* action = made->addAction(QString::fromStdString(labelled(entry.title, entry.accessKey)));
            action->setShortcut(entry.key);
            const Action what = *entry.action;
            QObject::connect(action, &QAction::triggered, made, [what, targets, window] {
                if (window) {
                    perform(what, targets, *window);
                }
            });
        }
        if (menu.title == windowMenu) {
            QObject::connect(made, &QMenu::aboutToShow, made, [made] { listWindows(*made); });
        }
    }
}

QMenuBar& attach(QWidget& window, const Targets& targets) {
    auto* bar = new QMenuBar(&window);
    bar->setObjectName(QStringLiteral("MainMenu"));
    // Inside the window rather than the desktop's: a tray application has no global menu bar to put it in.
    bar->setNativeMenuBar(false);
    if (QLayout* layout = window.layout()) {
        layout->setMenuBar(bar);
    }
    install(*bar, targets);
    return *bar;
}

} // namespace Rillvane::MainMenu
