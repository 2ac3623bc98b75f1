#pragma once

#include "Marbleth/Updates.h"
#include "Marbleth/WhatsNew.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneUI/Settings/LoginItem.h"
#include "RillvaneUI/Settings/SettingsRouter.h"
#include "RillvaneUI/Settings/SettingsView.h"
#include "support/ScopedIdentity.h"
#include "support/ScriptedPanels.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QCoreApplication>
#include <QSize>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SettingsPanes {

// A login item that answers as the test says.
class ScriptedLoginItem final : public RillvaneUI::LoginItem {
public:
    bool on = false;
    // When set, every change is refused with this text.
    std::optional<std::string> refusal;
    std::vector<std::string> calls;

    bool enabled() const override { return on; }
    void enable() override { change(true); }
    void disable() override { change(false); }

private:
    void change(bool value) {
        calls.push_back(value ? "enable" : "disable");
        if (refusal) {
            throw RillvaneUI::LoginItemError(*refusal);
        }
        on = value;
    }
};

// A real settings object in a temporary home, and every configuration it publishes after the test begins.
class PaneTest : public ::testing::Test {
protected:
    PaneTest() {
        TestSupport::widgetApplication();
        recording_ = settings.subscribe([this](const RillvaneEngine::Config& config) {
            if (started_) {
                published.push_back(config);
            }
        });
        started_ = true;
    }

    // Replaces the settings as another writer would, and forgets what was published so far.
    void store(const RillvaneEngine::Config& config) {
        settings.setConfig(config);
        published.clear();
    }
    // The event loop's pending work, as one turn of the application's loop runs it.
    static void turn() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
    TestSupport::ScriptedPanels panels;
    ScriptedLoginItem loginItem;
    Marbleth::Updates updates{{[] { return false; }, {}, {}}};
    Marbleth::WhatsNew::Notes whatsNew;
    std::vector<RillvaneEngine::Config> published;

private:
    bool started_ = false;
    MarblethCore::Subscription recording_;
};

// The same, with the whole settings window to show on a pane.
class WindowTest : public PaneTest {
protected:
    // The settings window on `pane` at `size`, shown and laid out.
    std::unique_ptr<RillvaneUI::SettingsView> shown(RillvaneShell::SettingsPane pane, QSize size) {
        router.setPane(pane);
        auto view = std::make_unique<RillvaneUI::SettingsView>(
            RillvaneUI::SettingsView::Services{settings, router, panels, loginItem, updates, whatsNew, {}, {}});
        view->resize(size);
        view->show();
        turn();
        return view;
    }

    RillvaneUI::SettingsRouter router;
};

} // namespace SettingsPanes
