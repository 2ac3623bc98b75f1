#include "Rillvane/App.h"

#include "Marbleth/Accessibility.h"
#include "Marbleth/DesktopContrast.h"
#include "Marbleth/ReadableStyle.h"
#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/CrashReporter.h"
#include "MarblethCore/Log.h"
#include "Rillvane/AppDelegate.h"
#include "Rillvane/Root.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "RillvaneShell/ControlServer.h"
#include "RillvaneShell/ControlSocket.h"
#include "RillvaneShell/QuitSignals.h"
#include "RillvaneUI/Symbols.h"
#include "System/Defaults.h"
#include "System/ErrorText.h"
#include "System/LocalPath.h"
#include "System/Paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace Rillvane::App {
namespace {

// Without a display to draw on, the application runs offscreen rather than failing to start.
void chooseOffscreenWithoutDisplay() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

// The lock beside the download list, taken once the instance lock is held: absent (with a log line) where the folder
// can't hold it, the sentence to refuse with where another application holds it.
std::variant<std::optional<RillvaneShell::InstanceLock>, std::string> holdList(const std::filesystem::path& database) {
    const std::filesystem::path folder = database.parent_path();
    const std::filesystem::path file = folder / "downloads.lock";
    try {
        System::Paths::ensureFolder(folder);
        if (auto held = RillvaneShell::InstanceLock::acquire(file)) {
            return std::optional<RillvaneShell::InstanceLock>(std::move(held));
        }
    } catch (const std::system_error& error) { // a filesystem_error too
        // A folder that can't be written is the list's own trouble, which the list tells once it tries to open.
        MarblethCore::Log::lifecycle().error(
            [&] { return "couldn't take the download list's lock: " + System::errorText(error.code().value()); });
        return std::optional<RillvaneShell::InstanceLock>();
    }
    return "Rillvane is already running with the download list in " + System::Paths::abbreviateTilde(folder) +
           ", in another session of this user; quit it there first.";
}

} // namespace

std::vector<std::string> openedLinks(const std::vector<std::string>& arguments) {
    const std::string word(AppDelegate::openWord);
    std::vector<std::string> links;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == word) {
            if (i + 1 < arguments.size()) {
                links.push_back(arguments[++i]);
            }
        } else if (arguments[i].starts_with(word + "=")) {
            links.push_back(arguments[i].substr(word.size() + 1));
        }
    }
    return links;
}

std::optional<std::string> forward(const std::vector<std::string>& links, std::chrono::milliseconds patience) {
    std::vector<std::string> request{std::string(AppDelegate::openWord)};
    request.insert(request.end(), links.begin(), links.end());
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        if (auto reply = RillvaneShell::ControlSocket::send(request, std::chrono::seconds(10))) {
            // Another user's process, or a link the application could not carry out: the sentence says which.
            if (!reply->ok) {
                return reply->text;
            }
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return "Rillvane is already running but doesn't answer.";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The arguments for Qt, null-terminated: the program's and, unless they name an instance already, "-name" and
// `entry` (both kept by the caller), which the X11 platform takes for the WM_CLASS instance of every window, so
// that it matches the desktop entry as the Wayland app id does. Other platforms leave the two words unread.
std::vector<char*> withInstanceName(int argc, char** argv, std::string& option, std::string& entry) {
    std::vector<char*> made(argv, argv + argc);
    const bool named = std::any_of(made.begin(), made.end(), [](const char* word) {
        return std::strcmp(word, "-name") == 0 || std::strcmp(word, "--name") == 0;
    });
    if (!named && !entry.empty()) {
        made.push_back(option.data());
        made.push_back(entry.data());
    }
    made.push_back(nullptr);
    return made;
}

int run(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        MarblethCore::CrashReporter::install();
    } catch (const std::exception& error) {
        MarblethCore::Log::lifecycle().error([&] { return std::string("crash reports are off: ") + error.what(); });
    }
    chooseOffscreenWithoutDisplay();

    std::string entry = MarblethCore::AppIdentity::current().bundleID;
    std::string nameOption = "-name";
    std::vector<char*> qtArguments = withInstanceName(argc, argv, nameOption, entry);
    int qtArgumentCount = static_cast<int>(qtArguments.size()) - 1;
    QApplication application(qtArgumentCount, qtArguments.data());
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QString::fromStdString(MarblethCore::AppIdentity::current().name));
    // The desktop entry's id: the Wayland app id, by which the desktop finds the windows' launcher and icon.
    QGuiApplication::setDesktopFileName(QString::fromStdString(entry));
    Marbleth::Accessibility::install();
    QApplication::setWindowIcon(RillvaneUI::Symbols::applicationIcon());
    // Outlines, focus rings and selected rows that read on a dark palette too, and the high-contrast palette where
    // the desktop asks for one.
    Marbleth::ReadableStyle::install(Marbleth::DesktopContrast::chosen(Marbleth::DesktopContrast::read()));
    const std::vector<std::string> links = openedLinks(arguments);

    // Before anything of this run is recorded or loaded: a second instance touches neither the last-run record, the
    // settings nor the download list of the one that runs.
    // The lock and the socket live in one folder that only this user may change.
    if (auto problem = RillvaneShell::ControlServer::prepareFolder()) {
        std::fputs((*problem + "\n").c_str(), stderr);
        return 1;
    }
    std::optional<RillvaneShell::InstanceLock> instance = RillvaneShell::ControlServer::acquireInstance();
    if (!instance) {
        const auto failure = forward(links, std::chrono::seconds(10));
        if (!failure) {
            return 0;
        }
        std::fputs((*failure + "\n").c_str(), stderr);
        return 1;
    }

    // The instance lock lives in the runtime folder, which two sessions on one home folder need not share: the
    // list's own lock keeps a second application off the same database. Held until the root is gone, the list
    // with it.
    const System::Url list = RillvaneLinux::SQLiteDownloadList::standardLocation();
    auto held = holdList(System::localPath(list).value_or(System::Paths::data() / "downloads.sqlite"));
    if (const std::string* refusal = std::get_if<std::string>(&held)) {
        std::fputs((*refusal + "\n").c_str(), stderr);
        return 1;
    }
    Root root(std::move(instance), System::Defaults::standard(), list);
    AppDelegate& delegate = root.delegate();
    RillvaneShell::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    QTimer::singleShot(0, &application, [&delegate, &links] {
        delegate.startUp();
        // Started by the desktop for a link, there is no terminal to tell; the log keeps why.
        if (auto refusal = delegate.open(links)) {
            MarblethCore::Log::lifecycle()([&] { return "a link wasn't opened: " + *refusal; });
        }
    });
    QApplication::exec();
    delegate.shutDown();
    return 0;
}

} // namespace Rillvane::App
