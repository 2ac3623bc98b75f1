#pragma once

#include "Marbleth/Panels.h"
#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/SettingsFile.h"
#include "MarblethCore/SettingsModel.h"
#include "System/Date.h"
#include "System/Json.h"
#include "System/Url.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace Marbleth {

namespace SettingsTransferSupport {

inline constexpr std::string_view exportFailed = "Couldn't export your settings";
inline constexpr std::string_view importFailed = "Couldn't import these settings";

// The most a settings file may hold: far more than any settings take, and a file larger is refused unread.
inline constexpr std::size_t maximumSize = 1024 * 1024;

// The whole file at a file URL; throws MarblethCore::SettingsFileError (access) with the system's wording, or
// (unusable) for a file larger than `maximumSize`, which is not read.
std::string read(const System::Url& file);
// Writes the bytes beside the file and moves them over it, so the file is either replaced whole or left as it was.
// Throws MarblethCore::SettingsFileError (access) with the system's wording.
void writeAtomically(const System::Url& file, std::string_view bytes);

// "<name> Settings.json", JSON only, folders may be made.
SavePanel exportPanel();
// One JSON file.
OpenPanel importPanel();
// The warning shown when an action fails, with the error's description as its message.
Alert failure(std::string_view title, const std::exception& error);
// Runs `action`; where it throws, shows the failure titled `title` in an alert. Whether it succeeded.
bool attempt(Panels& panels, std::string_view title, const std::function<void()>& action);
// The question before an import replaces the settings with those in the file named `fileName`.
Alert confirmation(std::string_view contents, std::string_view fileName);
// The description of an error as users see it.
std::string description(const std::exception& error);
// The line logged after an import.
void logImported();

} // namespace SettingsTransferSupport

// Moves an application's settings to and from settings files. It holds no settings itself: it is told how to get
// the current ones and how to replace them. Main thread only; the panel actions block it while their panels run.
template <MarblethCore::SettingsModel S> struct SettingsTransfer {
    std::function<S()> current;
    std::function<void(S)> replace;
    std::string contents; // what a settings file holds, as the import question names it: "the settings"
    // Why settings read from a file can't be used (their paths, say, or a value their lenient reading would drop or
    // bound), given the settings and the JSON object they were read from, as the sentence the user reads; absent when
    // they can. Empty: every settings value that decodes is used. Called on the thread that checks the file.
    std::function<std::optional<std::string>(const S&, const System::Json::Value&)> refusal;

    SettingsTransfer(std::function<S()> current, std::function<void(S)> replace, std::string contents)
        : current(std::move(current)), replace(std::move(replace)), contents(std::move(contents)) {}

    // Writes the current settings into a settings file at `file`, replacing any file there; throws.
    void exportTo(const System::Url& file) const {
        MarblethCore::SettingsFile<S> settingsFile(current(), MarblethCore::AppIdentity::current().version(),
                                                   System::Dates::now());
        std::string bytes = settingsFile.encoded();
        SettingsTransferSupport::writeAtomically(file, bytes);
    }

    // Reads and checks the file, then replaces the settings with those it holds; throws, replacing nothing, when the
    // file cannot be read or holds no settings of this application.
    void importSettings(const System::Url& file) const { apply(checked(file)); }

    // The first half of an import: reads and checks the file, and gives the settings it holds; throws as
    // importSettings does. Reads neither the current settings nor replaces them, so it may run off the main thread.
    S checked(const System::Url& file) const {
        typename MarblethCore::SettingsFile<S>::Read found =
            MarblethCore::SettingsFile<S>::read(SettingsTransferSupport::read(file));
        if (refusal) {
            if (std::optional<std::string> reason = refusal(found.settings, found.json)) {
                throw MarblethCore::SettingsFileError::unusable(std::move(*reason));
            }
        }
        return std::move(found.settings);
    }

    // The second half, on the main thread: replaces the settings with checked ones and logs the import.
    void apply(S settings) const {
        replace(std::move(settings));
        SettingsTransferSupport::logImported();
    }

    // Asks where to export with a save panel; a failure is shown in an alert.
    void exportWithPanel(Panels& panels) const {
        panels.activate();
        if (std::optional<System::Url> file = panels.runSave(SettingsTransferSupport::exportPanel())) {
            SettingsTransferSupport::attempt(panels, SettingsTransferSupport::exportFailed, [&] { exportTo(*file); });
        }
    }

    // Asks for a file with an open panel, checks it, asks before replacing the settings, then imports it (read and
    // checked again); a failure is shown in an alert.
    void importWithPanel(Panels& panels) const {
        panels.activate();
        std::optional<System::Url> file = panels.runOpen(SettingsTransferSupport::importPanel());
        if (!file ||
            !SettingsTransferSupport::attempt(panels, SettingsTransferSupport::importFailed, [&] { checked(*file); })) {
            return;
        }
        std::optional<std::size_t> answer =
            panels.runAlert(SettingsTransferSupport::confirmation(contents, file->filePath().filename().string()));
        if (answer != 0) {
            return;
        }
        SettingsTransferSupport::attempt(panels, SettingsTransferSupport::importFailed, [&] { importSettings(*file); });
    }
};

} // namespace Marbleth
