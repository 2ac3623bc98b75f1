#include "Rillvane/UI/StatusMenu/Icon.h"
#include "Rillvane/UI/StatusMenu/IconState.h"

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <limits>

namespace Rillvane {
namespace {

using IconState::Share;

TEST(IconStateTest, OverallCountsOnlyWhatRunsAndWhatHasASize) {
    struct Case {
        const char* name;
        std::vector<Share> downloads;
        std::optional<double> overall;
    };
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"only queued, paused or verifying", {{false, 100, 50}, {false, std::nullopt, 0}}, std::nullopt},
        {"running with unknown sizes only", {{true, std::nullopt, 500}}, 0.0},
        {"known and unknown sizes", {{true, 100, 25}, {true, std::nullopt, 999}, {true, 300, 75}}, 0.25},
        {"every known byte done", {{true, 100, 100}}, 1.0},
        {"a size of zero", {{true, 0, 0}}, 0.0},
        {"sizes near the 64-bit limit", {{true, huge, huge / 2}, {true, huge, huge / 2}}, 0.5},
        {"stopped downloads add nothing", {{true, 200, 100}, {false, 800, 800}}, 0.5},
    };
    for (const auto& c : cases) {
        const auto got = IconState::overall(c.downloads);
        ASSERT_EQ(got.has_value(), c.overall.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.overall, 1e-9) << c.name;
        }
    }
}

TEST(IconStateTest, KeyAndTooltipMoveInTwoPercentSteps) {
    struct Case {
        std::optional<double> overall;
        std::optional<std::string> waiting;
        IconState::Key key;
        const char* tooltip;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {std::nullopt, false}, "Rillvane"},
        {0.0, std::nullopt, {0, false}, "Rillvane is downloading, 0 percent"},
        {1.0, std::nullopt, {50, false}, "Rillvane is downloading, 100 percent"},
        {0.405, std::nullopt, {20, false}, "Rillvane is downloading, 40 percent"},
        {0.425, std::nullopt, {21, false}, "Rillvane is downloading, 42 percent"},
        {0.435, std::nullopt, {21, false}, "Rillvane is downloading, 43 percent"},
        {std::nullopt, "2.1", {std::nullopt, true}, "Rillvane. Version 2.1 is available"},
        {0.5, "2.1", {25, true}, "Rillvane is downloading, 50 percent. Version 2.1 is available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IconState::key(c.overall, c.waiting), c.key) << c.tooltip;
        EXPECT_EQ(IconState::tooltip(c.overall, c.waiting), c.tooltip);
    }
    // 0.425 and 0.435 share a key, so the second draws nothing and the tooltip keeps "42 percent".
    EXPECT_EQ(IconState::key(0.425, std::nullopt), IconState::key(0.435, std::nullopt));
    // Another version while the dot shows changes nothing either.
    EXPECT_EQ(IconState::key(std::nullopt, "2.1"), IconState::key(std::nullopt, "2.2"));
}

class IconDrawingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "IconTest";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) {
            static QGuiApplication application(argc, argv);
        }
    }

    // The alpha of the design point (x, y), y measured from the top, in a drawing four times the design's size.
    static int alpha(const QImage& image, double x, double y) {
        return qAlpha(image.pixel(int(x * 4), int(y * 4)));
    }
    static QImage drawn(std::optional<double> progress, bool dot) {
        return Icon::image(QSize(80, 64), progress, dot, Qt::black);
    }
};

TEST_F(IconDrawingTest, BridgeArchesChannelBarAndDot) {
    const QImage idle = drawn(std::nullopt, false);
    EXPECT_EQ(alpha(idle, 10, 7), 255);    // the deck above the arches
    EXPECT_EQ(alpha(idle, 4, 12.5), 0);    // inside the first arch
    EXPECT_EQ(alpha(idle, 16, 12.5), 0);   // inside the last arch
    EXPECT_EQ(alpha(idle, 7, 13), 255);    // a pier between two arches
    EXPECT_EQ(alpha(idle, 10, 3), 255);    // the channel, solid while idle
    EXPECT_EQ(alpha(idle, 10, 5.2), 0);    // the gap between channel and bridge
    EXPECT_EQ(alpha(idle, 10, 15.5), 0);   // below the bridge

    const QImage half = drawn(0.5, false);
    EXPECT_EQ(alpha(half, 5, 3), 255);              // the bar's half
    EXPECT_NEAR(alpha(half, 15, 3), 0.35 * 255, 3); // the dimmed rest

    const QImage none = drawn(0.0, false);
    EXPECT_EQ(alpha(none, 2, 3), 255);              // the bar is never narrower than 2 points
    EXPECT_NEAR(alpha(none, 4, 3), 0.35 * 255, 3);

    const QImage full = drawn(1.0, false);
    EXPECT_EQ(alpha(full, 18.5, 3), 255);

    const QImage dotted = drawn(std::nullopt, true);
    EXPECT_EQ(alpha(dotted, 17, 4), 255);    // the dot
    EXPECT_EQ(alpha(dotted, 14.2, 3), 0);    // the ring cleared over the channel
    EXPECT_EQ(alpha(dotted, 17, 6.8), 0);    // and over the bridge
    EXPECT_EQ(alpha(dotted, 10, 3), 255);    // the rest of the channel stays
}

TEST_F(IconDrawingTest, TheIconIsDrawnAtEverySizeAsked) {
    const QIcon icon = Icon::menuBar(0.5, true);
    for (int side : {16, 22, 32, 64}) {
        const QPixmap pixmap = icon.pixmap(QSize(side, side));
        ASSERT_FALSE(pixmap.isNull()) << side;
        const QImage image = pixmap.toImage();
        // The design keeps its proportions, centred: the square's top and bottom rows stay empty.
        int painted = 0;
        for (int x = 0; x < image.width(); ++x) {
            painted += qAlpha(image.pixel(x, 0)) > 0;
        }
        EXPECT_EQ(painted, 0) << side;
        EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0) << side;
    }
}

} // namespace
} // namespace Rillvane
