// The settings window's two sizes: at the height it asks for the About pane, the longest, shows whole; at
// the window's least size every pane reads without scrolling sideways, the widest rules included.

#include "Marbleth/SettingsWindow.h"
#include "PaneFixture.h"
#include "RillvaneUI/Settings/SettingsView.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using RillvaneShell::SettingsPane;

class SettingsSizeTest : public SettingsPanes::WindowTest {
protected:
    SettingsSizeTest() {
        RillvaneEngine::Config config = settings.config();
        using RillvaneCore::Rule;
        config.rules.rules = {
            Rule("a", Rule::Match::kind(RillvaneCore::FileKind::diskImages), "~/Downloads/Installers"),
            Rule("b", Rule::Match::extensions({"deb", "rpm", "appimage"})),
            Rule("c", Rule::Match::site("downloads.example.com"), "~/Downloads/From the example site", 4),
        };
        store(config);
        whatsNew.configure({Marbleth::WhatsNew::Release{"0.3.0", {}}}, std::nullopt, {}, {});
    }
};

// The window opener makes the window 680 wide and at least as tall as `wholeAboutHeight` says, in the desktop's
// font whatever its size.
TEST_F(SettingsSizeTest, TheAboutPaneIsWholeAtTheHeightItAsksFor) {
    const QFont before = QApplication::font();
    for (const int pixels : {12, 15, 18}) {
        SCOPED_TRACE(std::to_string(pixels) + " px");
        QFont font = before;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
        auto measuring = shown(SettingsPane::general, QSize(680, 480));
        const int height = measuring->wholeAboutHeight(680);
        measuring.reset();
        const auto view = shown(SettingsPane::about, QSize(680, height));
        auto* area = view->frame()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "the pane scrolls at " << height;
        EXPECT_LE(view->content()->height(), area->viewport()->height());
    }
    QApplication::setFont(before);
}

TEST_F(SettingsSizeTest, AtItsLeastSizeEveryPaneReadsWithoutScrollingSideways) {
    for (const SettingsPane pane : {SettingsPane::general, SettingsPane::files, SettingsPane::rules,
                                    SettingsPane::connections, SettingsPane::about}) {
        SCOPED_TRACE(std::string(RillvaneShell::title(pane)));
        const auto view = shown(pane, QSize(100, 100));
        EXPECT_EQ(view->size(), RillvaneUI::SettingsView::minimumSize) << "the window keeps its least size";
        auto* area = view->frame()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        EXPECT_LE(view->content()->minimumSizeHint().width(), area->viewport()->width());
        EXPECT_GE(area->viewport()->height(), 300) << "room for more than a line or two";
    }
}

} // namespace
