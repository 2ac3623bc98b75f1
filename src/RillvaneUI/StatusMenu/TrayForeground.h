#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class QDBusVariant;

namespace RillvaneUI {

// The colour the tray icon is drawn in: the panel's foreground, so that the icon reads on a light panel and on a
// dark one. In order of trust: the colours an XEmbed tray publishes (`_NET_SYSTEM_TRAY_COLORS` on the tray's
// manager window); the desktop's colour-scheme preference (the freedesktop portal's org.freedesktop.appearance
// color-scheme, asked without waiting); the black or white that stands out more from the pixels the tray shows
// around the icon; the application palette's text colour. Main thread only.
class TrayForeground final : public QObject {
    Q_OBJECT

public:
    enum class Scheme { noPreference, dark, light };
    enum class Source { tray, portal, background, palette };

    struct Reading {
        QColor colour;
        Source source = Source::palette;
        friend bool operator==(const Reading&, const Reading&) = default;
    };

    // What the icon is drawn in, given what is known.
    static Reading choose(const std::optional<QColor>& trayColour, std::optional<Scheme> scheme,
                          const std::optional<QColor>& background, const QColor& paletteText);
    // The ink on a dark panel and on a light one.
    static QColor onDark() { return QColor(0xF2, 0xF2, 0xF2); }
    static QColor onLight() { return QColor(0x14, 0x14, 0x14); }

    // `changed` runs after the colour has changed. The portal is asked at once.
    TrayForeground(QDBusConnection bus, std::function<void()> changed);
    ~TrayForeground() override;

    const Reading& reading() const { return reading_; }

    // Reads the tray's colours again and, given the icon's frame on the screen, the background around it.
    void refresh(std::optional<QRect> iconFrame);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void askPortal();
    void settle();

    QDBusConnection bus_;
    std::function<void()> changed_;
    std::optional<QColor> trayColour_;
    std::optional<Scheme> scheme_;
    std::optional<QColor> background_;
    Reading reading_;
};

} // namespace RillvaneUI
