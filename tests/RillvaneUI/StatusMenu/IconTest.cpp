#include "RillvaneUI/StatusMenu/Icon.h"

#include "Marbleth/Style.h"
#include "RillvaneUI/StatusMenu/IconState.h"
#include "RillvaneUI/StatusMenu/TrayForeground.h"

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <limits>

namespace RillvaneUI {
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
    static int alpha(const QImage& image, double x, double y) { return qAlpha(image.pixel(int(x * 4), int(y * 4))); }
    static QImage drawn(std::optional<double> progress, bool dot) {
        return Icon::image(QSize(80, 64), progress, dot, Qt::black);
    }
};

TEST_F(IconDrawingTest, BridgeArchesChannelBarAndDot) {
    const QImage idle = drawn(std::nullopt, false);
    EXPECT_EQ(alpha(idle, 10, 7), 255);  // the deck above the arches
    EXPECT_EQ(alpha(idle, 4, 12.5), 0);  // inside the first arch
    EXPECT_EQ(alpha(idle, 16, 12.5), 0); // inside the last arch
    EXPECT_EQ(alpha(idle, 7, 13), 255);  // a pier between two arches
    EXPECT_EQ(alpha(idle, 10, 3), 255);  // the channel, solid while idle
    EXPECT_EQ(alpha(idle, 10, 5.2), 0);  // the gap between channel and bridge
    EXPECT_EQ(alpha(idle, 10, 15.5), 0); // below the bridge

    const QImage half = drawn(0.5, false);
    EXPECT_EQ(alpha(half, 5, 3), 255);              // the bar's half
    EXPECT_NEAR(alpha(half, 15, 3), 0.35 * 255, 3); // the dimmed rest

    const QImage none = drawn(0.0, false);
    EXPECT_EQ(alpha(none, 2, 3), 255); // the bar is never narrower than 2 points
    EXPECT_NEAR(alpha(none, 4, 3), 0.35 * 255, 3);

    const QImage full = drawn(1.0, false);
    EXPECT_EQ(alpha(full, 18.5, 3), 255);

    const QImage dotted = drawn(std::nullopt, true);
    EXPECT_EQ(alpha(dotted, 17, 4), 255); // the dot
    EXPECT_EQ(alpha(dotted, 14.2, 3), 0); // the ring cleared over the channel
    EXPECT_EQ(alpha(dotted, 17, 6.8), 0); // and over the bridge
    EXPECT_EQ(alpha(dotted, 10, 3), 255); // the rest of the channel stays
}

TEST_F(IconDrawingTest, TheIconIsDrawnAtEverySizeAsked) {
    const QIcon icon = Icon::tray(0.5, true, Qt::black);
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

// At each size a tray asks, and at twice that on a HiDPI screen, the drawing spans the slot's width and its
// straight edges fall on whole pixels: the deck, a pier and the idle channel are solid with nothing half-covered.
TEST_F(IconDrawingTest, TheTrayImageFillsItsSlotWithSharpEdges) {
    for (const int side : {16, 22, 24, 32, 48, 44, 64}) {
        SCOPED_TRACE(side);
        const QImage image = Icon::trayImage(QSize(side, side), std::nullopt, false, Qt::black);
        int first = side, last = -1, top = side, bottom = -1;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (qAlpha(image.pixel(x, y)) > 0) {
                    first = std::min(first, x), last = std::max(last, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
        }
        EXPECT_GE(last - first + 1, side - 1) << "the width is the slot's";
        // As high as the design's proportions allow: 12.5 for 18 wide.
        EXPECT_NEAR(bottom - top + 1, side * 12.5 / 18, 1.5);

        const double scale = side / 18.0;
        const auto row = [&](double designY) { return top + int(designY * scale); };
        // Rows through the middle of the deck and of the channel, and the column through the middle pier.
        for (const int y : {row(5.5), row(1.5)}) {
            for (int x = first + 2; x <= last - 2; ++x) {
                EXPECT_EQ(qAlpha(image.pixel(x, y)), 255) << "row " << y << " x " << x;
            }
        }
        const int pier = first + int(6 * scale);
        for (int y = row(4.5) + 1; y <= bottom; ++y) {
            EXPECT_EQ(qAlpha(image.pixel(pier, y)), 255) << "pier at " << pier << " y " << y;
        }
        // No column or row half-covered along the outer edges.
        for (int y = row(5); y <= bottom; ++y) {
            EXPECT_EQ(qAlpha(image.pixel(first, y)), 255) << "left edge y " << y;
        }
    }
}

// The icon's ink: the tray's own colours first, then the desktop's preference, then what stands out from the
// tray's background, then the palette.
TEST(TrayForegroundTest, ChoosesTheInkInOrderOfTrust) {
    using Scheme = TrayForeground::Scheme;
    using Source = TrayForeground::Source;
    const QColor darkPanel(0x1F, 0x1F, 0x1F), lightPanel(0xDC, 0xDA, 0xD5), red(0xC0, 0x10, 0x10);
    struct Case {
        const char* name;
        std::optional<QColor> tray;
        std::optional<Scheme> scheme;
        std::optional<QColor> background;
        TrayForeground::Reading expected;
    };
    const std::vector<Case> cases{
        {"the tray's colour", red, Scheme::light, darkPanel, {red, Source::tray}},
        {"a dark preference", std::nullopt, Scheme::dark, lightPanel, {TrayForeground::onDark(), Source::portal}},
        {"a light preference", std::nullopt, Scheme::light, darkPanel, {TrayForeground::onLight(), Source::portal}},
        {"no preference, a dark panel",
         std::nullopt,
         Scheme::noPreference,
         darkPanel,
         {TrayForeground::onDark(), Source::background}},
        {"a light panel", std::nullopt, std::nullopt, lightPanel, {TrayForeground::onLight(), Source::background}},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, {Qt::blue, Source::palette}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrayForeground::choose(c.tray, c.scheme, c.background, Qt::blue), c.expected);
    }
    // What the background chooses stands out well from it.
    EXPECT_GE(Marbleth::Style::contrast(TrayForeground::onDark(), darkPanel), 4.5);
    EXPECT_GE(Marbleth::Style::contrast(TrayForeground::onLight(), lightPanel), 4.5);
}

} // namespace
} // namespace RillvaneUI
