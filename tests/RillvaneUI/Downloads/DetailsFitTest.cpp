// Whatever the pane's width within its bounds, and whether or not its column needs the scroll bar, every title,
// value and button of the details lies inside what the pane shows: nothing is cut at the right edge.

#include "RillvaneUI/Downloads/DetailsPane.h"
#include "RowsTesting.h"
#include "support/WidgetApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace RowsTesting;

// A download whose facts are long: a size not known yet, a deep folder, a long link.
RillvaneUI::DownloadRow longFacts() {
    RillvaneUI::DownloadRow made = row(1, DownloadState::paused());
    made.folder = System::Url::file("/home/someone/Downloads/Projects/Archives/2026/December", true);
    made.url = *System::Url::parse("https://files.example.com/" + std::string(80, 'x') + ".iso");
    return made;
}

TEST(DetailsFitTest, NothingIsCutAtTheRightEdgeWithOrWithoutTheScrollBar) {
    TestSupport::widgetApplication();
    using Pane = RillvaneUI::DetailsPane;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{Pane::minimumWidth, 1200},
                                                                        {Pane::minimumWidth, 260},
                                                                        {Pane::idealWidth, 260},
                                                                        {Pane::maximumWidth, 260}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        Pane pane([](const RillvaneUI::DownloadRow&) {}, [](const RillvaneUI::DownloadRow&) {});
        pane.resize(width, height);
        pane.QWidget::show();
        pane.show(longFacts());
        QCoreApplication::processEvents();
        auto* scroll = pane.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        QWidget* viewport = scroll->viewport();
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), height < 1200);
        int checked = 0;
        for (QWidget* shown : scroll->widget()->findChildren<QWidget*>()) {
            if (!shown->isVisible() || (!qobject_cast<QLabel*>(shown) && !qobject_cast<QAbstractButton*>(shown))) {
                continue;
            }
            ++checked;
            const QRect place(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
            EXPECT_LE(place.right(), viewport->width() - 1)
                << shown->metaObject()->className() << " \"" << shown->property("text").toString().toStdString()
                << "\" ends at " << place.right() << " in a viewport " << viewport->width() << " wide";
        }
        EXPECT_GT(checked, 8);
    }
}

} // namespace
