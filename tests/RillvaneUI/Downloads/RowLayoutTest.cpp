// Where a row of the Downloads list puts its parts, worked out without drawing: the icon, the name, the bar, the
// status lines and the button side by side and one under another, inside the row, at every width.

#include "RillvaneUI/Downloads/DownloadRowDelegate.h"
#include "support/WidgetApplication.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using RillvaneUI::DownloadRowDelegate;
using Layout = DownloadRowDelegate::Layout;

struct Case {
    std::string name;
    QRect row;
    bool bar;
    bool button;
    QString status;
    int statusLines;
};

const QString longStatus = QStringLiteral(
    "The link expired. Paste a fresh one to carry on; nothing downloaded is lost, and the rest comes from the new "
    "link once it answers with the same file.");

TEST(RowLayout, PutsEachPartBesideOrBelowTheLastInsideTheRow) {
    TestSupport::widgetApplication();
    const int height = DownloadRowDelegate::rowHeight();
    const int wide = 700;
    const int narrow = DownloadRowDelegate::minimumWidth();
    const std::vector<Case> cases = {
        {"bar and button", QRect(0, 0, wide, height), true, true, QStringLiteral("Paused"), 1},
        {"bar, no button", QRect(0, 0, wide, height), true, false, QStringLiteral("Asking the server"), 1},
        {"button, no bar", QRect(0, 0, wide, height), false, true, QStringLiteral("2 kB"), 1},
        {"neither", QRect(0, 0, wide, height), false, false, QStringLiteral("Verifying"), 1},
        {"a long status wraps once", QRect(0, 0, wide, height), true, true, longStatus, 2},
        {"lower in the list", QRect(0, 5 * height, wide, height), true, true, QStringLiteral("Paused"), 1},
        {"at the narrowest", QRect(0, 0, narrow, height), true, true, longStatus, 2},
    };
    using D = DownloadRowDelegate;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QRect& row = each.row;
        const Layout parts = D::layout(row, each.status, each.bar, each.button);
        // The icon at the leading edge, centred in the row's height.
        EXPECT_EQ(parts.icon,
                  QRect(row.left() + D::margin, row.center().y() - D::iconSize / 2, D::iconSize, D::iconSize));
        // The text column beside it, up to the button (8 apart) or the trailing margin.
        const int left = parts.icon.right() + 1 + D::spacing;
        const int right = each.button ? D::buttonRect(row).left() - 8 : row.right() - D::margin;
        for (const QRect& column : {parts.name, parts.status}) {
            EXPECT_EQ(column.left(), left);
            EXPECT_EQ(column.width(), right - left);
        }
        EXPECT_EQ(parts.button, each.button ? D::buttonRect(row) : QRect());
        if (each.button) {
            EXPECT_GE(parts.button.left(), parts.name.right() + 1 + 8);
            EXPECT_LE(parts.button.right(), row.right() - D::margin);
        }
        // Name, bar and status one under another, 3 apart, the bar only where there is one.
        EXPECT_EQ(parts.bar.isEmpty(), !each.bar);
        const QRect& aboveStatus = each.bar ? parts.bar : parts.name;
        if (each.bar) {
            EXPECT_EQ(parts.bar.top(), parts.name.bottom() + 1 + 3);
            EXPECT_EQ(parts.bar.left(), left);
            EXPECT_EQ(parts.bar.width(), right - left);
            EXPECT_EQ(parts.bar.height(), 6);
        }
        EXPECT_EQ(parts.status.top(), aboveStatus.bottom() + 1 + 3);
        EXPECT_EQ(parts.statusLines, each.statusLines);
        EXPECT_EQ(parts.status.height() % each.statusLines, 0);
        // The block centred in the row, inside its insets.
        const int above = parts.name.top() - row.top();
        const int below = row.bottom() - parts.status.bottom();
        EXPECT_GE(above, D::inset);
        EXPECT_GE(below, D::inset);
        EXPECT_LE(std::abs(above - below), 1);
    }
}

TEST(RowLayout, TheStatusTakesTwoLinesAtMostAndTheColumnNeverGoesNegative) {
    TestSupport::widgetApplication();
    const int height = DownloadRowDelegate::rowHeight();
    const Layout one = DownloadRowDelegate::layout(QRect(0, 0, 700, height), QStringLiteral("Paused"), true, true);
    const Layout two = DownloadRowDelegate::layout(QRect(0, 0, 700, height), longStatus + longStatus, true, true);
    EXPECT_EQ(two.statusLines, 2);
    EXPECT_EQ(two.status.height(), 2 * one.status.height());
    // Narrower than the row can be drawn: the text column shrinks to nothing, it doesn't turn round.
    const Layout squeezed = DownloadRowDelegate::layout(QRect(0, 0, 60, height), longStatus, false, true);
    EXPECT_EQ(squeezed.name.width(), 0);
    EXPECT_EQ(squeezed.status.width(), 0);
}

} // namespace
