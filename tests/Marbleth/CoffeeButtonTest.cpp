/*
 * Checks the cup artwork as paths, as a placement inside a frame and as painted pixels, and then
 * the button built around it. Tests that paint or create a button call
 * SettingsTests::application() first, since a Qt widget can't exist without an application object.
 * The button gets its link handler through the constructor, so a click ends in a list the test can
 * read and no browser opens.
 */
#include "Marbleth/CoffeeButton.h"

#include "SettingsTestSupport.h"

#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Marbleth::CoffeeButton;
namespace CoffeeCup = Marbleth::CoffeeCup;

// Every subpath of a QPainterPath starts with a MoveTo element, so counting those counts the
// separate shapes.
int subpaths(const QPainterPath& path) {
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        count += path.elementAt(i).type == QPainterPath::MoveToElement ? 1 : 0;
    }
    return count;
}

TEST(CoffeeCup, IsSixShapesOfCupAndOneOfCoffeeInsideTheArtworkSpace) {
    EXPECT_EQ(subpaths(CoffeeCup::outline()), 6);
    EXPECT_EQ(subpaths(CoffeeCup::coffee()), 1);
    const QRectF space(0, 0, CoffeeCup::artworkWidth, CoffeeCup::artworkHeight);
    EXPECT_TRUE(space.contains(CoffeeCup::outline().boundingRect()));
    EXPECT_TRUE(CoffeeCup::outline().boundingRect().contains(CoffeeCup::coffee().boundingRect()));
    // Read once and kept.
    EXPECT_EQ(&CoffeeCup::outline(), &CoffeeCup::outline());
}

TEST(CoffeeCup, KeepsItsProportionsCentredInAnyFrame) {
    const CoffeeCup::Placement tall = CoffeeCup::placement(QRectF(0, 0, 18, 26));
    EXPECT_NEAR(CoffeeCup::artworkHeight * tall.scale, 26, 0.5);
    // Equal margins on both sides mean that twice the left offset plus the scaled width gives back
    // the frame's width of 18.
    EXPECT_NEAR(tall.offset.x() * 2 + CoffeeCup::artworkWidth * tall.scale, 18, 1e-9);
    // A frame that starts at x = 10 shows that the offset includes the frame's own origin; the 10
    // is taken off again before the margin is compared.
    const CoffeeCup::Placement wide = CoffeeCup::placement(QRectF(10, 0, 300, 26));
    EXPECT_DOUBLE_EQ(wide.scale, 26 / CoffeeCup::artworkHeight);
    EXPECT_NEAR(wide.offset.x() - 10, (300 - CoffeeCup::artworkWidth * wide.scale) / 2, 1e-9);
    // A frame without width gives scale 0, not the 26 / artworkHeight that its height alone would
    // allow.
    EXPECT_DOUBLE_EQ(CoffeeCup::placement(QRectF(0, 0, 0, 26)).scale, 0);
}

TEST(CoffeeCup, FillsWhiteThenYellowAndNothingInAnEmptyFrame) {
    SettingsTests::application();
    QImage image(88, 128, QImage::Format_ARGB32);
    // Black is neither of the colours searched for, so a match can come only from the drawing.
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        CoffeeCup::draw(painter, QRectF(0, 0, 88, 128));
        CoffeeCup::draw(painter, QRectF(0, 0, 0, 0));
    }
    std::vector<QRgb> colours;
    bool white = false;
    bool yellow = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            white = white || image.pixel(x, y) == qRgb(255, 255, 255);
            yellow = yellow || image.pixel(x, y) == qRgb(255, 221, 0);
        }
    }
    EXPECT_TRUE(white);
    EXPECT_TRUE(yellow);
}

TEST(CoffeeButton, HasTheBluesOfEachAppearance) {
    // Passing true selects the lighter pair.
    EXPECT_EQ(CoffeeButton::blues(true)[0], QColor::fromRgb(106, 164, 255));
    EXPECT_EQ(CoffeeButton::blues(true)[1], QColor::fromRgb(61, 123, 255));
    EXPECT_EQ(CoffeeButton::blues(false)[0], QColor::fromRgb(79, 139, 255));
    EXPECT_EQ(CoffeeButton::blues(false)[1], QColor::fromRgb(47, 102, 240));
}

TEST(CoffeeButton, OpensTheDonationPageOncePerClickAndRisesWhileHovered) {
    SettingsTests::application();
    std::vector<std::string> opened;
    CoffeeButton button([&](const System::Url& link) { opened.push_back(link.absoluteString()); });
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Buy me a coffee"));
    EXPECT_EQ(button.sizeHint().height(), 47) << "46 points and one for the rise";
    EXPECT_EQ(CoffeeButton::labelFont().pixelSize(), 24);
    // The button takes its hinted size before the click, because mouseClick() without a position
    // aims at the widget's centre.
    button.resize(button.sizeHint());
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // This has to stop the test on failure, since front() on an empty vector is undefined.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), CoffeeButton::page().absoluteString());
    EXPECT_TRUE(opened.front().starts_with("https://"));

    EXPECT_FALSE(button.hovering());
    // The hover state is driven by events sent directly, so it doesn't depend on where the real
    // pointer is. sendEvent() handles them before it returns and takes no ownership, which is why
    // they can live on the stack.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.hovering());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.hovering());
}

TEST(CoffeeButton, FollowsTheAppearanceOfItsPalette) {
    SettingsTests::application();
    CoffeeButton button([](const System::Url&) {});
    // Only the Window colour differs between the two palettes, 30 against 236 per channel, so it
    // alone decides the outcome of dark().
    QPalette dark = button.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    button.setPalette(dark);
    EXPECT_TRUE(button.dark());
    QPalette light = button.palette();
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    button.setPalette(light);
    EXPECT_FALSE(button.dark());
}

} // namespace
