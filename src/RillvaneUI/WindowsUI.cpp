#include "RillvaneUI/WindowsUI.h"

#include "RillvaneUI/MenuActions.h"
#include "RillvaneUI/Settings/SettingsView.h"
#include "RillvaneUI/WindowNumbers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace RillvaneUI {
namespace {

using Kind = WindowsUI::Kind;

// What each kind of window is, by kind: its title and its size (a fitted kind's height is its content's).
struct KindFacts {
    std::string_view title;
    QSize size;
    bool fitted = false;
};

const KindFacts& facts(Kind kind) {
    static const std::array<KindFacts, WindowsUI::kinds> all{{
        {"Welcome to Rillvane", {WindowsUI::fittedWidth, 0}, true},
        {"What's New in Rillvane", {WindowsUI::fittedWidth, 0}, true},
        {"New Download", {520, 300}},
        {"Downloads", {880, 500}},
        // Made taller where the About pane, the longest, needs it to show whole.
        {"Rillvane Settings", {680, 620}},
        {"Rillvane", {WindowsUI::fittedWidth, 0}, true},
    }};
    return all.at(static_cast<std::size_t>(kind));
}
static_assert(static_cast<std::size_t>(Kind::crashNote) + 1 == WindowsUI::kinds, "a row and a window for every kind");

std::optional<int> availableHeight() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        return screen->availableGeometry().height();
    }
    return std::nullopt;
}

void centre(QWidget& window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

// Reports a window's close or hiding, once the window has taken it.
class CloseWatch final : public QObject {
public:
    CloseWatch(QWidget& window, std::function<void()> closed) : window_(window), closed_(std::move(closed)) {
        window_.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Hide (Ctrl+H) takes the window away as a close does; a minimised window stays visible to Qt, and
        // the callee checks that.
        if (watched == &window_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
            closed_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
    std::function<void()> closed_;
};

// The keys every window of the application answers, where its content does not take them already: Escape and
// Ctrl+W close it, Ctrl+Q quits. The Downloads window has all three in its menu bar (Escape there stays with the
// list and the search field), and New Download's Escape is its Cancel.
void addWindowKeys(Kind kind, QWidget& window) {
    if (kind == Kind::downloads) {
        return;
    }
    // The menus' own keys for closing and quitting, so that a window without a menu bar answers the same ones.
    std::vector<QKeySequence> closing{QKeySequence(MenuActions::find(MenuAction::close).shortcut)};
    if (kind != Kind::add) {
        closing.emplace_back(Qt::Key_Escape);
    }
    for (const QKeySequence& key : closing) {
        auto* shortcut = new QShortcut(key, &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
    auto* quit = new QShortcut(QKeySequence(MenuActions::find(MenuAction::quit).shortcut), &window);
    quit->setContext(Qt::WindowShortcut);
    QObject::connect(quit, &QShortcut::activated, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

} // namespace

std::string_view WindowsUI::title(Kind kind) {
    return facts(kind).title;
}

int WindowsUI::fittedHeight(int contentHeight, std::optional<int> available) {
    const int cap = available ? *available - screenMargin : capWithoutScreen;
    // The title bar lies outside the content here, so the content's own height is what the window needs.
    return std::max(1, std::min(cap, contentHeight));
}

int WindowsUI::contentHeight(QWidget& content) {
    if (content.hasHeightForWidth()) {
        return content.heightForWidth(fittedWidth);
    }
    if (QLayout* layout = content.layout(); layout != nullptr && layout->hasHeightForWidth()) {
        return layout->totalHeightForWidth(fittedWidth);
    }
    return content.sizeHint().height();
}

WindowsUI::WindowsUI(Views views) : views_(std::move(views)) {
    WindowNumbers::watch();
}

WindowsUI::~WindowsUI() = default;

QWidget* WindowsUI::window(Kind kind) const {
    return windows_.at(static_cast<std::size_t>(kind)).get();
}

WindowsUI::Close WindowsUI::closer(Kind kind) {
    return [this, kind] {
        if (QWidget* shown = window(kind)) {
            shown->close();
        }
    };
}

void WindowsUI::make(Kind kind, QWidget& view) {
    view.setWindowTitle(QString::fromUtf8(title(kind).data(), static_cast<qsizetype>(title(kind).size())));
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    WindowNumbers::of(view);
    QSize content = facts(kind).size;
    if (facts(kind).fitted) {
        QWidget* measured = &view;
        if (auto* area = qobject_cast<QScrollArea*>(&view); area != nullptr && area->widget() != nullptr) {
            measured = area->widget();
        }
        content.setHeight(fittedHeight(contentHeight(*measured), availableHeight()));
    }
    if (kind == Kind::add) {
        // Neither minimised nor resized: a fixed size and no minimise or maximise button. A content that asks for
        // more than the kind's size (New Download's is 540 wide) gets it, and the window is centred at that size.
        view.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        view.setFixedSize(content.expandedTo(view.minimumSize()));
    } else {
        view.setWindowFlags(Qt::Window);
        if (auto* settings = qobject_cast<SettingsView*>(&view)) {
            const int whole = settings->wholeAboutHeight(content.width());
            const std::optional<int> available = availableHeight();
            content.setHeight(
                std::max(content.height(), std::min(whole, available ? *available - screenMargin : capWithoutScreen)));
        }
        view.resize(content);
        if (kind == Kind::downloads) {
            view.setMinimumSize(520, 300);
        }
    }
    centre(view);
    addWindowKeys(kind, view);
    if (views_.made) {
        views_.made(kind, view);
    }
}

QWidget& WindowsUI::keep(Kind kind, View view) {
    std::unique_ptr<QWidget>& place = slot(kind);
    std::unique_ptr<QWidget> before = std::exchange(place, std::move(view));
    before.reset();
    return *place;
}

void WindowsUI::show(QWidget& window) {
    // Brought back from the task bar or the desktop's icons too: on a tray-only desktop nothing else can.
    if (window.isMinimized()) {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

void WindowsUI::showAfresh(Kind kind, const std::function<View(Close close)>& build) {
    if (QWidget* shown = window(kind)) {
        shown->close();
    }
    View view = build(closer(kind));
    make(kind, *view);
    show(keep(kind, std::move(view)));
}

void WindowsUI::showWelcome() {
    if (QWidget* kept = window(Kind::welcome)) {
        show(*kept);
        return;
    }
    showAfresh(Kind::welcome, views_.welcome);
}

void WindowsUI::showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) {
    showAfresh(Kind::whatsNew, [&](Close close) { return views_.whatsNew(releases, std::move(close)); });
}

void WindowsUI::showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) {
    showAfresh(Kind::add, [&](Close close) { return views_.add(links, referrer, std::move(close)); });
}

void WindowsUI::showDownloads(std::optional<std::int64_t> select) {
    if (!window(Kind::downloads)) {
        View view = views_.downloads();
        make(Kind::downloads, *view);
        watchDownloads(*view);
        keep(Kind::downloads, std::move(view));
    }
    QWidget& downloads = *window(Kind::downloads);
    if (views_.selectDownload) {
        views_.selectDownload(downloads, select);
    }
    ++downloadsShown_;
    policy_ = ActivationPolicy::regular;
    show(downloads);
}

void WindowsUI::watchDownloads(QWidget& window) {
    downloadsWatch_ = std::make_unique<CloseWatch>(window, [this] {
        const std::uint64_t closedAfter = downloadsShown_;
        // After the close has finished, and only if the window was not shown again in between.
        QTimer::singleShot(0, downloadsWatch_.get(), [this, closedAfter] {
            QWidget* downloads = this->window(Kind::downloads);
            if (downloadsShown_ == closedAfter && downloads != nullptr && !downloads->isVisible()) {
                policy_ = ActivationPolicy::accessory;
            }
        });
    });
}

void WindowsUI::showSettings(RillvaneShell::SettingsPane pane) {
    if (!window(Kind::settings)) {
        View view = views_.settings();
        make(Kind::settings, *view);
        keep(Kind::settings, std::move(view));
    }
    QWidget& settings = *window(Kind::settings);
    if (views_.showPane) {
        views_.showPane(settings, pane);
    }
    show(settings);
}

void WindowsUI::showCrashNote(const Marbleth::CrashNote::Model& model) {
    showAfresh(Kind::crashNote, [&](Close close) { return views_.crashNote(model, std::move(close)); });
}

} // namespace RillvaneUI
