/*
 * Draws a path elided to the widget's present width, working out the shortened text anew at each
 * paint while path_ and the tooltip keep it whole.
 */
#include "RillvaneUI/Settings/PathLabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace RillvaneUI {

PathLabel::PathLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PathLabel::setPath(const QString& path) {
    if (path == path_) {
        return;
    }
    path_ = path;
    setToolTip(path);
    // The preferred width follows the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QString PathLabel::shown() const {
    return fontMetrics().elidedText(path_, Qt::ElideMiddle, width());
}

QSize PathLabel::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(path_) + 2, fontMetrics().height());
}

QSize PathLabel::minimumSizeHint() const {
    // Lets a layout squeeze the label far below the width of its text.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("~/…/")), fontMetrics().height());
}

void PathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
}

} // namespace RillvaneUI
