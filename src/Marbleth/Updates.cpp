/*
 * Passes the application's update requests on to an updater that may be absent, and answers the
 * updater's questions as its delegate. start() fills updater_ at most once; until then the queries
 * answer false or nothing and the setters change no setting. The delegate calls feed one piece of
 * state, the waiting version, whose changes all go through setWaiting(): observers hear before the
 * change and the callback runs after it.
 */
#include "Marbleth/Updates.h"

#include "Marbleth/Panels.h"

#include <utility>

namespace Marbleth {

Updates::Updates(Environment environment) : environment_(std::move(environment)) {}

Updates::Environment Updates::Environment::standard(Panels& panels) {
    // This build carries no updater: even a build with the key could only get the not-started answers.
    return Environment{
        [] { return isConfigured(); },
        {},
        [&panels] { panels.activate(); },
    };
}

bool Updates::isConfigured() {
    return isConfigured(MarblethCore::BuildInfo::main());
}

bool Updates::isConfigured(const MarblethCore::BuildInfo& build) {
    std::optional<std::string> key = build.text(signingKeyEntry);
    return key && !key->empty();
}

void Updates::start() {
    if (updater_) {
        return;
    }
    // Calling an empty std::function throws, so `configured` is tested before it is asked.
    if (!environment_.configured || !environment_.configured() || !environment_.makeUpdater) {
        return;
    }
    updater_ = environment_.makeUpdater(*this);
}

void Updates::checkNow() {
    activate();
    if (updater_) {
        updater_->checkForUpdates();
    }
}

bool Updates::canCheck() const {
    return updater_ && updater_->canCheck();
}

bool Updates::checksAutomatically() const {
    return updater_ && updater_->checksAutomatically();
}

void Updates::setChecksAutomatically(bool on) {
    willChange_.send();
    if (updater_) {
        updater_->setChecksAutomatically(on);
    }
}

bool Updates::installsAutomatically() const {
    return updater_ && updater_->installsAutomatically();
}

void Updates::setInstallsAutomatically(bool on) {
    willChange_.send();
    if (updater_) {
        updater_->setInstallsAutomatically(on);
    }
}

std::optional<System::Date> Updates::lastChecked() const {
    return updater_ ? updater_->lastChecked() : std::nullopt;
}

bool Updates::supportsQuietReminders() {
    return true;
}

bool Updates::showsScheduledUpdate(bool immediateFocus) {
    // Out of focus the answer is no, which leaves the update to become the waiting version in
    // willHandleUpdate().
    return immediateFocus;
}

void Updates::willHandleUpdate(bool showsItself, const FoundUpdate& update, bool userStarted) {
    // An update from a check the user started, which the updater does not show itself, changes
    // nothing here.
    if (showsItself) {
        activate();
    } else if (!userStarted) {
        setWaiting(update.displayVersion);
    }
}

void Updates::didAttendToUpdate() {
    setWaiting(std::nullopt);
}

void Updates::willEndUpdateHandling() {
    setWaiting(std::nullopt);
}

void Updates::setWaiting(std::optional<std::string> version) {
    // didAttendToUpdate() and willEndUpdateHandling() both clear the version; when one follows the
    // other, the second stops here and nobody is notified twice.
    if (version == waiting_) {
        return;
    }
    willChange_.send();
    waiting_ = std::move(version);
    if (onChange_) {
        // A copy: the callback may replace itself.
        std::function<void()> onChange = onChange_;
        onChange();
    }
}

void Updates::activate() {
    if (environment_.activate) {
        environment_.activate();
    }
}

} // namespace Marbleth
