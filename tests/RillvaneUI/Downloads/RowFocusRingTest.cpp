// The keyboard focus ring on a row of the Downloads list: drawn once the keyboard has moved the focus, standing out
// 3:1 from the row's background, selected or not, on a light and a dark palette.

#include "Marbleth/ReadableStyle.h"
#include "Marbleth/Style.h"
#include "RillvaneUI/Downloads/DownloadRowDelegate.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/TextContrast.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <gtest/gtest.h>
#include <string>

namespace {

// Paints one row into an image with the delegate alone, so two pictures differ just by the state
// passed in and by what the delegate reads from the list's window.
QImage drawnRow(RillvaneUI::DownloadRowDelegate& delegate, QListView& list, const QModelIndex& index,
                QStyle::State state) {
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.widget = &list;
    // As the list's own options have it.
    option.showDecorationSelected = list.style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, &list);
    option.rect = QRect(0, 0, 400, RillvaneUI::DownloadRowDelegate::rowHeight());
    // Replaces the state that initFrom filled in, so real focus on the list can't slip into a
    // picture. The window's keyboard mark is dropped from the state with it and reaches the
    // delegate through option.widget.
    option.state = QStyle::State_Enabled | QStyle::State_Active | state;
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill two pictures of the same row could
    // differ.
    image.fill(list.palette().color(QPalette::Base));
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

TEST(RowFocusRing, ShowsOnceTheKeyboardMovedTheFocusAndStandsOut) {
    TestSupport::widgetApplication();
    Marbleth::ReadableStyle::install();
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette before = QApplication::palette();
    for (const TextContrast::Palette& given : TextContrast::palettes()) {
        QApplication::setPalette(given.palette);
        QStandardItemModel model;
        auto* item = new QStandardItem(QStringLiteral("part01.bin"));
        item->setData(QVariant::fromValue<qlonglong>(1), RillvaneUI::DownloadsModel::IdRole);
        model.appendRow(item);
        QListView list;
        list.setModel(&model);
        list.show();
        RillvaneUI::DownloadRowDelegate delegate;
        const QModelIndex index = model.index(0, 0);
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(given.name + (selected ? " selected" : " not selected"));
            const QStyle::State chosen = selected ? QStyle::State_Selected : QStyle::State_None;
            // Qt sets this attribute on a window once the keyboard moves the focus. Setting it by
            // hand gives both situations without sending key events.
            list.window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
            const QImage plain = drawnRow(delegate, list, index, chosen);
            EXPECT_EQ(drawnRow(delegate, list, index, chosen | QStyle::State_HasFocus), plain)
                << "no ring before the keyboard moved the focus";
            list.window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
            const QImage ringed = drawnRow(delegate, list, index, chosen | QStyle::State_HasFocus);
            // Taken from the picture without the ring, so the ring's own colour can't count as
            // background.
            const QColor behind = TextContrast::background(plain);
            int changed = 0;
            // A contrast ratio is never below 1, so this is the value for no difference at all.
            double most = 1;
            for (int y = 0; y < plain.height(); ++y) {
                for (int x = 0; x < plain.width(); ++x) {
                    if (plain.pixel(x, y) != ringed.pixel(x, y)) {
                        ++changed;
                        // The strongest changed pixel counts, because the softened edges of a ring
                        // are fainter than its line and would fail a check of each pixel.
                        most = std::max(most, Marbleth::Style::contrast(ringed.pixelColor(x, y), behind));
                    }
                }
            }
            // For a row 400 wide this asks for 800 changed pixels, more than a line one pixel
            // thick along a single edge could give.
            EXPECT_GE(changed, 2 * plain.width()) << "the ring goes round the row";
            EXPECT_GE(most, Marbleth::Style::minimumControlContrast);
        }
    }
    // Reached after failed checks too, as EXPECT doesn't leave the test.
    QApplication::setPalette(before);
}

} // namespace
