/*
 * Checks which rows a list view paints again when its model reports a wide change. A delegate
 * notes each row it is asked to paint; a forced repaint, with the list scrolled to the middle of
 * 5000 rows, first records what is in view. Each case then clears the notes, reports a range as
 * changed and holds the painted rows against that record.
 */
#include "RillvaneUI/Downloads/DownloadsList.h"

#include "support/WidgetApplication.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <gtest/gtest.h>
#include <set>

namespace RillvaneUI {
namespace {

// Notes the rows it is asked to draw.
class PaintedRows final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        rows.insert(index.row());
        QStyledItemDelegate::paint(painter, option, index);
    }
    // Mutable because paint() is const in Qt's interface and still has to take notes.
    mutable std::set<int> rows;
};

// A change of thousands of rows repaints those of them in view, and one wholly out of view repaints none.
TEST(DownloadsListTest, AChangeOfManyRowsRepaintsTheRowsInViewAndNoneElse) {
    QApplication& application = TestSupport::widgetApplication();
    QStringList texts;
    for (int row = 0; row < 5000; ++row) {
        texts.push_back(QStringLiteral("row %1").arg(row));
    }
    QStringListModel model(texts);
    DownloadsList list;
    PaintedRows delegate;
    list.setModel(&model);
    list.setItemDelegate(&delegate);
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.scrollTo(model.index(2000), QAbstractItemView::PositionAtTop);
    application.processEvents();
    delegate.rows.clear();
    list.viewport()->repaint();
    ASSERT_FALSE(delegate.rows.empty());
    const std::set<int> inView = delegate.rows;
    // These bounds prove that rows 0 to 999 and 3000 to 4999, which the cases below count on, are
    // wholly out of view.
    ASSERT_GT(*inView.begin(), 1000);
    ASSERT_LT(*inView.rbegin(), 3000);

    struct Case {
        const char* name;
        int first;
        int last;
        bool repaints;
    };
    const Case cases[] = {
        {"every row", 0, 4999, true},
        {"from the row in view onwards", *inView.rbegin(), 4999, true},
        {"above the view", 0, 999, false},
        {"below the view", 3000, 4999, false},
    };
    for (const Case& change : cases) {
        delegate.rows.clear();
        emit model.dataChanged(model.index(change.first), model.index(change.last));
        // A view asked to update paints later, from a posted event. Delivering the events here
        // makes the painting happen before the notes are read; otherwise the cases that expect
        // none would pass without proving it.
        QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        application.processEvents();
        if (change.repaints) {
            EXPECT_FALSE(delegate.rows.empty()) << change.name;
        } else {
            EXPECT_TRUE(delegate.rows.empty()) << change.name;
        }
        for (int row : delegate.rows) {
            EXPECT_TRUE(inView.contains(row)) << change.name << ": row " << row << " is out of view";
        }
    }
}

} // namespace
} // namespace RillvaneUI
