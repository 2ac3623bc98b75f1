// The details pane names the file it describes at its top: the whole name where it fits, its middle left out where
// it does not, the whole name always in its tool tip and accessible name.

#include "RillvaneUI/Downloads/Details.h"
#include "RillvaneUI/Downloads/DetailsPane.h"
#include "RowsTesting.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace RowsTesting;

RillvaneUI::DownloadRow named(const std::string& name) {
    RillvaneUI::DownloadRow made = row(1, DownloadState::paused());
    made.name = name;
    return made;
}

TEST(DetailsNameTest, TheContentNamesTheFile) {
    EXPECT_EQ(RillvaneUI::Details::content(named("part03.bin")).name, "part03.bin");
}

TEST(DetailsNameTest, ThePaneShowsTheNameWholeOrWithItsMiddleLeftOut) {
    TestSupport::widgetApplication();
    RillvaneUI::DetailsPane pane([](const RillvaneUI::DownloadRow&) {}, [](const RillvaneUI::DownloadRow&) {});
    pane.resize(RillvaneUI::DetailsPane::idealWidth, 600);
    pane.QWidget::show();
    QCoreApplication::processEvents();
    auto* name = pane.findChild<QLabel*>(QStringLiteral("name"));
    ASSERT_NE(name, nullptr);

    pane.show(named("Album <1> & more.zip"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("Album <1> & more.zip")) << "shown as it is";

    const std::string longName = std::string(120, 'a') + "-end.iso";
    pane.show(named(longName));
    QCoreApplication::processEvents();
    const QString shown = name->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("aaa")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-end.iso")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(name->sizeHint().width(), pane.width());
    EXPECT_EQ(name->toolTip().toStdString(), longName);
    EXPECT_EQ(name->accessibleName().toStdString(), longName);
}

} // namespace
