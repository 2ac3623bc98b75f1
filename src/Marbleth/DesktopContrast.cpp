/*
 * Works out whether the desktop asks for high contrast, and in a dark or a light form. read()
 * gathers the desktop's choices, running the gsettings program where it is installed, and chosen()
 * turns them into a contrast without touching the system. Theme and scheme names are compared by
 * their letters alone, so differences in case and punctuation do not matter.
 */
#include "Marbleth/DesktopContrast.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace Marbleth::DesktopContrast {
namespace {

// The name in lower case with only its letters: "High Contrast", "high-contrast" and "HighContrast" all read
// "highcontrast".
QString letters(const QString& name) {
    QString kept;
    for (const QChar character : name) {
        if (character.isLetter()) {
            kept.append(character.toLower());
        }
    }
    return kept;
}

bool highContrast(const QString& name) {
    return letters(name).contains(QStringLiteral("highcontrast"));
}

// "HighContrastInverse" becomes "highcontrastinverse" and counts as dark through "inverse".
bool dark(const QString& name) {
    const QString plain = letters(name);
    return plain.contains(QStringLiteral("inverse")) || plain.contains(QStringLiteral("dark"));
}

// The value `gsettings get` prints for the key, or nothing where gsettings, the schema or the key is missing.
std::optional<QString> gsetting(const QString& gsettings, const QString& schema, const QString& key) {
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), schema, key});
    // Blocks the calling thread while it waits. A program that could not be started ends up here
    // too; one that hangs is killed, and the second wait lets it end before the QProcess is
    // destroyed.
    if (!process.waitForFinished(1000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so the status is checked first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

ReadableStyle::Contrast chosen(const Choices& choices) {
    const bool byTheme = highContrast(choices.gtkTheme);
    const bool byScheme = highContrast(choices.kdeColorScheme);
    const bool byGnome = choices.gnomeHighContrast.value_or(false);
    if (!byTheme && !byScheme && !byGnome) {
        return ReadableStyle::Contrast::normal;
    }
    // Only a source that asked for high contrast may decide on dark: the theme "HighContrast"
    // beside a scheme "BreezeDark" gives the light form. GNOME's dark preference counts only when
    // its switch is the sole one asking.
    const bool inDark = (byTheme && dark(choices.gtkTheme)) || (byScheme && dark(choices.kdeColorScheme)) ||
                        (!byTheme && !byScheme && choices.gnomePrefersDark.value_or(false));
    return inDark ? ReadableStyle::Contrast::highDark : ReadableStyle::Contrast::high;
}

Choices read() {
    Choices choices;
    choices.gtkTheme = qEnvironmentVariable("GTK_THEME");
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty()) {
        if (const auto value = gsetting(gsettings, QStringLiteral("org.gnome.desktop.a11y.interface"),
                                        QStringLiteral("high-contrast"))) {
            choices.gnomeHighContrast = *value == QStringLiteral("true");
            // The dark preference matters only with the switch on, so otherwise the second process
            // is spared and the value stays unset.
            if (*choices.gnomeHighContrast) {
                if (const auto scheme = gsetting(gsettings, QStringLiteral("org.gnome.desktop.interface"),
                                                 QStringLiteral("color-scheme"))) {
                    // gsettings prints a string in quotes, so the text is searched for the value
                    // rather than compared with it.
                    choices.gnomePrefersDark = scheme->contains(QStringLiteral("prefer-dark"));
                }
            }
        }
    }
    const QString kdeglobals =
        QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (!kdeglobals.isEmpty()) {
        const QSettings kde(kdeglobals, QSettings::IniFormat);
        choices.kdeColorScheme = kde.value(QStringLiteral("General/ColorScheme")).toString();
    }
    return choices;
}

} // namespace Marbleth::DesktopContrast
