/*
 * Carries out the file and link actions of the downloads window through Qt and the standard
 * library: opening, revealing, trashing, copying text and checking files. Revealing is delegated
 * to a function given at construction, whose failures come back as an alert on the panels.
 * Trashing reports failures through its return value and the log instead.
 */
#include "RillvaneDesktop/DesktopWorkspace.h"

#include "MarblethCore/Log.h"
#include "RillvaneUI/Downloads/RunnableFile.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <system_error>
#include <utility>

namespace RillvaneDesktop {
namespace {

const MarblethCore::Log& log() {
    static const MarblethCore::Log made("downloads");
    return made;
}

} // namespace

DesktopWorkspace::DesktopWorkspace(Marbleth::Panels& panels, Reveal reveal)
    : panels_(panels), reveal_(std::move(reveal)) {}

bool DesktopWorkspace::open(const System::Url& url) {
    // True means that the request was handed to the system, not that the other program managed to
    // show the link.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url.absoluteString())));
}

void DesktopWorkspace::reveal(const System::Url& file) {
    // The callback captures this workspace, which must therefore still exist whenever the reveal
    // function reports a failure.
    reveal_(file, [this](const System::Url& shown, const std::string& reason) {
        panels_.runAlert(revealFailed(shown, reason));
    });
}

Marbleth::Alert DesktopWorkspace::revealFailed(const System::Url& file, const std::string& reason) {
    const std::filesystem::path path = file.filePath();
    return Marbleth::Alert{Marbleth::Alert::Style::warning,
                           "Couldn't show \u201C" + path.filename().string() + "\u201D in its folder",
                           reason + " The file is in " + path.parent_path().string() + ".",
                           {},
                           {}};
}

std::vector<System::Url> DesktopWorkspace::trash(const std::vector<System::Url>& files) {
    std::vector<System::Url> kept;
    // One failure does not stop the rest. The files that stayed are returned in their given order,
    // and an empty result means that all were moved.
    for (const System::Url& file : files) {
        QString path = QString::fromStdString(file.filePath().string());
        if (!QFile::moveToTrash(path)) {
            log().error([&] { return "Couldn't move " + file.filePath().string() + " to the trash"; });
            kept.push_back(file);
        }
    }
    return kept;
}

void DesktopWorkspace::copy(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

bool DesktopWorkspace::exists(const System::Url& file) const {
    std::error_code error;
    // The link itself is examined, so a dangling symlink still exists. An error other than a
    // missing path, such as a denied folder, gives another type and also counts as existing.
    return std::filesystem::symlink_status(file.filePath(), error).type() != std::filesystem::file_type::not_found;
}

bool DesktopWorkspace::wouldRun(const System::Url& file) const {
    return RillvaneUI::RunnableFile::wouldRun(file);
}

} // namespace RillvaneDesktop
