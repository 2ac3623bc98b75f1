/*
 * Drives the real folder dialog without a user: each test first arranges what to do with the
 * dialog, then calls run(), which blocks until the dialog is closed. A polling timer bridges the
 * two by acting from inside the dialog's own event loop. One test confirms a folder, the other
 * cancels.
 */
#include "RillvaneDesktop/QtFolderPanel.h"

#include "RillvaneUI/ViewTesting.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMetaObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

using RillvaneDesktop::QtFolderPanel;
using RillvaneUI::FolderRequest;

// Runs `handle` on the folder dialog once it is up, from inside its event loop.
void whenShown(std::function<void(QFileDialog&)> handle) {
    // Owned by the application, so a timer whose dialog never appears is still deleted in the end.
    auto* timer = new QTimer(QApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, handle] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped before `handle` runs, since a handler that spins the event loop would
            // otherwise be entered again. Deletion is deferred because the timer is still emitting
            // the signal that runs this lambda.
            timer->stop();
            timer->deleteLater();
            handle(*dialog);
        }
    });
    timer->start(10);
}

class QtFolderPanelTest : public ::testing::Test {
protected:
    QtFolderPanelTest() {
        // The timers in whenShown need an application object. Both paths are ready by now, because
        // member initializers run before this body.
        ViewTesting::ensureApplication();
        std::filesystem::create_directories(start / "Inside Folder");
    }

    TestSupport::TempHome home;
    std::filesystem::path start = home.home() / "Start Here";
};

TEST_F(QtFolderPanelTest, AsksForAFolderWhereTheRequestSaysAndGivesItsFolderUrl) {
    // Must come before run(), which does not return until this handler closes the dialog; that
    // also keeps the captured references valid.
    whenShown([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly)) << "new folders can be made";
        EXPECT_EQ(QDir(dialog.directory()).absolutePath().toStdString(), start.string());
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Choose");
        dialog.setDirectory(QString::fromStdString((start / "Inside Folder").string()));
        // What the confirming button does.
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    const std::optional<System::Url> chosen =
        QtFolderPanel().run(FolderRequest{System::Url::file(start, true), "Choose"}, nullptr);
    EXPECT_EQ(chosen, System::Url::file(start / "Inside Folder", true));
}

TEST_F(QtFolderPanelTest, ACancelledPanelGivesNothing) {
    whenShown([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(QtFolderPanel().run(FolderRequest{System::Url::file(start, true), "Choose"}, nullptr), std::nullopt);
}

} // namespace
