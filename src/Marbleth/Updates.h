#pragma once

#include "Marbleth/Updater.h"
#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/Subscription.h"
#include "System/Date.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Marbleth {

class Panels;

// The application's one wrapper around the software updater. It decides whether this build updates itself at all,
// starts the updater once, asks for checks, exposes the updater's two automatic settings and its last check, and
// keeps one piece of state of its own: `waiting`, the version of an update a background check found that the
// updater did not show and the user has not attended to yet, for a quiet reminder on the tray icon.
//
// Without the signing key in the build information the service never starts: checks can't start, both settings
// read false and drop writes, there is no last check, and checkNow() only brings the application to the front.
// Main thread only; the service takes no lock.
class Updates final : public UpdaterDelegate {
public:
    // The build-information entry that holds the key update archives are signed with.
    static constexpr const char* signingKeyEntry = "UpdatesPublicKey";
    // What a build that doesn't update itself says in place of the update controls.
    static constexpr const char* notConfiguredNote = "This build doesn't check for updates.";

    struct Environment {
        // Whether this build is set up for updates; asked by start().
        std::function<bool()> configured;
        // Makes the updater; empty when the build has no updater to make.
        UpdaterFactory makeUpdater;
        // Brings the application to the front.
        std::function<void()> activate;

        // This build's: configured by the build information, no updater to make, activation through the panels.
        static Environment standard(Panels& panels);
    };

    // Starts nothing: nothing waiting and no callback until asked.
    explicit Updates(Environment environment);
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // Whether the build information has the signing-key entry as text of at least one character; read afresh.
    static bool isConfigured();
    static bool isConfigured(const MarblethCore::BuildInfo& build);

    // Starts the updater once, when configured; later calls do nothing.
    void start();
    // Brings the application to the front, then, when started, asks the updater for a check the user started.
    void checkNow();
    bool started() const { return static_cast<bool>(updater_); }

    bool canCheck() const;
    bool checksAutomatically() const;
    // Observers hear of the change first; the value is dropped when not started.
    void setChecksAutomatically(bool on);
    bool installsAutomatically() const;
    void setInstallsAutomatically(bool on);
    std::optional<System::Date> lastChecked() const;

    const std::optional<std::string>& waiting() const { return waiting_; }
    // Called after `waiting` changes; the application redraws its tray icon with it.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Called before `waiting` or one of the two settings changes.
    [[nodiscard]] MarblethCore::Subscription onWillChange(std::function<void()> notify) {
        return willChange_.add(std::move(notify));
    }

    // The updater's questions and notices.
    bool supportsQuietReminders() override;
    bool showsScheduledUpdate(bool immediateFocus) override;
    void willHandleUpdate(bool showsItself, const FoundUpdate& update, bool userStarted) override;
    void didAttendToUpdate() override;
    void willEndUpdateHandling() override;

private:
    void setWaiting(std::optional<std::string> version);
    void activate();

    Environment environment_;
    std::unique_ptr<Updater> updater_;
    std::optional<std::string> waiting_;
    std::function<void()> onChange_;
    MarblethCore::Subscribers<> willChange_;
};

} // namespace Marbleth
