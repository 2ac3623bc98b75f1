#include "RillvaneUI/Symbols.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace RillvaneUI::Symbols {
namespace {

using Drawing = void (*)(QPainter&, qreal size);

// A freedesktop icon name looked up in the icon theme, or a name of our own for what we draw.
struct Entry {
    std::string_view symbol;
    Drawing draw = nullptr; // null: the theme's icon of that name
};

// Two bulbs meeting at the waist, in a frame top and bottom, sand in the lower bulb.
void hourglass(QPainter& painter, qreal size) {
    const qreal unit = size / 16.0;
    QPen pen(painter.brush().color(), 1.4 * unit);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(3 * unit, 1.5 * unit), QPointF(13 * unit, 1.5 * unit));
    painter.drawLine(QPointF(3 * unit, 14.5 * unit), QPointF(13 * unit, 14.5 * unit));
    QPainterPath glass;
    glass.moveTo(4.5 * unit, 1.5 * unit);
    glass.cubicTo(4.5 * unit, 5.5 * unit, 7 * unit, 6.5 * unit, 7 * unit, 8 * unit);
    glass.cubicTo(7 * unit, 9.5 * unit, 4.5 * unit, 10.5 * unit, 4.5 * unit, 14.5 * unit);
    glass.moveTo(11.5 * unit, 1.5 * unit);
    glass.cubicTo(11.5 * unit, 5.5 * unit, 9 * unit, 6.5 * unit, 9 * unit, 8 * unit);
    glass.cubicTo(9 * unit, 9.5 * unit, 11.5 * unit, 10.5 * unit, 11.5 * unit, 14.5 * unit);
    painter.drawPath(glass);
    QPainterPath sand;
    sand.moveTo(8 * unit, 10.5 * unit);
    sand.lineTo(10.8 * unit, 14 * unit);
    sand.lineTo(5.2 * unit, 14 * unit);
    sand.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(pen.color());
    painter.drawPath(sand);
}

// What stands for a symbol the table lacks: a ring, so the place is never empty.
void ring(QPainter& painter, qreal size) {
    QPen pen(painter.brush().color(), size / 10.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = size / 6.0;
    painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
}

// The grid the theme's symbolic icons are drawn on.
constexpr int symbolGrid = 16;

constexpr std::array<Entry, 25> table{{
    {"hourglass", hourglass},
    {"dialog-warning-symbolic"},
    {"go-top-symbolic"},
    {"network-transmit-receive-symbolic"},
    {"network-wireless-hotspot-symbolic"},
    {"view-list-ordered-symbolic"},
    {"media-playlist-shuffle-symbolic"},
    {"emblem-ok-symbolic"},
    {"web-browser-symbolic"},
    {"insert-link-symbolic"},
    {"video-display-symbolic"},
    {"media-playback-start-symbolic"},
    {"media-playback-pause-symbolic"},
    {"view-refresh-symbolic"},
    {"folder-open-symbolic"},
    {"list-add-symbolic"},
    {"folder-download-symbolic"},
    {"dialog-error-symbolic"},
    {"emblem-system-symbolic"},
    {"folder-symbolic"},
    {"network-workgroup-symbolic"},
    {"help-about-symbolic"},
    {"go-up-symbolic"},
    {"go-down-symbolic"},
    {"user-trash-symbolic"},
}};

const Entry* find(std::string_view symbol) {
    for (const Entry& entry : table) {
        if (entry.symbol == symbol) {
            return &entry;
        }
    }
    return nullptr;
}

QPixmap drawn(Drawing draw, int pixels, const QColor& colour) {
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    draw(painter, pixels);
    return pixmap;
}

// The symbol `pixels` device pixels square, at a ratio of 1.
QPixmap devicePixels(std::string_view symbol, int pixels, const QColor& colour) {
    const Entry* entry = find(symbol);
    if (entry == nullptr) {
        return drawn(ring, pixels, colour);
    }
    if (entry->draw != nullptr) {
        return drawn(entry->draw, pixels, colour);
    }
    prepareTheme();
    const QIcon icon =
        QIcon::fromTheme(QString::fromUtf8(entry->symbol.data(), static_cast<qsizetype>(entry->symbol.size())));
    // Symbolic icons are drawn on a 16-pixel grid: at a whole multiple of it every stroke covers whole pixels,
    // where 24 or 20 pixels would put half-covered grey ones along both sides of each stroke. So the largest
    // multiple that fits is drawn, centred on a whole pixel; a square smaller than the grid takes its own size.
    const int side = pixels >= symbolGrid ? pixels / symbolGrid * symbolGrid : pixels;
    // At a ratio of 1: QIcon would otherwise hand back the application's ratio times as many pixels.
    QPixmap source = icon.pixmap(QSize(side, side), 1.0);
    if (source.isNull()) {
        return drawn(ring, pixels, colour);
    }
    source.setDevicePixelRatio(1.0);
    QPixmap tinted(pixels, pixels);
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    const int inset = (pixels - source.width()) / 2;
    painter.drawPixmap(inset, (pixels - source.height()) / 2, source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), colour);
    return tinted;
}

// Draws a symbol each time it is painted, at the size asked, in the palette's colour for the icon's mode.
class SymbolEngine final : public QIconEngine {
public:
    explicit SymbolEngine(std::string symbol) : symbol_(std::move(symbol)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        QPixmap drawn = devicePixels(symbol_, static_cast<int>(std::lround(side * ratio)), colour(mode));
        drawn.setDevicePixelRatio(ratio);
        // Into the logical square asked for, whatever the rounding of a fractional ratio left.
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        painter->drawPixmap(square, drawn);
    }
    // `size` is in device pixels here: QIcon asks for the size times the ratio and sets the ratio itself.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return devicePixels(symbol_, std::min(size.width(), size.height()), colour(mode));
    }
    QIconEngine* clone() const override { return new SymbolEngine(symbol_); }
    QString key() const override { return QStringLiteral("RillvaneSymbol"); }

private:
    static QColor colour(QIcon::Mode mode) {
        const QPalette palette = QApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return palette.color(QPalette::HighlightedText);
        default:
            return palette.color(QPalette::WindowText);
        }
    }

    std::string symbol_;
};

} // namespace
} // namespace RillvaneUI::Symbols

// The resources of a static library are linked in only when something names them.
static void initialiseResources() {
    Q_INIT_RESOURCE(rillvane);
}

namespace RillvaneUI::Symbols {

QIcon icon(std::string_view symbol) {
    return QIcon(new SymbolEngine(std::string(symbol)));
}

QIcon applicationIcon() {
    static const bool loaded = [] {
        initialiseResources();
        return true;
    }();
    (void)loaded;
    prepareTheme();
    return QIcon::fromTheme(QStringLiteral("quay.talvo.rillvane"),
                            QIcon(QStringLiteral(":/icons/quay.talvo.rillvane.svg")));
}

std::optional<std::string> themeName(std::string_view symbol) {
    const Entry* entry = find(symbol);
    if (entry == nullptr || entry->draw != nullptr) {
        return std::nullopt;
    }
    return std::string(entry->symbol);
}

bool known(std::string_view symbol) {
    return find(symbol) != nullptr;
}

void prepareTheme() {
    static const bool prepared = [] {
        // Without a desktop (offscreen) Qt knows neither the icon folders nor a theme: the XDG data folders' icons
        // and Adwaita stand in.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder :
             QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons", QStandardPaths::LocateDirectory)) {
            if (!paths.contains(folder)) {
                paths << folder;
            }
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)prepared;
}

QPixmap image(std::string_view symbol, int pixels, const QColor& colour) {
    // Sharp where it is shown: drawn at the application's ratio, `pixels` logical pixels square.
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    QPixmap made = devicePixels(symbol, static_cast<int>(std::lround(pixels * ratio)), colour);
    made.setDevicePixelRatio(ratio);
    return made;
}

} // namespace RillvaneUI::Symbols
