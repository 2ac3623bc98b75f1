/*
 * Draws a blue button with a cup and a label that rises by a point while the pointer is over it,
 * and opens the sponsor page when clicked. A single number, lift_, runs from 0 at rest to 1 when
 * raised: enter and leave events start the animation, each of its steps goes through applyLift(),
 * and that updates the shadow and asks for a repaint at the new height. The cup is vector artwork,
 * parsed once and scaled into whatever area it is given. The size hint and the painting use the
 * same measures and font, so the label fits.
 */
#include "Marbleth/CoffeeButton.h"

#include "Marbleth/SvgPath.h"
#include "MarblethCore/AppIdentity.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QFontInfo>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <utility>

namespace Marbleth {
namespace {

// A takeaway cup: the lid's knob and band, the cup's wall (an outer shape with the inside cut out), a sleeve across
// the middle and a bean cut out of the sleeve.
constexpr std::string_view outlineData =
    "M 250 0 H 634 C 660 0 680 20 684 46 L 700 130 H 184 L 200 46 C 204 20 224 0 250 0 Z\n"
    "M 60 150 H 824 C 846 150 864 168 864 190 V 250 C 864 272 846 290 824 290 H 60 C 38 290 20 272 20 250 V 190 "
    "C 20 168 38 150 60 150 Z\n"
    "M 70 320 H 814 L 724 1239 C 721 1262 704 1279 681 1279 H 203 C 180 1279 163 1262 160 1239 L 70 320 Z\n"
    "M 130 370 L 210 1189 H 674 L 754 370 Z\n"
    "M 148 620 H 736 L 704 940 H 180 Z\n"
    "M 442 680 C 402.3 680 370 724.8 370 780 C 370 835.2 402.3 880 442 880 C 481.7 880 514 835.2 514 780 "
    "C 514 724.8 481.7 680 442 680 Z";

// The coffee between the cup's rim and the sleeve, its surface in a gentle wave.
constexpr std::string_view coffeeData =
    "M 134 430 C 250 392 330 468 442 430 C 554 392 634 468 750 430 L 731 620 L 153 620 Z";

// sizeHint() adds these up and paintEvent() lays the parts out by them, so a part added to one has
// to be added to the other.
constexpr double buttonHeight = 46;
constexpr double padding = 20;
constexpr double spacing = 7;
constexpr QSizeF cupSize(18, 26);
constexpr double cornerRadius = 10;
// Room above the button for its rise while hovered.
constexpr double rise = 1;

QColor rgb(int red, int green, int blue) {
    return QColor::fromRgb(red, green, blue);
}

// Goes in a straight line from one value to the other: mix(9, 12, 0.5) is 10.5. The amount isn't
// clamped, so values outside 0 to 1 overshoot.
double mix(double from, double to, double amount) {
    return from + (to - from) * amount;
}

} // namespace

namespace CoffeeCup {

// Parsed on the first call and shared from then on; draw() takes a copy before it sets a fill
// rule.
const QPainterPath& outline() {
    static const QPainterPath path = svgPath(outlineData);
    return path;
}

const QPainterPath& coffee() {
    static const QPainterPath path = svgPath(coffeeData);
    return path;
}

Placement placement(const QRectF& area) {
    const double scale = std::max(0.0, std::min(area.width() / artworkWidth, area.height() / artworkHeight));
    const QPointF offset(area.left() + (area.width() - artworkWidth * scale) / 2,
                         area.top() + (area.height() - artworkHeight * scale) / 2);
    return {scale, offset};
}

void draw(QPainter& painter, const QRectF& area) {
    const Placement placed = placement(area);
    if (placed.scale <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.translate(placed.offset);
    painter.scale(placed.scale, placed.scale);
    QPainterPath cup = outline();
    // The inside of the cup and the bean run in the opposite direction to the other shapes, so the
    // count goes 1 in the wall, 0 inside, 1 in the sleeve and 0 in the bean, and zero stays
    // unpainted. The sleeve slightly overlaps the wall: there the count is 2 and it is filled,
    // where the odd-even rule would leave a slit.
    cup.setFillRule(Qt::WindingFill);
    painter.fillPath(cup, Qt::white);
    // Painted after the cup, with edges that reach one or two units over the wall, so no gap shows
    // between them.
    QPainterPath liquid = coffee();
    liquid.setFillRule(Qt::WindingFill);
    painter.fillPath(liquid, rgb(255, 221, 0));
    painter.restore();
}

} // namespace CoffeeCup

CoffeeButton::CoffeeButton(std::function<void(const System::Url&)> open, QWidget* parent)
    : QAbstractButton(parent), open_(std::move(open)), shadow_(new QGraphicsDropShadowEffect(this)),
      animation_(new QVariantAnimation(this)) {
    if (!open_) {
        open_ = [](const System::Url& link) {
            QDesktopServices::openUrl(QUrl(QString::fromStdString(link.absoluteString())));
        };
    }
    setText(QString::fromUtf8(label));
    setAccessibleName(QString::fromUtf8(label));
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a click doesn't give it the focus, so the focus ring is for
    // keyboard users.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    shadow_->setOffset(0, 5);
    setGraphicsEffect(shadow_);
    animation_->setDuration(150);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyLift(value.toDouble()); });
    connect(this, &QAbstractButton::clicked, this, [this] { open_(page()); });
    // Gives the shadow its resting colour and blur, which are otherwise set only when the
    // animation runs or the palette changes.
    applyLift(0);
}

CoffeeButton::~CoffeeButton() = default;

// Worked out once, on the first call. For "owner/name" the address is codeHost, then
// "sponsors/owner"; an empty owner is replaced by a fixed name so that the path is never left
// without one. The parsed result is dereferenced untested, so these parts must form a valid
// address.
const System::Url& CoffeeButton::page() {
    static const System::Url address = [] {
        const std::string& repository = MarblethCore::AppIdentity::current().repository;
        const std::string owner = repository.substr(0, repository.find('/'));
        return *System::Url::parse(std::string(MarblethCore::AppIdentity::codeHost) + "sponsors/" +
                                   (owner.empty() ? std::string("talvo") : owner));
    }();
    return address;
}

// The gradient's top and bottom colours; applyLift() also tints the shadow with the second.
std::array<QColor, 2> CoffeeButton::blues(bool dark) {
    if (dark) {
        return {rgb(106, 164, 255), rgb(61, 123, 255)};
    }
    return {rgb(79, 139, 255), rgb(47, 102, 240)};
}

// Judged by the window colour behind the button, on a scale of 0 to 255: 127 is dark, 128 is
// light.
bool CoffeeButton::dark() const {
    return palette().color(QPalette::Window).lightness() < 128;
}

// Asking for a font that isn't installed silently yields another, so QFontInfo is asked which
// family was really found. If it isn't the wanted one, the application's default font is used at
// the same pixel size.
QFont CoffeeButton::labelFont() {
    QFont cookie(QStringLiteral("Cookie"));
    cookie.setPixelSize(24);
    if (QFontInfo(cookie).family().compare(QStringLiteral("Cookie"), Qt::CaseInsensitive) == 0) {
        return cookie;
    }
    QFont fallback;
    fallback.setPixelSize(24);
    return fallback;
}

// The fixed parts come to 20 + 18 + 7 + 20 = 65, so a label 100.4 wide gives 165.4, rounded up to
// 166 to keep the last letter whole. The height is 46 plus 1 for the rise.
QSize CoffeeButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    const double width = padding + cupSize.width() + spacing + metrics.horizontalAdvance(text()) + padding;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(buttonHeight + rise));
}

void CoffeeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // At rest the top is at 1 and fully raised at 0; the height stays 46, so the button keeps
    // within its 47 in both positions.
    const QRectF button(0, rise * (1 - lift_), width(), buttonHeight);
    const std::array<QColor, 2> colours = blues(dark());

    QPainterPath shape;
    shape.addRoundedRect(button, cornerRadius, cornerRadius);
    QLinearGradient gradient(button.topLeft(), button.bottomLeft());
    gradient.setColorAt(0, colours[0]);
    gradient.setColorAt(1, colours[1]);
    painter.fillPath(shape, gradient);

    // The border lies inside the edge: half a point in from it, one point wide.
    QColor border(Qt::white);
    border.setAlphaF(0.25f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);

    const QRectF cup(button.left() + padding, button.center().y() - cupSize.height() / 2, cupSize.width(),
                     cupSize.height());
    CoffeeCup::draw(painter, cup);

    painter.setFont(labelFont());
    painter.setPen(Qt::white);
    // The cup ends at 20 + 18 = 38 and the words start at 45. Their width is the button's less 65,
    // the same sum as in sizeHint().
    const QRectF words(cup.right() + spacing, button.top(), button.right() - padding - cup.right() - spacing,
                       button.height());
    painter.drawText(words, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(button.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }
}

void CoffeeButton::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void CoffeeButton::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

// A switch between light and dark changes the shadow's blue, which is stored in the effect and has
// to be set again. Passing the current lift_ leaves the height alone; the gradient is chosen anew
// at each painting.
void CoffeeButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyLift(lift_);
    }
    QAbstractButton::changeEvent(event);
}

// A new run starts from the current lift_, not from an end point: a pointer that leaves when the
// button is at 0.6 sends it from 0.6 back to 0. Repeated events of the same kind are ignored and
// don't restart the run.
void CoffeeButton::setHovering(bool hovering) {
    if (hovering_ == hovering) {
        return;
    }
    hovering_ = hovering;
    animation_->stop();
    animation_->setStartValue(lift_);
    animation_->setEndValue(hovering ? 1.0 : 0.0);
    animation_->start();
}

// The one place where lift_ is changed, so the shadow and the painted height stay together.
// Halfway, at 0.5, the shadow's opacity is 0.475 and its blur 10.5.
void CoffeeButton::applyLift(double lift) {
    lift_ = lift;
    QColor colour = blues(dark())[1];
    colour.setAlphaF(static_cast<float>(mix(0.4, 0.55, lift)));
    shadow_->setColor(colour);
    shadow_->setBlurRadius(mix(9, 12, lift));
    update();
}

} // namespace Marbleth
