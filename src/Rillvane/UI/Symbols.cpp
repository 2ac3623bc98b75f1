/*
 * Turns symbol names and file paths into icons. A symbol goes through the table to a theme name,
 * and the icon found there is wrapped in an engine that recolours it with the palette each time it
 * is rendered, or draws a shape by hand when the theme gave nothing. File, folder and application
 * icons come straight from the theme with their own colours. Each function that looks in the theme
 * first makes sure the search paths and the fallback theme are set, since a lookup made earlier
 * could miss icons.
 */
#include "Rillvane/UI/Symbols.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStringList>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <array>
#include <string>
#include <utility>

// The resources of a static library are linked in only when something names them.
static void initialiseResources() {
    // Q_INIT_RESOURCE declares a function at the scope it is used in, so it must be called outside
    // any namespace. That is why this wrapper is global.
    Q_INIT_RESOURCE(rillvane);
}

namespace Rillvane::Symbols {
namespace {

struct Entry {
    std::string_view symbol;
    std::string_view theme;
};

// An empty theme name marks a symbol that is drawn by hand. A symbol listed here without a drawing
// of its own ends up as the circle when the theme lacks its icon.
constexpr std::array<Entry, 10> table{{
    {"gearshape", "emblem-system-symbolic"},
    {"folder", "folder-symbolic"},
    {"arrow.triangle.branch", ""},
    {"point.3.connected.trianglepath.dotted", "network-workgroup-symbolic"},
    {"info.circle", "help-about-symbolic"},
    {"chevron.up", "go-up-symbolic"},
    {"chevron.down", "go-down-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"plus", "list-add-symbolic"},
    {"minus", "list-remove-symbolic"},
}};

// Without a desktop's platform theme (offscreen, a bare window manager) Qt knows neither a theme nor where themes
// are: the freedesktop folders are added and Adwaita stands in.
void useFallbackTheme() {
    // The initialiser of a function's static runs once, even with several threads calling, so
    // later calls do nothing. Search paths or theme names changed afterwards are left as they are.
    static const bool once = [] {
        QStringList paths = QIcon::themeSearchPaths();
        QStringList found = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                      QStandardPaths::LocateDirectory);
        // The home folder's icons go ahead of the data folders found, but still behind the paths
        // Qt already had.
        found.prepend(QDir::homePath() + QStringLiteral("/.icons"));
        for (const QString& folder : found) {
            if (!paths.contains(folder)) {
                paths.append(folder);
            }
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // A theme the platform has chosen is kept, and Adwaita then only fills its gaps.
        if (QIcon::themeName().isEmpty()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)once;
}

// A path branching upwards into two arrows, drawn in a 16-unit square.
void drawBranch(QPainter& painter, const QRectF& area, const QColor& colour) {
    painter.save();
    painter.translate(area.topLeft());
    // The pen scales with the square: in a 32 × 32 area the factor is 2, so the 1.6 line becomes
    // 3.2 pixels wide.
    painter.scale(area.width() / 16.0, area.height() / 16.0);
    QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath stem;
    // The y axis grows downward, so the stem rises from its foot at 15 to the fork at 9 and
    // carries on into the left branch. The right branch is a second path starting at the same
    // fork.
    stem.moveTo(8, 15);
    stem.lineTo(8, 9);
    stem.cubicTo(8, 7, 5, 6, 4, 3);
    painter.drawPath(stem);
    QPainterPath right;
    right.moveTo(8, 9);
    right.cubicTo(8, 7, 11, 6, 12, 3);
    painter.drawPath(right);
    painter.setBrush(colour);
    // The heads are filled without an outline, as the round pen would make them 0.8 units fatter
    // on every side.
    painter.setPen(Qt::NoPen);
    QPolygonF leftHead{QPointF(2.2, 4.2), QPointF(3.4, 0.8), QPointF(5.8, 3.2)};
    QPolygonF rightHead{QPointF(13.8, 4.2), QPointF(12.6, 0.8), QPointF(10.2, 3.2)};
    painter.drawPolygon(leftHead);
    painter.drawPolygon(rightHead);
    painter.restore();
}

void drawCircle(QPainter& painter, const QRectF& area, const QColor& colour) {
    painter.save();
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The circle takes 60 % of the shorter side and stays round in an oblong area: 24 × 16 gives a
    // diameter of 9.6. Its pen is not scaled, so the line stays 1.5 wide at any size.
    const double side = std::min(area.width(), area.height()) * 0.6;
    painter.drawEllipse(QRectF(area.center().x() - side / 2, area.center().y() - side / 2, side, side));
    painter.restore();
}

// Draws a symbol at render time in the application palette's text colour, from the theme or by hand.
class SymbolEngine final : public QIconEngine {
public:
    // The engine keeps its own copy of the name, because it can outlive the text the caller's view
    // pointed to.
    SymbolEngine(std::string symbol, QIcon themed) : symbol_(std::move(symbol)), themed_(std::move(themed)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The device's pixel ratio makes the pixmap sharp on a dense screen. pixmap() below passes
        // 1, taking its size as final pixels.
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmapFor(rect.size(), ratio, mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmapFor(size, 1.0, mode, state);
    }

    QIconEngine* clone() const override { return new SymbolEngine(symbol_, themed_); }
    QString key() const override { return QStringLiteral("RillvaneSymbol"); }

private:
    QPixmap pixmapFor(const QSize& size, qreal ratio, QIcon::Mode mode, QIcon::State state) {
        const QSize pixels = size * ratio;
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QPalette palette = QApplication::palette();
        // Active mode has no colour of its own and falls to the window text, like Normal.
        QColor colour = mode == QIcon::Disabled ? palette.color(QPalette::PlaceholderText)
                        : mode == QIcon::Selected ? palette.color(QPalette::HighlightedText)
                                                  : palette.color(QPalette::WindowText);
        {
            // The inner block ends the painter before the image is converted below.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            const QRectF area(0, 0, pixels.width(), pixels.height());
            if (!themed_.isNull()) {
                // Normal mode is requested whatever the mode is, because the colour chosen above
                // already expresses disabled or selected. The theme's own fading would otherwise
                // be added to it.
                painter.drawPixmap(0, 0, themed_.pixmap(pixels, QIcon::Normal, state));
                // The theme's own grey gives way to the palette's colour, keeping the shape's transparency.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(area, colour);
            } else if (symbol_ == "arrow.triangle.branch") {
                drawBranch(painter, area, colour);
            } else {
                drawCircle(painter, area, colour);
            }
        }
        QPixmap made = QPixmap::fromImage(image);
        // Marks the pixels as dense: a 24 × 24 request at ratio 2 makes a 48 × 48 image that still
        // measures 24 × 24 in layout units.
        made.setDevicePixelRatio(ratio);
        return made;
    }

    std::string symbol_;
    QIcon themed_;
};

} // namespace

// The view returned points into the constant table, so it stays valid for the whole run. An
// unknown symbol and one without a theme icon both give an empty view.
std::string_view themeName(std::string_view symbol) {
    for (const Entry& entry : table) {
        if (entry.symbol == symbol) {
            return entry.theme;
        }
    }
    return {};
}

QIcon icon(std::string_view symbol) {
    useFallbackTheme();
    QIcon themed;
    if (const std::string_view name = themeName(symbol); !name.empty()) {
        themed = QIcon::fromTheme(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    // A null themed icon is passed on as it is, since that is what tells the engine to draw by
    // hand.
    return QIcon(new SymbolEngine(std::string(symbol), themed));
}

QIcon fileIcon(const std::filesystem::path& path) {
    useFallbackTheme();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QFile::decodeName(path.c_str()));
    // Tries the exact type first, then its generic icon, then the theme's folder icon. The result
    // is still null if the theme and its fallback have none of them.
    QIcon found = QIcon::fromTheme(type.iconName());
    if (found.isNull()) {
        found = QIcon::fromTheme(type.genericIconName());
    }
    if (found.isNull()) {
        found = QIcon::fromTheme(QStringLiteral("folder"));
    }
    return found;
}

QIcon applicationIcon() {
    static const bool loaded = [] {
        // The resources have to be registered before the ":/icons" path below can be opened, and
        // once is enough.
        initialiseResources();
        return true;
    }();
    (void)loaded;
    useFallbackTheme();
    return QIcon::fromTheme(QStringLiteral("quay.talvo.rillvane"),
                            QIcon(QStringLiteral(":/icons/quay.talvo.rillvane.svg")));
}

QIcon folderIcon(const std::filesystem::path& path) {
    std::error_code error;
    // This overload reports trouble through the error code instead of throwing. A path that can't
    // be examined, for example for lack of permission, counts as missing and gets the plain
    // folder.
    if (std::filesystem::exists(path, error)) {
        return fileIcon(path);
    }
    useFallbackTheme();
    return QIcon::fromTheme(QStringLiteral("folder"));
}

} // namespace Rillvane::Symbols
