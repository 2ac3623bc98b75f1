/*
 * Drives the settings window's frame and form as a user or a caller would, and reads the result
 * back from the widgets. The fixture builds a frame from pane titles and hands it two callbacks:
 * one makes a pane's detail, the other hears which row was chosen and, unless told otherwise, sets
 * that pane. A choice thus travels from the sidebar to the callback and back through setPane(),
 * while a pane set from outside goes straight to the frame. Separate tests cover the footer's
 * markup and its wrapping.
 */
#include "Marbleth/SettingsForm.h"
#include "Marbleth/SettingsWindow.h"
#include "SettingsTestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using Marbleth::SettingsWindow;

TEST(SettingsFooter, SetsTheTextBetweenBackticksInTheFixedWidthFont) {
    // Pairs of backticks become code tags and a lone one is left alone. The text's own angle
    // brackets and ampersands are escaped, so they show as typed and cannot act as markup.
    EXPECT_EQ(Marbleth::footerHtml("In a terminal, `rillvane limit 5` sets 5 MB/s."),
              "In a terminal, <code>rillvane limit 5</code> sets 5 MB/s.");
    EXPECT_EQ(Marbleth::footerHtml("`a` and `b`"), "<code>a</code> and <code>b</code>");
    EXPECT_EQ(Marbleth::footerHtml("a lone ` stays"), "a lone ` stays");
    EXPECT_EQ(Marbleth::footerHtml("<b>&\u201Cname\u201D"), "&lt;b&gt;&amp;\u201Cname\u201D");
}

// A frame over three panes whose details are labels naming their pane, with the selection kept by the test.
class SettingsFrame : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is made.
    SettingsFrame() { SettingsTests::application(); }

    // The titles are copied into the detail callback, which is called again at later pane changes,
    // after this function has returned. Both callbacks also hold the fixture, which outlives the
    // frames the tests make.
    std::unique_ptr<SettingsWindow> make(std::vector<QString> titles) {
        std::vector<SettingsWindow::Pane> panes;
        for (const QString& title : titles) {
            panes.push_back({title, QIcon()});
        }
        // The constructor already asks for the first pane's detail, so built is 1 when make()
        // returns. It must not report a choice, because frameShown is still null at that point and
        // the second callback would use it.
        auto frame = std::make_unique<SettingsWindow>(
            std::move(panes), 170,
            [this, titles](std::size_t pane) {
                ++built;
                return std::make_unique<QLabel>(QStringLiteral("detail of ") + titles.at(pane));
            },
            [this](std::size_t pane) {
                chosen.push_back(pane);
                // With follow off the callback records the choice but does not act on it, as a
                // caller that refuses the change would.
                if (follow) {
                    frameShown->setPane(pane);
                }
            });
        frameShown = frame.get();
        return frame;
    }
    // The cast holds because the detail callback makes nothing but labels.
    QString detail() const { return static_cast<QLabel*>(frameShown->content())->text(); }

    // Not owned: the pointer is good as long as the test keeps the frame that make() returned.
    SettingsWindow* frameShown = nullptr;
    std::vector<std::size_t> chosen;
    bool follow = true;
    int built = 0;
};

TEST_F(SettingsFrame, ListsThePanesInOrderWithTheSelectedOneShownUnderItsTitle) {
    auto frame = make({"General", "Files", "About"});
    ASSERT_EQ(frame->sidebar()->count(), 3);
    EXPECT_EQ(frame->sidebar()->item(0)->text(), QStringLiteral("General"));
    EXPECT_EQ(frame->sidebar()->item(2)->text(), QStringLiteral("About"));
    EXPECT_EQ(frame->sidebar()->width(), 170);
    EXPECT_EQ(frame->sidebar()->currentRow(), 0);
    EXPECT_EQ(frame->title()->text(), QStringLiteral("General"));
    EXPECT_EQ(detail(), QStringLiteral("detail of General"));
}

TEST_F(SettingsFrame, AChosenRowSetsThePaneAndNoRowAtAllKeepsIt) {
    auto frame = make({"General", "Files", "About"});
    frame->sidebar()->setCurrentRow(2);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{2}));
    EXPECT_EQ(frame->pane(), 2u);
    EXPECT_EQ(frame->title()->text(), QStringLiteral("About"));
    EXPECT_EQ(detail(), QStringLiteral("detail of About"));

    // Clearing the selection is no choice of a pane: row 2 is selected again, the detail stays,
    // and the callback is not called a second time.
    frame->sidebar()->clearSelection();
    EXPECT_EQ(frame->pane(), 2u);
    ASSERT_EQ(frame->sidebar()->selectedItems().size(), 1);
    EXPECT_EQ(frame->sidebar()->row(frame->sidebar()->selectedItems().front()), 2);
    EXPECT_EQ(detail(), QStringLiteral("detail of About"));
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(SettingsFrame, ARowTheCallerDoesNotTakeLeavesThePaneAsItWas) {
    follow = false;
    auto frame = make({"General", "Files"});
    frame->sidebar()->setCurrentRow(1);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{1}));
    EXPECT_EQ(frame->pane(), 0u);
    // The sidebar had moved to row 1 by itself, so it has to be put back to agree with the pane
    // still shown.
    EXPECT_EQ(frame->sidebar()->currentRow(), 0);
}

TEST_F(SettingsFrame, APaneSetFromOutsideSelectsItsRowAndRebuildsTheDetailOnlyWhenItDiffers) {
    auto frame = make({"General", "Files", "About"});
    EXPECT_EQ(built, 1);
    frame->setPane(1);
    EXPECT_EQ(frame->sidebar()->currentRow(), 1);
    EXPECT_EQ(detail(), QStringLiteral("detail of Files"));
    EXPECT_EQ(built, 2);
    // The detail widget is remembered by address. Setting the same pane again must keep this very
    // widget, since a rebuilt one would lose what was typed or scrolled in it.
    QWidget* shown = frame->content();
    frame->setPane(1);
    EXPECT_EQ(frame->content(), shown) << "the pane's own state lasts while it is shown";
    EXPECT_EQ(built, 2);
    // setPane() moves the row without reporting a choice; otherwise the caller would hear its own
    // change as if the user had made it.
    EXPECT_TRUE(chosen.empty());
}

TEST_F(SettingsFrame, OnePaneShowsOneRowSelected) {
    auto frame = make({"Only"});
    EXPECT_EQ(frame->sidebar()->count(), 1);
    EXPECT_EQ(frame->sidebar()->currentRow(), 0);
    frame->sidebar()->clearSelection();
    EXPECT_EQ(frame->sidebar()->selectedItems().size(), 1);
    EXPECT_EQ(detail(), QStringLiteral("detail of Only"));
}

TEST(SettingsForm, WrapsALongFooterAtTheFormsWidthInsetOnBothSides) {
    SettingsTests::application();
    Marbleth::SettingsForm form;
    Marbleth::SettingsSection* section = form.addSection(QStringLiteral("Header"));
    section->addRow(new QLabel(QStringLiteral("row")));
    std::string words;
    // 60 times 6 characters make 360, far more than fits into the 380 pixels that the insets of 10
    // leave of the form's 400.
    for (int i = 0; i < 60; ++i) {
        words += "words ";
    }
    Marbleth::SettingsFooter* footer = section->setFooter(words);
    form.resize(400, 600);
    // The footer gets its width and height from the layout, which runs once the form is shown and
    // its events are handled. Measured earlier, the sizes would mean nothing.
    form.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(footer->wordWrap());
    EXPECT_EQ(footer->contentsMargins(), QMargins(10, 0, 10, 0));
    EXPECT_EQ(section->header()->text(), QStringLiteral("Header"));
    EXPECT_LE(footer->width(), 400);
    EXPECT_GT(footer->height(), footer->fontMetrics().height()) << "wrapped onto more than one line";
}

} // namespace
