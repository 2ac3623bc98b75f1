/*
 * Tests the Updates service against a fake updater, from deciding whether a build is configured to
 * keeping the version that waits for the user. The fixture hands the service an environment of
 * callbacks; on start the service makes the updater through it and passes itself as the delegate.
 * The tests then drive both sides: they call the service as the application would, and the
 * delegate as an updater would. Activations and the updater's actions go into one shared log, so
 * their order can be compared too.
 */
#include "Marbleth/Updates.h"

#include "support/ScriptedPanels.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using Marbleth::FoundUpdate;
using Marbleth::Updater;
using Marbleth::UpdaterDelegate;
using Marbleth::Updates;
using MarblethCore::BuildInfo;
using namespace std::chrono_literals;

// An updater whose settings and answers the test sets, and which logs what it is asked to do.
class FakeUpdater final : public Updater {
public:
    // The log is the fixture's own and is held by reference, so it must outlive the updater.
    explicit FakeUpdater(std::vector<std::string>& log) : log_(log) {}

    bool canCheck() const override { return canCheckNow; }
    bool checksAutomatically() const override { return checks; }
    void setChecksAutomatically(bool on) override {
        log_.push_back(on ? "checks on" : "checks off");
        checks = on;
    }
    bool installsAutomatically() const override { return installs; }
    void setInstallsAutomatically(bool on) override {
        log_.push_back(on ? "installs on" : "installs off");
        installs = on;
    }
    std::optional<System::Date> lastChecked() const override { return last; }
    void checkForUpdates() override { log_.push_back("check"); }

    // Open to the tests, which change them to play an updater whose state moves on its own.
    bool canCheckNow = true;
    bool checks = true;
    bool installs = false;
    std::optional<System::Date> last;

private:
    std::vector<std::string>& log_;
};

class UpdatesTest : public testing::Test {
protected:
    std::vector<std::string> log;
    int made = 0;
    // Both are set when the service makes its updater, and stay null until then. They own nothing:
    // the updater goes to the service and the delegate is the service, so neither may be used once
    // that service is gone. A later start in the same test points them at the new pair.
    FakeUpdater* updater = nullptr;
    UpdaterDelegate* delegate = nullptr;
    int changes = 0;

    // Builds a service without starting it. With hasUpdater false, makeUpdater is left unset,
    // which is how a configured build without an updater looks to the service.
    std::unique_ptr<Updates> service(bool configured, bool hasUpdater = true) {
        Updates::Environment environment;
        environment.configured = [configured] { return configured; };
        if (hasUpdater) {
            environment.makeUpdater = [this](UpdaterDelegate& given) {
                ++made;
                delegate = &given;
                auto fake = std::make_unique<FakeUpdater>(log);
                // Taken before the return gives the ownership away.
                updater = fake.get();
                return fake;
            };
        }
        environment.activate = [this] { log.push_back("activate"); };
        auto updates = std::make_unique<Updates>(std::move(environment));
        updates->setOnChange([this] { ++changes; });
        return updates;
    }

    std::unique_ptr<Updates> started() {
        auto updates = service(true);
        updates->start();
        return updates;
    }
};

TEST(UpdatesConfigurationTest, NeedsTheSigningKeyAsText) {
    struct Case {
        const char* name;
        std::optional<System::Json::Value> information;
        bool configured;
    };
    // The entry must be a non-empty text in an object. What the text says is not checked here: a
    // single letter is enough.
    const std::vector<Case> cases = {
        {"no information", std::nullopt, false},
        {"information not an object", System::Json::Value::array({"UpdatesPublicKey"}), false},
        {"no entry", System::Json::Value{{"name", "Rillvane"}}, false},
        {"entry not text", System::Json::Value{{"UpdatesPublicKey", 42}}, false},
        {"entry empty", System::Json::Value{{"UpdatesPublicKey", ""}}, false},
        {"entry with a key", System::Json::Value{{"UpdatesPublicKey", "k"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Updates::isConfigured(BuildInfo{c.information, "quay.talvo.rillvane"}), c.configured);
    }
}

TEST(UpdatesConfigurationTest, ThisBuildDoesNotUpdateItself) {
    EXPECT_FALSE(Updates::isConfigured());
    // Declared before the service whose environment is made from it, so it is destroyed after it.
    TestSupport::ScriptedPanels panels;
    // Uses the standard environment, not the fixture's, so start meets this build's own
    // configuration and leaves the service not started.
    Updates shared(Updates::Environment::standard(panels));
    shared.start();
    EXPECT_FALSE(shared.started());
    EXPECT_FALSE(shared.canCheck());
    EXPECT_FALSE(shared.checksAutomatically());
    EXPECT_FALSE(shared.installsAutomatically());
    EXPECT_EQ(shared.lastChecked(), std::nullopt);
    EXPECT_EQ(shared.waiting(), std::nullopt);
    EXPECT_STREQ(Updates::notConfiguredNote, "This build doesn't check for updates.");
}

TEST_F(UpdatesTest, NotConfiguredGivesTheNotStartedAnswers) {
    auto updates = service(false);
    int willChange = 0;
    auto subscription = updates->onWillChange([&] { ++willChange; });
    updates->start();
    updates->start();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(updates->canCheck());
    // With no updater to take them, these writes are lost, and the getters below still answer
    // false.
    updates->setChecksAutomatically(true);
    updates->setInstallsAutomatically(true);
    EXPECT_FALSE(updates->checksAutomatically());
    EXPECT_FALSE(updates->installsAutomatically());
    EXPECT_EQ(willChange, 2); // writes are announced even when dropped
    EXPECT_EQ(updates->lastChecked(), std::nullopt);
    // The application is still brought forward, but there is no updater to log a check.
    updates->checkNow();
    EXPECT_EQ(log, std::vector<std::string>{"activate"});
}

TEST_F(UpdatesTest, ConfiguredWithoutAnUpdaterStaysNotStarted) {
    auto updates = service(true, false);
    updates->start();
    EXPECT_FALSE(updates->started());
    EXPECT_FALSE(updates->canCheck());
    updates->checkNow();
    EXPECT_EQ(log, std::vector<std::string>{"activate"});
}

TEST_F(UpdatesTest, StartingTwiceMakesOneUpdater) {
    auto updates = service(true);
    updates->start();
    updates->start();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(updates->started());
    // The service passes itself as the delegate, so what the tests send through it reaches this
    // same object.
    EXPECT_EQ(delegate, updates.get());
}

TEST_F(UpdatesTest, PassesTheUpdatersSettingsThrough) {
    auto updates = started();
    updater->last = System::Date(1741944151000ms);
    EXPECT_TRUE(updates->canCheck());
    EXPECT_TRUE(updates->checksAutomatically());
    EXPECT_FALSE(updates->installsAutomatically());
    EXPECT_EQ(updates->lastChecked(), updater->last);
    // The answer follows the updater at once, so the service must ask it on each call and not keep
    // a copy from the start.
    updater->canCheckNow = false;
    EXPECT_FALSE(updates->canCheck());

    // Observers hear of a change before the updater takes it.
    std::vector<bool> seenBefore;
    // Reads the setting from inside the notice. The first notice still sees false, as the write
    // has not reached the updater; the second, for the other setting, sees true, as the first
    // write has landed by then.
    auto subscription = updates->onWillChange([&] { seenBefore.push_back(updates->installsAutomatically()); });
    updates->setInstallsAutomatically(true);
    updates->setChecksAutomatically(false);
    EXPECT_EQ(seenBefore, (std::vector<bool>{false, true}));
    EXPECT_TRUE(updates->installsAutomatically());
    EXPECT_FALSE(updates->checksAutomatically());
    EXPECT_EQ(log, (std::vector<std::string>{"installs on", "checks off"}));
}

TEST_F(UpdatesTest, CheckNowActivatesThenChecks) {
    auto updates = started();
    updates->checkNow();
    // The order matters: the application is in front before the updater begins its check.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "check"}));
}

TEST_F(UpdatesTest, AnswersTheUpdatersQuestions) {
    auto updates = started();
    EXPECT_TRUE(delegate->supportsQuietReminders());
    // The answer is the argument itself, in both directions.
    EXPECT_TRUE(delegate->showsScheduledUpdate(true));
    EXPECT_FALSE(delegate->showsScheduledUpdate(false));
}

TEST_F(UpdatesTest, WhatAnUpdateAboutToBeHandledDoes) {
    struct Case {
        const char* name;
        std::optional<std::string> waitingBefore;
        bool showsItself;
        bool userStarted;
        std::optional<std::string> waitingAfter;
        int changes;
        bool activates;
    };
    // Three outcomes are covered. An update the updater shows itself only activates the
    // application and leaves the waiting version alone. One it does not show is kept as waiting if
    // the check was not the user's, and the change callback runs only if the version differs: 1.1
    // to 1.2 counts one change, 1.2 to 1.2 none. One from a user's check that is not shown does
    // nothing.
    const std::vector<Case> cases = {
        {"shown by the updater while in focus", std::nullopt, true, false, std::nullopt, 0, true},
        {"shown by the updater, user check", std::nullopt, true, true, std::nullopt, 0, true},
        {"shown by the updater with one waiting", "1.1", true, false, "1.1", 0, true},
        {"background update not shown", std::nullopt, false, false, "1.2", 1, false},
        {"same version reported again", "1.2", false, false, "1.2", 0, false},
        {"newer background update replaces the version", "1.1", false, false, "1.2", 1, false},
        {"user check not shown", std::nullopt, false, true, std::nullopt, 0, false},
        {"user check not shown with one waiting", "1.1", false, true, "1.1", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, so no waiting version carries over from the one before.
        auto updates = started();
        if (c.waitingBefore) {
            // The waiting version is put in place the way an updater would do it, by reporting a
            // background update that is not shown.
            delegate->willHandleUpdate(false, FoundUpdate{*c.waitingBefore}, false);
        }
        // Forgets what the setup caused, so only the call under test is counted.
        changes = 0;
        log.clear();
        delegate->willHandleUpdate(c.showsItself, FoundUpdate{"1.2"}, c.userStarted);
        EXPECT_EQ(updates->waiting(), c.waitingAfter);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(log, c.activates ? std::vector<std::string>{"activate"} : std::vector<std::string>{});
    }
}

TEST_F(UpdatesTest, AttentionAndTheEndOfHandlingClearTheWaitingVersion) {
    for (bool byAttention : {true, false}) {
        SCOPED_TRACE(byAttention ? "attended to" : "handling ended");
        auto updates = started();
        // Both calls must have the same effect, so the same steps run once with each.
        auto clear = [&] {
            if (byAttention) {
                delegate->didAttendToUpdate();
            } else {
                delegate->willEndUpdateHandling();
            }
        };
        changes = 0;
        // Nothing is waiting yet, so clearing must not report a change.
        clear();
        EXPECT_EQ(changes, 0);

        delegate->willHandleUpdate(false, FoundUpdate{"2.0"}, false);
        EXPECT_EQ(updates->waiting(), "2.0");
        std::vector<std::optional<std::string>> seenBefore;
        // Subscribed only after the version is set, so it records the clearing alone. It must
        // still see 2.0, since observers are told before the value goes.
        auto subscription = updates->onWillChange([&] { seenBefore.push_back(updates->waiting()); });
        changes = 0;
        clear();
        EXPECT_EQ(updates->waiting(), std::nullopt);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(seenBefore, (std::vector<std::optional<std::string>>{"2.0"}));
    }
}

TEST_F(UpdatesTest, TheChangeCallbackMayReplaceItself) {
    auto updates = started();
    int second = 0;
    // The outer callback is replaced while it is still running, so the service must not destroy
    // the function it is in the middle of calling. The inner one counts in the test's own variable
    // and needs nothing from the outer one.
    updates->setOnChange([&] { updates->setOnChange([&] { ++second; }); });
    delegate->willHandleUpdate(false, FoundUpdate{"3.0"}, false);
    // The new callback is not run for the change that installed it; the next change, when the
    // waiting version is cleared, is its first.
    EXPECT_EQ(second, 0);
    delegate->willEndUpdateHandling();
    EXPECT_EQ(second, 1);
}

} // namespace
