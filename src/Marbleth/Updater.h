#pragma once

#include "System/Date.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Marbleth {

// An update that a check found, as the updater describes it.
struct FoundUpdate {
    std::string displayVersion;
};

// The questions and notices an updater sends to whoever acts for the application, on the main thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // Whether the application reminds quietly of updates found by scheduled checks.
    virtual bool supportsQuietReminders() = 0;
    // Whether the updater's own interface shows, at once, an update found by a scheduled check; `immediateFocus`
    // tells whether the application is in front at that moment. A no leaves the reminder to the application.
    virtual bool showsScheduledUpdate(bool immediateFocus) = 0;
    // The updater is about to handle `update`: `showsItself` says whether its own interface shows it, and
    // `userStarted` whether the user started the check.
    virtual void willHandleUpdate(bool showsItself, const FoundUpdate& update, bool userStarted) = 0;
    // The user attended to the update the updater shows.
    virtual void didAttendToUpdate() = 0;
    // The updater is about to end its handling of an update.
    virtual void willEndUpdateHandling() = 0;
};

// The software updater: it checks for new versions, downloads and installs them, and has its own windows. Used
// on the main thread only.
class Updater {
public:
    virtual ~Updater() = default;

    // Whether a check may start now.
    virtual bool canCheck() const = 0;
    // Scheduled background checks.
    virtual bool checksAutomatically() const = 0;
    virtual void setChecksAutomatically(bool on) = 0;
    // Downloading and installing found updates without asking.
    virtual bool installsAutomatically() const = 0;
    virtual void setInstallsAutomatically(bool on) = 0;
    // When the last check happened; absent when there was none.
    virtual std::optional<System::Date> lastChecked() const = 0;
    // A check started by the user, whose result the updater shows in its own window.
    virtual void checkForUpdates() = 0;
};

// Makes an updater that has started at once and sends its questions and notices to `delegate`, which outlives it.
using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdaterDelegate& delegate)>;

} // namespace Marbleth
