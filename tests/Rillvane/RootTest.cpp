#include "Rillvane/Root.h"

#include "RillvaneEngine/Log.h"
#include "support/FileText.h"
#include "support/SavedList.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using RillvaneEngine::Config;
namespace fs = std::filesystem;

// The application object as the application makes it, without a display: the widget tests' one, which is never
// destroyed, so that no Qt cache made after it is cleaned up after it is gone.
void ensureApplication() {
    TestSupport::widgetApplication();
}

// Roots over the real Linux adapters, on a machine without a display, a session bus or a system bus, each with its
// own defaults and download list in the temporary home.
class RootTest : public ::testing::Test {
protected:
    RootTest() {
        home.hideDesktop();
        ensureApplication();
    }

    fs::path list(const std::string& name) const { return home.data() / name / "downloads.sqlite"; }

    // The saved list's downloads by their links, in order.
    std::vector<std::string> savedLinks(const std::string& name) const {
        std::vector<std::string> links;
        const System::Json::Value json = TestSupport::readSavedList(list(name));
        for (const auto& download : json.at("downloads")) {
            links.push_back(download.at("url").get<std::string>());
        }
        return links;
    }

    // The reply to a command word run through the root's command center, which answers at once for these words.
    static RillvaneShell::CommandCenter::Reply run(Rillvane::Root& root,
                                                   RillvaneShell::CommandCenter::Arguments arguments) {
        std::optional<RillvaneShell::CommandCenter::Reply> reply;
        root.center().run(std::move(arguments), [&](RillvaneShell::CommandCenter::Reply given) { reply = given; });
        return reply.value_or(RillvaneShell::CommandCenter::Reply::refused("no reply yet"));
    }

    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
    System::Defaults firstDefaults{home.config() / "first" / "defaults.json"};
    System::Defaults secondDefaults{home.config() / "second" / "defaults.json"};
};

TEST_F(RootTest, TwoRootsLiveSideBySideWithoutMeeting) {
    RillvaneSettings::Settings(RillvaneSettings::Settings::defaultsKey, firstDefaults).change([](Config& c) {
        c.simultaneous = 4;
    });
    Rillvane::Root first(std::nullopt, firstDefaults, System::Url::file(list("first")));
    Rillvane::Root second(std::nullopt, secondDefaults, System::Url::file(list("second")));

    EXPECT_NE(&first.main(), &second.main());
    EXPECT_NE(&first.settings(), &second.settings());
    EXPECT_NE(&first.manager(), &second.manager());
    EXPECT_NE(&first.updates(), &second.updates());
    EXPECT_NE(&first.windows(), &second.windows());
    // Each engine starts from its own root's settings, and follows only those.
    EXPECT_EQ(first.manager().config().simultaneous, 4);
    EXPECT_EQ(second.manager().config(), Config{});
    second.settings().change([](Config& c) { c.simultaneous = 7; });
    EXPECT_EQ(second.manager().config().simultaneous, 7);
    EXPECT_EQ(first.manager().config().simultaneous, 4);
    EXPECT_EQ(first.settings().config().simultaneous, 4);

    // Offline, so that the added download waits instead of reaching for the network.
    for (Rillvane::Root* root : {&first, &second}) {
        root->manager().setOnline(false);
        root->manager().start();
    }
    const std::string link = "https://files.example.com/only-in-the-first.bin";
    first.manager().add(*System::Url::parse(link), System::Url::file(home.home() / "Downloads", true));
    // Each root's commands reach its own engine.
    const auto listed = [](const RillvaneShell::CommandCenter::Reply& reply) {
        return System::Json::parse(reply.text).size();
    };
    EXPECT_EQ(listed(run(first, {"list"})), 1u);
    EXPECT_EQ(listed(run(second, {"list"})), 0u);

    first.manager().stop();
    second.manager().stop();
    EXPECT_EQ(savedLinks("first"), std::vector<std::string>{link});
    EXPECT_EQ(savedLinks("second"), std::vector<std::string>{});
}

TEST_F(RootTest, ARootMadeAfterAnotherIsGoneFindsWhatThatOneSaved) {
    const std::string link = "https://files.example.com/kept.bin";
    {
        Rillvane::Root root(std::nullopt, firstDefaults, System::Url::file(list("first")));
        root.settings().change([](Config& c) { c.speedLimit = 250'000; });
        root.manager().setOnline(false);
        root.manager().start();
        root.manager().add(*System::Url::parse(link), System::Url::file(home.home() / "Downloads", true));
        root.manager().stop();
    }
    Rillvane::Root again(std::nullopt, firstDefaults, System::Url::file(list("first")));
    EXPECT_EQ(again.manager().config().speedLimit, 250'000);
    again.manager().setOnline(false);
    again.manager().start();
    const auto found = System::Json::parse(run(again, {"list"}).text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("url").get<std::string>(), link);
    again.manager().stop();
}

TEST_F(RootTest, TheDownloadsAndSettingsWindowsKeepTheirFramesUnderTheirOwnNames) {
    const auto shown = [](const char* title) -> QWidget* {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowTitle() == QString::fromUtf8(title)) {
                return window;
            }
        }
        return nullptr;
    };
    {
        Rillvane::Root root(std::nullopt, firstDefaults, System::Url::file(list("first")));
        root.windows().showDownloads(std::nullopt);
        root.windows().showSettings(RillvaneShell::SettingsPane::general);
        QWidget* downloads = shown("Downloads");
        QWidget* settings = shown("Rillvane Settings");
        ASSERT_NE(downloads, nullptr);
        ASSERT_NE(settings, nullptr);
        downloads->setGeometry(20, 30, 760, 440);
        settings->setGeometry(60, 70, 700, 500);
        downloads->close();
        settings->close();
    }
    Rillvane::Root again(std::nullopt, firstDefaults, System::Url::file(list("first")));
    again.windows().showDownloads(std::nullopt);
    again.windows().showSettings(RillvaneShell::SettingsPane::general);
    ASSERT_NE(shown("Downloads"), nullptr);
    ASSERT_NE(shown("Rillvane Settings"), nullptr);
    EXPECT_EQ(shown("Downloads")->size(), QSize(760, 440));
    EXPECT_EQ(shown("Rillvane Settings")->size(), QSize(700, 500));
}

TEST_F(RootTest, TheDownloadsWindowCarriesTheMainMenuAsItsMenuBar) {
    Rillvane::Root root(std::nullopt, firstDefaults, System::Url::file(list("first")));
    root.windows().showDownloads(std::nullopt);
    QWidget* downloads = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == "Downloads") {
            downloads = window;
        }
    }
    ASSERT_NE(downloads, nullptr);
    const QList<QMenuBar*> bars = downloads->findChildren<QMenuBar*>();
    ASSERT_EQ(bars.size(), 1);
    std::vector<std::string> menus;
    for (QAction* menu : bars.front()->actions()) {
        menus.push_back(menu->text().toStdString());
    }
    // Each with its access key.
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Edit", "&View", "&Settings", "&Help"}));
    EXPECT_EQ(downloads->layout()->menuBar(), bars.front());
    downloads->close();
    // Shown again, it is the same window with the same one menu bar.
    root.windows().showDownloads(std::nullopt);
    EXPECT_EQ(downloads->findChildren<QMenuBar*>().size(), 1);
    downloads->close();
}

} // namespace
