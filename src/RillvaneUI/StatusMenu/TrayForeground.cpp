/*
 * Works out the tray icon's colour from several sources and tells the owner when the result
 * changes. The constructor takes a first reading without the portal's answer, then asks for it
 * over D-Bus. The portal's reply and its later change signals both end in settingChanged(), while
 * refresh() reads the X11 sources again. Each path stores what it learnt in its own member and
 * calls settle(), which runs choose() over all of them and notifies only on a difference.
 */
#include "RillvaneUI/StatusMenu/TrayForeground.h"

#include "Marbleth/Style.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <xcb/xcb.h>

namespace RillvaneUI {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
// The portal answers at once or not at all; the icon never waits for it.
constexpr int portalTimeout = 500;

// Replies of xcb, freed with free().
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
// Deduces the type, so a call can be wrapped in place. A failed request gives null, which
// unique_ptr doesn't pass to free().
template <class T> Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}

// Null when Qt doesn't run on X11, as on Wayland; trayColour() and background() then find nothing.
// The connection belongs to Qt and mustn't be closed here.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_screen_t* firstScreen(xcb_connection_t* x) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    return screens.rem > 0 ? screens.data : nullptr;
}

// The 0 asks the server to create a missing atom, so NONE comes back only when the request fails.
// Each call waits for the server's answer.
xcb_atom_t atom(xcb_connection_t* x, std::string_view name) {
    auto answer = reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The foreground of `_NET_SYSTEM_TRAY_COLORS`: twelve cardinals, red, green and blue of the normal, error, warning
// and success colours, 16 bits each.
std::optional<QColor> trayColour() {
    xcb_connection_t* x = connection();
    if (x == nullptr) {
        return std::nullopt;
    }
    const xcb_atom_t selection = atom(x, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t colours = atom(x, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == xcb_atom_t(XCB_ATOM_NONE) || colours == xcb_atom_t(XCB_ATOM_NONE)) {
        return std::nullopt;
    }
    // The tray's manager owns the selection, and its window carries the colours. No owner means no
    // such tray is running.
    auto owner = reply(xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr));
    if (!owner || owner->owner == xcb_window_t(XCB_WINDOW_NONE)) {
        return std::nullopt;
    }
    auto property = reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    // The length is in bytes: 12 bytes are three 32-bit cardinals, just the red, green and blue
    // read below, although up to twelve cardinals are requested.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 12) {
        return std::nullopt;
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                              static_cast<quint16>(values[2]));
}

// What the tray shows at the four corners of the icon's frame, where the icon itself draws nothing: the median
// of their luminance decides. Only 24-bit true colour is read.
std::optional<QColor> background(const QRect& frame) {
    xcb_connection_t* x = connection();
    xcb_screen_t* screen = x ? firstScreen(x) : nullptr;
    // A frame at least two pixels each way keeps the four corners distinct.
    if (screen == nullptr || screen->root_depth != 24 || frame.width() < 2 || frame.height() < 2) {
        return std::nullopt;
    }
    const QRect inside = frame.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
    // The X server refuses an image that reaches beyond the root window, so a frame partly off the
    // screen is given up, not clipped.
    if (inside != frame) {
        return std::nullopt;
    }
    auto image = reply(xcb_get_image_reply(
        x,
        xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(frame.x()),
                      static_cast<std::int16_t>(frame.y()), static_cast<std::uint16_t>(frame.width()),
                      static_cast<std::uint16_t>(frame.height()), ~0u),
        nullptr));
    // Four bytes a pixel: a 22 by 22 frame needs 1936. Its last corner, (21, 21), starts at (21 *
    // 22 + 21) * 4 = 1932, so this check keeps all corner reads within the data.
    const std::size_t needed = std::size_t(frame.width()) * std::size_t(frame.height()) * 4;
    if (!image || image->depth != 24 || std::size_t(xcb_get_image_data_length(image.get())) < needed) {
        return std::nullopt;
    }
    const std::uint8_t* data = xcb_get_image_data(image.get());
    std::vector<QColor> corners;
    for (const QPoint corner : {QPoint(0, 0), QPoint(frame.width() - 1, 0), QPoint(0, frame.height() - 1),
                                QPoint(frame.width() - 1, frame.height() - 1)}) {
        // 32 bits a pixel, blue first.
        const std::uint8_t* pixel = data + (std::size_t(corner.y()) * std::size_t(frame.width()) + corner.x()) * 4;
        corners.emplace_back(pixel[2], pixel[1], pixel[0]);
    }
    std::sort(corners.begin(), corners.end(),
              [](const QColor& a, const QColor& b) { return a.lightnessF() < b.lightnessF(); });
    // Of four sorted samples this is the second darkest, so neither one stray dark corner nor two
    // stray bright ones decide.
    return corners[1];
}

} // namespace

TrayForeground::Reading TrayForeground::choose(const std::optional<QColor>& trayColour, std::optional<Scheme> scheme,
                                               const std::optional<QColor>& background, const QColor& paletteText) {
    if (trayColour && trayColour->isValid()) {
        return {*trayColour, Source::tray};
    }
    // The scheme describes the panel, not the ink: dark gives the light ink. No preference falls
    // through to the next source, as does no answer.
    if (scheme && *scheme != Scheme::noPreference) {
        return {*scheme == Scheme::dark ? onDark() : onLight(), Source::portal};
    }
    if (background && background->isValid()) {
        // `light` is about the ink: on a black background onDark() has the higher contrast and is
        // taken. A tie gives onLight().
        const bool light =
            Marbleth::Style::contrast(onDark(), *background) > Marbleth::Style::contrast(onLight(), *background);
        return {light ? onDark() : onLight(), Source::background};
    }
    return {paletteText, Source::palette};
}

TrayForeground::TrayForeground(QDBusConnection bus, std::function<void()> changed)
    : bus_(std::move(bus)), changed_(std::move(changed)) {
    trayColour_ = trayColour();
    // Set directly and not through settle(), so `changed` doesn't run while the owner is still
    // constructing this object.
    reading_ = choose(trayColour_, scheme_, background_, QGuiApplication::palette().color(QPalette::WindowText));
    askPortal();
}

TrayForeground::~TrayForeground() = default;

void TrayForeground::askPortal() {
    if (!bus_.isConnected()) {
        return;
    }
    // Subscribed before the read is sent, so that a change made in between isn't missed.
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearance << colorScheme;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, portalTimeout), this);
    // With `this` as context and parent, a reply that comes after destruction calls nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        // Deleted later because the watcher is still emitting the signal being handled.
        answered->deleteLater();
        const QDBusMessage message = answered->reply();
        // After an error or a timeout scheme_ keeps its value, and choose() goes on with the other
        // sources.
        if (answered->isError() || message.arguments().isEmpty()) {
            return;
        }
        // A variant in a variant: Read wraps the setting's own variant once more.
        QVariant value = message.arguments().front();
        // Unwraps to any depth: a variant holding a variant holding 1 ends as plain 1.
        while (value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        }
        settingChanged(appearance, colorScheme, QDBusVariant(value));
    });
}

void TrayForeground::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != appearance || key != colorScheme) {
        return;
    }
    bool number = false;
    const uint scheme = value.variant().toUInt(&number);
    // The cast relies on Scheme's order matching the portal's numbers: 0 no preference, 1 dark, 2
    // light. A value such as 7, or one that isn't a number, counts as no preference.
    scheme_ = !number || scheme > 2 ? Scheme::noPreference : static_cast<Scheme>(scheme);
    settle();
}

void TrayForeground::refresh(std::optional<QRect> iconFrame) {
    // Replaced even by nothing, so the colours of a tray that has gone stop counting. The
    // background below is different: a failed look keeps the last one seen.
    trayColour_ = trayColour();
    if (iconFrame) {
        if (const auto seen = background(*iconFrame)) {
            background_ = seen;
        }
    }
    settle();
}

void TrayForeground::settle() {
    const Reading now =
        choose(trayColour_, scheme_, background_, QGuiApplication::palette().color(QPalette::WindowText));
    // Compares the source as well as the colour, so the same colour from another source also
    // notifies.
    if (now == reading_) {
        return;
    }
    // Stored before the callback runs, so that reading() already gives the new colour there.
    reading_ = now;
    if (changed_) {
        changed_();
    }
}

} // namespace RillvaneUI
