// Every pane of the settings window whole at the window's size, on a light and a dark palette: nothing reaches
// past the right edge of the pane's area (where nothing would scroll to it), and every text keeps 4.5:1 against
// what it is drawn on, links included.

#include "Marbleth/SettingsWindow.h"
#include "Marbleth/Style.h"
#include "PaneFixture.h"
#include "RillvaneUI/Settings/SettingsView.h"
#include "RillvaneUI/TextContrast.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using RillvaneShell::SettingsPane;
namespace Style = Marbleth::Style;

class PanesWholeTest : public SettingsPanes::WindowTest {
protected:
    PanesWholeTest() {
        // Rules of every shape, the widest being a site rule with a folder and a connection cap.
        RillvaneEngine::Config config = settings.config();
        using RillvaneCore::Rule;
        config.rules.rules = {
            Rule("a", Rule::Match::kind(RillvaneCore::FileKind::diskImages), "~/Downloads/Installers"),
            Rule("b", Rule::Match::extensions({"deb", "rpm", "appimage"})),
            Rule("c", Rule::Match::site("downloads.example.com"), "~/Downloads/From the example site", 4),
            Rule("d", Rule::Match::site("files.example.org")),
        };
        store(config);
        // With notes to show, the About pane has its What's New link.
        whatsNew.configure({Marbleth::WhatsNew::Release{"0.3.0", {}}}, std::nullopt, {}, {});
    }
};

TEST_F(PanesWholeTest, EveryPaneFitsTheWindowAndEveryTextReads) {
    const QPalette before = QApplication::palette();
    for (const TextContrast::Palette& given : TextContrast::palettes()) {
        QApplication::setPalette(given.palette);
        for (const SettingsPane pane : {SettingsPane::general, SettingsPane::files, SettingsPane::rules,
                                        SettingsPane::connections, SettingsPane::about}) {
            SCOPED_TRACE(given.name + " " + std::string(RillvaneShell::title(pane)));
            const auto made = shown(pane, QSize(680, 480));
            RillvaneUI::SettingsView& view = *made;
            auto* area = view.frame()->findChild<QScrollArea*>();
            ASSERT_NE(area, nullptr);
            QWidget* content = view.content();
            ASSERT_NE(content, nullptr);
            const int room = area->viewport()->width();
            int links = 0;
            EXPECT_LE(content->minimumSizeHint().width(), room) << "the pane is wider than its area";
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
            // The whole pane, also the part scrolled out of sight.
            const QImage shot = content->grab().toImage();
            // Pictures to look at go to $RILLVANE_DRILL_PICTURES when it names a folder.
            if (const char* folder = std::getenv("RILLVANE_DRILL_PICTURES")) {
                view.grab().save(
                    QStringLiteral("%1/pane-%2-%3.png")
                        .arg(QString::fromLocal8Bit(folder), QString::fromStdString(given.name),
                             QString::fromUtf8(RillvaneShell::title(pane).data(),
                                               static_cast<qsizetype>(RillvaneShell::title(pane).size()))));
            }
            for (QWidget* part : content->findChildren<QWidget*>()) {
                if (!part->isVisibleTo(&view)) {
                    continue;
                }
                const QRect placed(part->mapTo(content, QPoint(0, 0)), part->size());
                EXPECT_LE(placed.right(), room) << part->metaObject()->className() << " "
                                                << part->objectName().toStdString() << " cut at the right";
            }
            for (const TextContrast::Faint& faint : TextContrast::faintTexts(*content, shot)) {
                ADD_FAILURE() << faint.text << " at " << faint.contrast << ":1";
            }
            for (QPushButton* button : content->findChildren<QPushButton*>()) {
                links += button->isVisibleTo(content) && button->text() == QStringLiteral("What's New") ? 1 : 0;
            }
            EXPECT_EQ(links, pane == SettingsPane::about ? 1 : 0) << "the What's New link is looked at";
        }
    }
    QApplication::setPalette(before);
}

// Narrower than a pane's least width, the pane scrolls sideways rather than being cut: below the window's own
// least size, where a window manager that ignores it may still put it.
TEST_F(PanesWholeTest, ANarrowWindowScrollsThePaneSideways) {
    const auto made = shown(SettingsPane::rules, QSize(420, 480));
    RillvaneUI::SettingsView& view = *made;
    view.setMinimumSize(0, 0);
    view.resize(420, 480);
    turn();
    auto* area = view.frame()->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    ASSERT_GT(view.content()->minimumSizeHint().width(), area->viewport()->width());
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
}

} // namespace
