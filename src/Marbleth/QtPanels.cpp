/*
 * Shows the panels and alerts described as plain data as modal Qt dialogs and turns the outcome
 * back into a file URL or a button index. Both file panels set up a QFileDialog, share prepare()
 * for filters and start folder, and end in chosenFile(), which runs the dialog. Each call blocks
 * in the dialog's own event loop until it closes, so it needs a running QApplication and its
 * thread.
 */
#include "Marbleth/QtPanels.h"

#include "Marbleth/Style.h"
#include "MarblethCore/AppIdentity.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

namespace Marbleth {
namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// "JSON (*.json)" for each allowed extension.
QStringList nameFilters(const std::vector<std::string>& extensions) {
    QStringList filters;
    for (const std::string& extension : extensions) {
        // Each extension is a filter of its own, so "json" and "csv" give two entries to choose
        // between. Passing both arguments in one arg() call keeps a "%2" inside the first from
        // being replaced.
        filters << QStringLiteral("%1 (*.%2)").arg(text(extension).toUpper(), text(extension));
    }
    return filters;
}

QString startFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt may name a Documents folder that doesn't exist, hence the check and the fall back to the
    // home folder.
    if (!documents.isEmpty() && QDir(documents).exists()) {
        return documents;
    }
    return QDir::homePath();
}

// Cancelling and accepting without a name both give an absent result. `folder` tells the URL that
// the path is a directory.
std::optional<System::Url> chosenFile(QFileDialog& dialog, bool folder = false) {
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) {
        return std::nullopt;
    }
    // The file system's own bytes for the name, whatever their encoding.
    QByteArray path = QFile::encodeName(files.front());
    return System::Url::file(
        std::filesystem::path(std::string(path.constData(), static_cast<std::size_t>(path.size()))), folder);
}

void prepare(QFileDialog& dialog, const std::vector<std::string>& extensions) {
    // No extensions means no filter, so the dialog shows any file.
    if (!extensions.empty()) {
        dialog.setNameFilters(nameFilters(extensions));
    }
    dialog.setDirectory(startFolder());
}

} // namespace

void QtPanels::activate() {}

std::optional<System::Url> QtPanels::runSave(const SavePanel& panel) {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepare(dialog, panel.allowedExtensions);
    if (!panel.allowedExtensions.empty()) {
        // Completes a name typed without an extension: with "json" first in the list, "notes"
        // becomes "notes.json".
        dialog.setDefaultSuffix(text(panel.allowedExtensions.front()));
    }
    // ReadOnly is how Qt's dialog turns off creating folders; it turns off renaming and deleting
    // there as well.
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateFolders);
    dialog.selectFile(text(panel.suggestedName));
    return chosenFile(dialog);
}

std::optional<System::Url> QtPanels::runOpen(const OpenPanel& panel) {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Choosing folders takes precedence; `multipleSelection` is looked at only for files.
    if (panel.chooseFolders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(panel.multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateFolders);
    prepare(dialog, panel.allowedExtensions);
    // Must follow prepare(), which sets the default folder and would otherwise replace this one.
    if (panel.startFolder) {
        QByteArray bytes(panel.startFolder->c_str());
        dialog.setDirectory(QFile::decodeName(bytes));
    }
    if (!panel.prompt.empty()) {
        dialog.setLabelText(QFileDialog::Accept, text(panel.prompt));
    }
    return chosenFile(dialog, panel.chooseFolders);
}

std::optional<std::size_t> QtPanels::runAlert(const Alert& alert) {
    // On the window the user is working in: modal to it, and a dialog of it.
    QWidget* window = QApplication::activeModalWidget();
    // With no active window either, the box has no parent and stands as a window of its own.
    if (window == nullptr) {
        window = QApplication::activeWindow();
    }
    QMessageBox box(window);
    Style::dialog(box);
    box.setIcon(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setWindowTitle(text(MarblethCore::AppIdentity::current().name));
    // File names and error texts are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text(alert.title));
    box.setInformativeText(text(alert.message));
    // Kept in the alert's order, because Qt arranges the buttons by role and platform while the
    // result is an index into `alert.buttons`.
    std::vector<QAbstractButton*> buttons;
    if (alert.buttons.empty()) {
        buttons.push_back(box.addButton(QMessageBox::Ok));
    } else {
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            // The first is tested before the last, so a single button accepts. Three buttons get
            // the accept, action and reject roles in turn.
            QMessageBox::ButtonRole role = i == 0                          ? QMessageBox::AcceptRole
                                           : i + 1 == alert.buttons.size() ? QMessageBox::RejectRole
                                                                           : QMessageBox::ActionRole;
            buttons.push_back(box.addButton(text(alert.buttons[i]), role));
        }
    }
    const std::size_t chosen = alert.defaultButton.value_or(0);
    // An index past the end falls back to the first button: with two buttons, 5 selects button 0.
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons[chosen < buttons.size() ? chosen : 0]));
    // Escape and closing the window count as pressing the last button, so with three buttons they
    // return 2, not an absent result.
    box.setEscapeButton(buttons.back());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace Marbleth
