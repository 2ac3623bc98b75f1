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
#include <set>

namespace RillvaneUI::MainMenu {
namespace {

// The action's item, with its title, access key and key.
Item item(Action action) {
    const MenuActions::Definition& definition = MenuActions::find(action);
    const QKeySequence key =
        definition.shortcut.key() == Qt::Key_unknown ? QKeySequence() : QKeySequence(definition.shortcut);
    return Item{std::string(definition.title), action, key, definition.accessKey, {}};
}

// Remove from List shows the Downloads list's Delete key, which removes the selection there, without taking it:
// elsewhere Delete stays with the focused field.
Item removeFromList() {
    Item made = item(Action::removeFromList);
    made.shownKey = "Delete";
    return made;
}

// The access key of a title Qt shows ("Re&move" gives 'm'); 0: none.
QChar accessKeyOf(const QString& text) {
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        if (text[at] == u'&') {
            if (text[at + 1] != u'&') {
                return text[at + 1].toLower();
            }
            ++at;
        }
    }
    return {};
}

// The first letter of `title` that no other item of the menu takes; 0: none is left.
char freeLetter(const QString& title, std::set<QChar>& taken) {
    for (const QChar each : title) {
        if (each.isLetter() && each.unicode() < 128 && taken.insert(each.toLower()).second) {
            return static_cast<char>(each.unicode());
        }
    }
    return 0;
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
    std::set<QChar> taken;
    for (const QAction* action : menu.actions()) {
        if (const QChar key = accessKeyOf(action->text()); !key.isNull()) {
            taken.insert(key);
        }
    }
    QAction* separator = menu.addSeparator();
    separator->setProperty(windowEntry, true);
    const QWidget* active = QApplication::activeWindow();
    for (QWidget* window : windows) {
        // Each window takes a letter of its title that the menu's other items leave, as they have one.
        const QString title = window->windowTitle();
        QAction* entry =
            menu.addAction(QString::fromStdString(labelled(title.toStdString(), freeLetter(title, taken))));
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
        {"File", 'F', {item(Action::newDownload), separator(), item(Action::close), item(Action::quit)}},
        {"Edit",
         'E',
         {item(Action::undo), item(Action::redo), separator(), item(Action::cut), item(Action::copy),
          item(Action::paste), item(Action::selectAll), separator(), removeFromList()}},
        {std::string(windowMenu), 'V', {item(Action::showDownloads), item(Action::minimize)}},
        {"Settings", 'S', {item(Action::settings)}},
        {"Help", 'H', {item(Action::whatsNew), separator(), item(Action::about)}},
    };
}

void perform(Action action, const Targets& targets, QWidget& window) {
    if (MenuActions::openWindow(action, targets.windows)) {
        return;
    }
    if (const char* slot = MenuActions::find(action).slot) {
        forward(slot);
        return;
    }
    switch (action) {
    case Action::whatsNew:
        if (targets.showWhatsNew) {
            targets.showWhatsNew();
        }
        return;
    case Action::quit:
        QCoreApplication::quit();
        return;
    case Action::close: {
        QWidget* active = QApplication::activeWindow();
        (active ? active : &window)->close();
        return;
    }
    case Action::minimize: {
        QWidget* active = QApplication::activeWindow();
        (active ? active : &window)->showMinimized();
        return;
    }
    default: // the actions of other menus
        return;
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
            QString text = QString::fromStdString(labelled(entry.title, entry.accessKey));
            if (!entry.shownKey.empty()) {
                text += u'\t' + QString::fromStdString(entry.shownKey); // drawn as its key, and not bound
            }
            QAction* action = made->addAction(text);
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

} // namespace RillvaneUI::MainMenu
