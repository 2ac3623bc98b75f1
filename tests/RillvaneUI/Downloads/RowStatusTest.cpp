// The texts of a row of the Downloads list as drawn: a status too long for two lines shows its first line and the
// rest elided on the second, a row drawn again shows its status of now, whatever it showed before, and the name
// kept from one drawing to the next reads as the style draws a line of text.

#include "Marbleth/Style.h"
#include "RillvaneUI/Downloads/DownloadRowDelegate.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "support/WidgetApplication.h"

#include <QImage>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace {

using RillvaneUI::DownloadRowDelegate;
using RillvaneUI::DownloadsModel;

const QString longStatus = QStringLiteral(
    "The link expired. Paste a fresh one to carry on; nothing downloaded is lost, and the rest comes from the new "
    "link once it answers with the same file, which it checks before a byte of it is written.");

// A list of one row with its model, painted by whichever delegate is passed in. What a delegate
// keeps between drawings can thus be tested by drawing the same row with a used one and a new one.
struct Row {
    QStandardItemModel model;
    QListView list;
    // Created here but owned by the model from appendRow on, so it must not be deleted by hand.
    QStandardItem* item = new QStandardItem(QStringLiteral("part01.bin"));

    Row() {
        item->setData(QVariant::fromValue<qlonglong>(1), DownloadsModel::IdRole);
        // No bar, which is why the tests ask for their layouts with the bar argument false. The
        // two must agree, or the places checked wouldn't be where the parts are drawn.
        item->setData(static_cast<int>(RillvaneUI::RowActions::Bar::none), DownloadsModel::BarRole);
        model.appendRow(item);
        list.setModel(&model);
    }

    QImage drawn(const DownloadRowDelegate& delegate, const QString& status, int width = 400,
                 Qt::LayoutDirection direction = Qt::LeftToRight) {
        // Written to the model before each drawing, so the delegate meets a changed status for the
        // same row and id, as it does when a download moves on.
        item->setData(status, DownloadsModel::StatusRole);
        QStyleOptionViewItem option;
        option.initFrom(list.viewport());
        option.widget = &list;
        option.rect = QRect(0, 0, width, DownloadRowDelegate::rowHeight());
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        // Just the painter's direction changes; the option keeps the direction of the viewport.
        painter.setLayoutDirection(direction);
        delegate.paint(&painter, option, model.index(0, 0));
        return image;
    }
};

// Whether anything but the background was drawn within `place`.
bool inked(const QImage& image, const QRect& place) {
    // The top left pixel of the image stands for the background, so this works as long as nothing
    // is drawn in that corner.
    for (int y = place.top(); y <= place.bottom(); ++y) {
        for (int x = place.left(); x <= place.right(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0)) {
                return true;
            }
        }
    }
    return false;
}

// The first row of pixels within `place` with anything but the background drawn; -1 when there is none.
int firstInkedRow(const QImage& image, const QRect& place) {
    for (int y = place.top(); y <= place.bottom(); ++y) {
        // Looks at strips one pixel high from the top down, so the first hit is the upper edge of
        // what is drawn.
        if (inked(image, QRect(place.left(), y, place.width(), 1))) {
            return y;
        }
    }
    return -1;
}

TEST(RowStatus, ALongStatusShowsBothItsLines) {
    TestSupport::widgetApplication();
    Row row;
    const DownloadRowDelegate delegate;
    const QImage image = row.drawn(delegate, longStatus);
    const DownloadRowDelegate::Layout parts =
        DownloadRowDelegate::layout(QRect(0, 0, 400, DownloadRowDelegate::rowHeight()), longStatus, false, false);
    // Must hold before the height is halved: with one line the halves would cut through the same
    // text and both could have ink.
    ASSERT_EQ(parts.statusLines, 2);
    const int half = parts.status.height() / 2;
    // Leaves off the lower half here and the upper half below. Were the height 30, the two checks
    // would look at 15 pixels each.
    EXPECT_TRUE(inked(image, parts.status.adjusted(0, 0, 0, -half))) << "the first line";
    EXPECT_TRUE(inked(image, parts.status.adjusted(0, half, 0, 0))) << "the second line";
}

// At every width the row keeps the lines its layout gives the status: one while it fits, else two.
TEST(RowStatus, TakesTheLinesItsLayoutGivesAtEveryWidth) {
    TestSupport::widgetApplication();
    Row row;
    const DownloadRowDelegate delegate;
    const QString status = QStringLiteral("Waiting for a free connection to downloads.example.com");
    // Indexed by the number of lines, 1 or 2; the entry at 0 just keeps the index plain.
    int seen[3] = {0, 0, 0};
    for (int width = DownloadRowDelegate::minimumWidth(); width <= 520; width += 7) {
        SCOPED_TRACE(width);
        const QImage image = row.drawn(delegate, status, width);
        const DownloadRowDelegate::Layout parts =
            DownloadRowDelegate::layout(QRect(0, 0, width, DownloadRowDelegate::rowHeight()), status, false, false);
        ++seen[parts.statusLines];
        const int half = parts.status.height() / 2;
        EXPECT_TRUE(inked(image, parts.name));
        // With one line the whole place is checked, with two just the upper half, so ink in the
        // second line can't pass for the first.
        EXPECT_TRUE(inked(image, parts.status.adjusted(0, 0, 0, parts.statusLines == 2 ? -half : 0)));
        if (parts.statusLines == 2) {
            EXPECT_TRUE(inked(image, parts.status.adjusted(0, half, 0, 0)));
        }
        // The name where that layout puts it, the block centred for those lines.
        QImage name(image.size(), QImage::Format_ARGB32_Premultiplied);
        // A second picture with nothing but the name, drawn where the layout puts it, to compare
        // heights with. The colour and the eliding don't matter, as just the upper edge of the
        // text is read from it.
        name.fill(Qt::white);
        {
            QPainter painter(&name);
            painter.setFont(Marbleth::Style::sized(13));
            painter.drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter, row.item->text());
        }
        // Runs from the top of the row down to the status, not just over the name's own place, so
        // a name drawn too high is noticed as well.
        const QRect column(parts.name.left(), 0, parts.name.width(), parts.status.top());
        // A name placed for the wrong number of status lines would start at another height, since
        // the block is centred in the row. Both being -1 can't pass unseen: the name was checked
        // for ink above.
        EXPECT_EQ(firstInkedRow(image, column), firstInkedRow(name, column));
    }
    // Makes sure the widths tried really covered both cases; otherwise the loop could pass without
    // ever meeting a status of one line, or of two.
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

TEST(RowStatus, ARowDrawnAgainShowsItsStatusOfNow) {
    TestSupport::widgetApplication();
    Row row;
    const DownloadRowDelegate delegate;
    // One delegate draws all three, so whatever it keeps from one drawing is there when the status
    // changes.
    const QImage paused = row.drawn(delegate, QStringLiteral("Paused"));
    const QImage running = row.drawn(delegate, QStringLiteral("3 kB of 10 kB"));
    const QImage failed = row.drawn(delegate, longStatus);
    EXPECT_NE(running, paused);
    EXPECT_NE(failed, running);
    // Each the same as a delegate that never drew the row draws it, at each width.
    for (const int width : {400, 260, DownloadRowDelegate::minimumWidth()}) {
        SCOPED_TRACE(width);
        for (const QString& status : {QStringLiteral("Paused"), QStringLiteral("3 kB of 10 kB"), longStatus}) {
            // The used delegate goes through changing widths and statuses here, so a text kept for
            // another width or status would show as a difference from the new one.
            const QImage again = row.drawn(delegate, status, width);
            const DownloadRowDelegate fresh;
            EXPECT_EQ(again, row.drawn(fresh, status, width)) << status.toStdString();
        }
    }
    // Back at the first status and the default width of 400, after longer texts and narrower rows,
    // the picture must be the first one again.
    EXPECT_EQ(row.drawn(delegate, QStringLiteral("Paused")), paused);
}

TEST(RowName, ReadsAsTheStyleDrawsALineOfTextInItsPlace) {
    TestSupport::widgetApplication();
    const QString longName =
        QStringLiteral("a-rather-long-name-of-a-file-that-has-no-room-in-a-narrow-row-of-the-list-at-all.tar.gz");
    const QFont font = Marbleth::Style::sized(13);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const int width : {400, DownloadRowDelegate::minimumWidth() + 60}) {
            // A name that fits, one that must be elided and one that mixes Hebrew letters with a
            // Latin ending, whose order on the line depends on the direction.
            for (const QString& name :
                 {QStringLiteral("part01.bin"), longName, QStringLiteral("\u05E7\u05D5\u05D1\u05E5.bin")}) {
                SCOPED_TRACE(name.toStdString() + " at " + std::to_string(width));
                // A new row and delegate for each combination, so what is kept can come just from
                // the drawings made here.
                Row row;
                const DownloadRowDelegate delegate;
                row.item->setText(name);
                const QImage drawn = row.drawn(delegate, QStringLiteral("Paused"), width, direction);
                // Twice: the second from what the first kept.
                EXPECT_EQ(row.drawn(delegate, QStringLiteral("Paused"), width, direction), drawn);
                // With the name emptied, a new delegate draws the rest of the row, and the
                // expected name is then painted on top. The expected picture thus differs from the
                // real one in nothing but who drew the name.
                row.item->setText(QString());
                QImage expected = row.drawn(DownloadRowDelegate(), QStringLiteral("Paused"), width, direction);
                const QRect place = DownloadRowDelegate::layout(QRect(0, 0, width, DownloadRowDelegate::rowHeight()),
                                                                QStringLiteral("Paused"), false, false)
                                        .name;
                {
                    QPainter painter(&expected);
                    painter.setLayoutDirection(direction);
                    // The pictures are compared pixel by pixel, so the hint, the font, the pen and
                    // the direction must all match what the delegate draws with. A change to one
                    // of them there needs the same change here.
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setFont(font);
                    painter.setPen(row.list.viewport()->palette().color(QPalette::Text));
                    // Eliding in the middle keeps both ends of a long name, so an ending such as
                    // .tar.gz stays readable.
                    painter.drawText(place, Qt::AlignLeft | Qt::AlignVCenter,
                                     QFontMetrics(font).elidedText(name, Qt::ElideMiddle, place.width()));
                }
                // Without this, two empty places would compare as equal.
                EXPECT_TRUE(inked(drawn, place));
                // Two pixels more above and below, to catch parts of letters that reach out of the
                // name's place.
                EXPECT_EQ(drawn.copy(place.adjusted(0, -2, 0, 2)), expected.copy(place.adjusted(0, -2, 0, 2)));
            }
        }
    }
}

} // namespace
