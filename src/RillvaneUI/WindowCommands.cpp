/*
 * Carries out the command words that concern windows, giving the command center one handler for
 * each word and answering through the completion it passes in. Most words call an action and reply
 * at once; crash-note replies when its action reports back. A snapshot goes through two stages:
 * the name and folder are checked first, and the drawing happens after a delay, with a second look
 * at the folder if no file came out. The checks build the file names from the same prefix and tray
 * icon source as the drawing does.
 */
#include "RillvaneUI/WindowCommands.h"

#include "Marbleth/CrashNote.h"
#include "RillvaneShell/Reason.h"
#include "RillvaneShell/WritableFolder.h"
#include "System/ErrorText.h"
#include "System/Unicode.h"

#include <QTimer>
#include <climits>
#include <filesystem>
#include <string>
#include <utility>

namespace RillvaneUI {

WindowCommands::WindowCommands(Snapshot::Sources sources, Actions actions)
    : sources_(std::move(sources)), actions_(std::move(actions)) {}

RillvaneShell::CommandCenter::Handlers WindowCommands::handlers() {
    RillvaneShell::CommandCenter::Handlers handlers;
    handlers.emplace("state", [this](const Arguments&, const Completion& completion) { state(completion); });
    handlers.emplace("snapshot", [this](const Arguments& arguments, Completion completion) {
        snapshot(arguments, std::move(completion));
    });
    handlers.emplace("whats-new", [this](const Arguments&, const Completion& completion) {
        // Calling an empty std::function throws, so an action that was not supplied is skipped and
        // the word is still answered as done.
        if (actions_.showWhatsNew) {
            actions_.showWhatsNew();
        }
        completion(RillvaneShell::CommandCenter::Reply::done());
    });
    handlers.emplace("settings", [this](const Arguments& arguments, const Completion& completion) {
        if (actions_.showSettings) {
            actions_.showSettings(pane(arguments));
        }
        completion(RillvaneShell::CommandCenter::Reply::done());
    });
    handlers.emplace("welcome", [this](const Arguments&, const Completion& completion) {
        if (actions_.showWelcome) {
            actions_.showWelcome();
        }
        completion(RillvaneShell::CommandCenter::Reply::done());
    });
    handlers.emplace("crash-note", [this](const Arguments&, const Completion& completion) {
        // Without the action nothing would ever call back, so the reply is given here.
        if (!actions_.showCrashNote) {
            completion(RillvaneShell::CommandCenter::Reply::done());
            return;
        }
        // The completion is copied into the callback because the reply has to wait for the
        // action's answer. Having no note to show still counts as done, with a text saying so.
        actions_.showCrashNote([completion](bool shown) {
            completion(shown ? RillvaneShell::CommandCenter::Reply::done()
                             : RillvaneShell::CommandCenter::Reply::done(
                                   std::string(Marbleth::CrashNote::Notes::nothingOnRecord)));
        });
    });
    return handlers;
}

RillvaneShell::SettingsPane WindowCommands::pane(const Arguments& arguments) {
    if (arguments.empty()) {
        return RillvaneShell::SettingsPane::general;
    }
    return RillvaneShell::paneNamed(System::Unicode::lower(arguments.front()))
        .value_or(RillvaneShell::SettingsPane::general);
}

void WindowCommands::state(const Completion& completion) const {
    // The notifier answers at once, so the state is whole on the main thread.
    completion(RillvaneShell::CommandCenter::Reply::done(Snapshot::json(Snapshot::state(sources_))));
}

// The name is checked before the folder is touched, so a refused name leaves no new folder behind.
std::optional<std::string> WindowCommands::whyNoSnapshots(const std::filesystem::path& folder,
                                                          const Arguments& arguments) const {
    if (arguments.size() >= 2) {
        if (arguments[1].empty()) {
            return "a name can't be empty";
        }
        // A slash would turn the prefix into a path through another folder instead of the start of
        // a file name.
        if (arguments[1].find('/') != std::string::npos) {
            return "a name can't hold \"/\"";
        }
    }
    const std::string prefix = arguments.size() >= 2 ? arguments[1] + "-" : std::string();
    const Snapshot::TrayIcon* item = sources_.trayIcon ? sources_.trayIcon() : nullptr;
    // Every file's name counts, with what the snapshot adds after the prefix, and the refusal says what that is.
    for (const std::string& name : Snapshot::fileNames(prefix, item)) {
        // A prefix over the limit by itself is too long whatever follows: with a limit of 255, a
        // 255-byte name plus "-" makes 256. A 254-byte name makes exactly 255 and gets the message
        // below instead.
        if (name.size() > NAME_MAX && prefix.size() > NAME_MAX) {
            return "the name is too long: a file name holds at most " + std::to_string(NAME_MAX) + " bytes";
        }
        if (name.size() > NAME_MAX) {
            // Starts at the prefix's own "-": for "trip-", 5 bytes long, the cut is at 4, leaving
            // "-" and what follows it. An empty prefix is handled apart because 0 - 1 would wrap
            // round to a huge position and make substr throw.
            const std::string added = name.substr(prefix.empty() ? 0 : prefix.size() - 1);
            return "the name is too long: with \"" + added + "\" after it, a file name would pass the " +
                   std::to_string(NAME_MAX) + " bytes it holds";
        }
    }
    std::error_code error;
    // The error_code form reports failure without throwing. Its error is used below only when
    // whyUnwritable finds no reason of its own.
    std::filesystem::create_directories(folder, error);
    auto why = RillvaneShell::whyUnwritable(folder);
    if (!why && error) {
        why = System::errorText(error.value()); // a name past what the system takes
    }
    return why;
}

void WindowCommands::snapshot(const Arguments& arguments, Completion completion) {
    const std::filesystem::path folder =
        arguments.empty() ? Snapshot::defaultFolder() : std::filesystem::path(arguments.front());
    // Refused at once, before anything is drawn, and nothing written.
    if (auto why = whyNoSnapshots(folder, arguments)) {
        completion(refusal(folder, *why));
        return;
    }
    const std::string prefix = arguments.size() >= 2 ? arguments[1] + "-" : std::string();
    // With context_ as the receiver, Qt drops the call if that object is destroyed first, so the
    // captured this is not used after the commands are gone.
    QTimer::singleShot(snapshotDelay, context_.get(), [this, folder, prefix, completion = std::move(completion)] {
        // Asked for again instead of kept from the check, since the tray icon may have changed
        // during the wait.
        const Snapshot::TrayIcon* item = sources_.trayIcon ? sources_.trayIcon() : nullptr;
        std::string paths;
        for (const std::filesystem::path& file : Snapshot::write(folder, prefix, item)) {
            // The line break goes before each path but the first, so two files give "a\nb" with
            // none at the end.
            paths += (paths.empty() ? "" : "\n") + file.string();
        }
        // Nothing written where nothing can be is a failure with its reason, not an empty success.
        if (paths.empty()) {
            // The folder passed the check before the wait but may have changed since, so it is
            // tested again.
            if (auto why = RillvaneShell::whyUnwritable(folder)) {
                completion(refusal(folder, *why));
                return;
            }
        }
        completion(RillvaneShell::CommandCenter::Reply::done(std::move(paths)));
    });
}

RillvaneShell::CommandCenter::Reply WindowCommands::refusal(const std::filesystem::path& folder,
                                                            const std::string& why) {
    return RillvaneShell::CommandCenter::Reply::refused("Couldn't save snapshots into " + folder.string() + ": " +
                                                        RillvaneShell::afterColon(why));
}

} // namespace RillvaneUI
