/*
 * Runs a modal dialog that offers directories only, opened at the request's start folder, and
 * returns the choice as a file URL. Cancelling and an empty selection both come back as nullopt.
 */
#include "RillvaneDesktop/QtFolderPanel.h"

#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace RillvaneDesktop {

std::optional<System::Url> QtFolderPanel::run(const RillvaneUI::FolderRequest& request, QWidget* window) {
    QFileDialog dialog(window);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The start path passes through as the file system's raw bytes, decoded here by Qt's file name
    // rules. encodeName() below is the inverse step, so a name takes the same conversion both
    // ways.
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.start.filePath().string())));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return std::nullopt;
    }
    // The file system's own bytes for the name, whatever their encoding.
    const QByteArray path = QFile::encodeName(chosen.front());
    return System::Url::file(
        std::filesystem::path(std::string(path.constData(), static_cast<std::size_t>(path.size()))), true);
}

} // namespace RillvaneDesktop
