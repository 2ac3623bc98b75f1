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

QSize size(Kind kind) {
    switch (kind) {
    case Kind::add:
        return {520, 300};
    case Kind::downloads:
        return {880, 500};
    case Kind::settings:
        // Made taller where the About pane, the longest, needs it to show whole.
        return {680, 620};
    case Kind::welcome:
    case Kind::whatsNew:
    case Kind::crashNote:
        return {WindowsUI::fittedWidth, 0};
    }
    return {};
}

bool fitted(Kind kind) {
    return kind == Kind::welcome || kind == Kind::whatsNew || kind == Kind::crashNote;
}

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
    switch (kind) {
    case Kind::welcome:
        return "Welcome to Rillvane";
    case Kind::whatsNew:
        return "What's New in Rillvane";
    case Kind::add:
        return "New Download";
    case Kind::downloads:
        return "Downloads";
    case Kind::settings:
        return "Rillvane Settings";
    case Kind::crashNote:
        return "Rillvane";
    }
    return "Rillvane";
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

std::unique_ptr<QWidget>& WindowsUI::slot(Kind kind) {
    switch (kind) {
    case Kind::welcome:
        return welcome_;
    case Kind::whatsNew:
        return whatsNew_;
    case Kind::add:
        return add_;
    case Kind::downloads:
        return downloads_;
    case Kind::settings:
        return settings_;
    case Kind::crashNote:
        return crashNote_;
    }
    return welcome_;
}

QWidget* WindowsUI::window(Kind kind) const {
    switch (kind) {
    case Kind::welcome:
        return welcome_.get();
    case Kind::whatsNew:
        return whatsNew_.get();
    case Kind::add:
        return add_.get();
    case Kind::downloads:
        return downloads_.get();
    case Kind::settings:
        return settings_.get();
    case Kind::crashNote:
        return crashNote_.get();
    }
    return nullptr;
}

WindowsUI::Close WindowsUI::closer(Kind kind) {
    return [this, kind] {
        if (QWidget* shown = slot(kind).get()) {
            shown->close();
        }
    };
}

void WindowsUI::make(Kind kind, QWidget& view) {
    view.setWindowTitle(QString::fromUtf8(title(kind).data(), static_cast<qsizetype>(title(kind).size())));
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    WindowNumbers::of(view);
    QSize content = size(kind);
    if (fitted(kind)) {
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

void WindowsUI::showWelcome() {
    if (QWidget* kept = welcome_.get()) {
        show(*kept);
        return;
    }
    View view = views_.welcome(closer(Kind::welcome));
    make(Kind::welcome, *view);
    show(keep(Kind::welcome, std::move(view)));
}

void WindowsUI::showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) {
    if (whatsNew_) {
        whatsNew_->close();
    }
    View view = views_.whatsNew(releases, closer(Kind::whatsNew));
    make(Kind::whatsNew, *view);
    show(keep(Kind::whatsNew, std::move(view)));
}

void WindowsUI::showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) {
    if (add_) {
        add_->close();
    }
    View view = views_.add(links, referrer, closer(Kind::add));
    make(Kind::add, *view);
    show(keep(Kind::add, std::move(view)));
}

void WindowsUI::showDownloads(std::optional<std::int64_t> select) {
    if (!downloads_) {
        View view = views_.downloads();
        make(Kind::downloads, *view);
        watchDownloads(*view);
        keep(Kind::downloads, std::move(view));
    }
    if (views_.selectDownload) {
        views_.selectDownload(*downloads_, select);
    }
    ++downloadsShown_;
    policy_ = ActivationPolicy::regular;
    show(*downloads_);
}

void WindowsUI::watchDownloads(QWidget& window) {
    downloadsWatch_ = std::make_unique<CloseWatch>(window, [this] {
        const std::uint64_t closedAfter = downloadsShown_;
        // After the close has finished, and only if the window was not shown again in between.
        QTimer::singleShot(0, downloadsWatch_.get(), [this, closedAfter] {
            if (downloadsShown_ == closedAfter && downloads_ && !downloads_->isVisible()) {
                policy_ = ActivationPolicy::accessory;
            }
        });
    });
}

void WindowsUI::showSettings(RillvaneShell::SettingsPane pane) {
    if (!settings_) {
        View view = views_.settings();
        make(Kind::settings, *view);
        keep(Kind::settings, std::move(view));
    }
    if (views_.showPane) {
        views_.showPane(*settings_, pane);
    }
    show(*settings_);
}

void WindowsUI::showCrashNote(const Marbleth::CrashNote::Model& model) {
    if (crashNote_) {
        crashNote_->close();
    }
    View view = views_.crashNote(model, closer(Kind::crashNote));
    make(Kind::crashNote, *view);
    show(keep(Kind::crashNote, std::move(view)));
}

} // namespace RillvaneUI
