#pragma once

#include "System/Url.h"

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <array>
#include <functional>

class QGraphicsDropShadowEffect;
class QPainter;
class QVariantAnimation;

namespace Marbleth {

// The cup of the donation button: two shapes kept as path data in an artwork space 884 wide and 1279 high, read once
// per process and scaled, keeping their proportions, into the middle of whatever rectangle they are drawn in.
namespace CoffeeCup {

inline constexpr double artworkWidth = 884;
inline constexpr double artworkHeight = 1279;

// The cup, six closed shapes, filled white.
const QPainterPath& outline();
// The coffee in it, one closed shape, filled yellow over the cup.
const QPainterPath& coffee();
// The scale and offset that put the artwork into `area`: the smaller of the two scales, centred.
struct Placement {
    double scale;
    QPointF offset;
};
Placement placement(const QRectF& area);
// Fills both shapes, antialiased and with the non-zero rule, into `area`; an empty area draws nothing.
void draw(QPainter& painter, const QRectF& area);

} // namespace CoffeeCup

// The donation button: a blue rounded button with the cup and "Buy me a coffee" that opens the maker's donation page
// in the browser. It rises by a point and its shadow deepens while the pointer is over it.
class CoffeeButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr const char* label = "Buy me a coffee";

    // `open` opens a link in the browser; by default the desktop's handler.
    explicit CoffeeButton(std::function<void(const System::Url&)> open = {}, QWidget* parent = nullptr);
    ~CoffeeButton() override;

    // The maker's page on the donation service, made once.
    static const System::Url& page();
    // The top and bottom colours of the gradient for a dark or a light appearance.
    static std::array<QColor, 2> blues(bool dark);

    bool hovering() const { return hovering_; }
    // Whether the palette is a dark one.
    bool dark() const;
    // How far the hover animation has run, 0 at rest and 1 while hovering.
    double lift() const { return lift_; }
    // The label's font: "Cookie" at 24 px, or the default font at 24 px where there is no such font.
    static QFont labelFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    void applyLift(double lift);

    std::function<void(const System::Url&)> open_;
    bool hovering_ = false;
    double lift_ = 0;
    QGraphicsDropShadowEffect* shadow_; // owned by the widget
    QVariantAnimation* animation_;      // owned by the widget
};

} // namespace Marbleth
