/*
 * Drives the real Qt message boxes and file dialogs and checks both how they look and what they
 * answer. Since runAlert, runSave and runOpen block until their dialog closes, a test first arms
 * whenShown, which polls from a timer, and then makes the blocking call; the handler inspects the
 * dialog from inside its event loop and closes it. Only then does the call return the value the
 * test compares. The alert tests come first, then the save, open and folder panels.
 */
#include "Marbleth/QtPanels.h"

#include "SettingsTestSupport.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Marbleth::Alert;
using Marbleth::QtPanels;

// Runs `handle` on the modal dialog of type D once it is up, from inside its event loop.
template <class D> void whenShown(std::function<void(D&)> handle) {
    // Has to be called before the blocking call, because nothing after that call runs while the
    // dialog is open. The application owns the timer, which outlives this function, and the lambda
    // holds its own copy of the handler.
    auto* timer = new QTimer(&SettingsTests::application());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, handle] {
        // The cast gives null both when no modal widget is up and when it is of another type, so
        // the timer simply tries again 10 ms later.
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            // Stopped before the handler runs, so that an event loop turning inside the handler
            // can't call it a second time. Deletion is deferred because the timer is still
            // emitting the signal that led here, and its connection holds this very lambda.
            timer->stop();
            timer->deleteLater();
            handle(*dialog);
        }
    });
    timer->start(10);
}

QStringList buttonTexts(QMessageBox& box) {
    QStringList texts;
    for (QAbstractButton* button : box.buttons()) {
        texts << button->text();
    }
    // The order in which a message box lays out its buttons depends on the platform's style, so
    // the texts are sorted before they are compared.
    texts.sort();
    return texts;
}

QAbstractButton* button(QMessageBox& box, const QString& text) {
    for (QAbstractButton* candidate : box.buttons()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

class QtPanelsTest : public ::testing::Test {
protected:
    // Widgets need an application object. Members are built before this body runs, so the
    // temporary home and the identity are already in place when the application is asked for.
    QtPanelsTest() { SettingsTests::application(); }

    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{{"Rillvane", "quay.talvo.rillvane", ""}};
};

TEST_F(QtPanelsTest, TheQuestionShowsItsTextsPlainlyWithTheFirstButtonAsDefault) {
    // The file name carries markup and an ampersand on purpose: the checks below want the text
    // unchanged and its format plain, so a name can't alter how the question looks.
    Alert question{Alert::Style::warning,
                   "Replace your settings?",
                   "Rillvane will use the settings in \u201c<b>A & B</b>.json\u201d.",
                   {"Replace", "Cancel"},
                   {}};
    struct Case {
        QString press; // empty: Escape
        std::optional<std::size_t> answer;
    };
    // Answers are indexes into the alert's own list, whatever the order on screen: Replace is 0
    // and Cancel is 1. Escape counts as Cancel, so it gives 1 as well.
    for (const Case& c : {Case{"Replace", 0}, Case{"Cancel", 1}, Case{"", 1}}) {
        whenShown<QMessageBox>([&](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), "Rillvane");
            EXPECT_EQ(box.text(), "Replace your settings?");
            EXPECT_EQ(box.informativeText(), QString::fromStdString(question.message));
            EXPECT_EQ(box.textFormat(), Qt::PlainText);
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            EXPECT_EQ(buttonTexts(box), (QStringList{"Cancel", "Replace"}));
            ASSERT_NE(box.defaultButton(), nullptr);
            EXPECT_EQ(box.defaultButton()->text(), "Replace");
            if (c.press.isEmpty()) {
                // Clicking the button that Qt assigned to Escape stands in for the key press, and
                // fails if no such button was set.
                box.escapeButton()->click();
            } else {
                button(box, c.press)->click();
            }
        });
        EXPECT_EQ(QtPanels().runAlert(question), c.answer) << c.press.toStdString();
    }
}

TEST_F(QtPanelsTest, AFailureAlertHasOneDefaultButton) {
    whenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.text(), "Couldn't import these settings");
        EXPECT_EQ(box.informativeText(), "This file doesn't have Rillvane settings in it.");
        // The alert below names no buttons, yet the box must still offer one to close it by; that
        // button is the default and answers 0.
        ASSERT_EQ(box.buttons().size(), 1);
        EXPECT_EQ(box.defaultButton(), box.buttons().front());
        box.defaultButton()->click();
    });
    Alert failure{Alert::Style::warning,
                  "Couldn't import these settings",
                  "This file doesn't have Rillvane settings in it.",
                  {},
                  {}};
    EXPECT_EQ(QtPanels().runAlert(failure), 0u);
}

// A question that deletes something leaves Return on Cancel: the default is the button the alert names.
TEST_F(QtPanelsTest, TheDefaultButtonCanBeAnotherThanTheFirst) {
    // The last value is the index of the default button, here 1 for Cancel; the alerts with empty
    // braces there get their first button.
    Alert question{
        Alert::Style::warning, "Remove 1 download and delete what it has saved (3 MB)?", "", {"Remove", "Cancel"}, 1};
    whenShown<QMessageBox>([](QMessageBox& box) {
        ASSERT_NE(box.defaultButton(), nullptr);
        EXPECT_EQ(box.defaultButton()->text(), "Cancel");
        EXPECT_EQ(box.escapeButton()->text(), "Cancel");
        // A real key press rather than a click, so the test covers Qt's own route from Return to
        // the default button.
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(QtPanels().runAlert(question), 1u) << "Return pressed Cancel";
}

// An alert is a dialog of the window in front: modal to it, with no minimise or maximise button.
TEST_F(QtPanelsTest, AnAlertIsADialogOfTheActiveWindow) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Downloads"));
    window.show();
    // Set explicitly so the alert finds a window in front without waiting for the window system to
    // activate it.
    QApplication::setActiveWindow(&window);
    whenShown<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.parentWidget(), &window);
        EXPECT_EQ(box.windowModality(), Qt::WindowModal);
        const Qt::WindowFlags flags = box.windowFlags();
        // The mask removes the hint bits and leaves the window type, which is compared as a whole
        // because the types share bits with one another.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        box.defaultButton()->click();
    });
    EXPECT_EQ(QtPanels().runAlert(Alert{Alert::Style::warning, "Couldn't show it", "", {}, {}}), 0u);
}

TEST_F(QtPanelsTest, TheSavePanelSuggestsTheNameAndAllowsOnlyJson) {
    // Doesn't exist yet, which a save panel has to accept; its name differs from the suggestion,
    // so the result shows the user's choice and not the default.
    std::filesystem::path chosen = home.home() / "Saved Settings.json";
    whenShown<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.nameFilters(), QStringList{"JSON (*.json)"});
        EXPECT_EQ(dialog.defaultSuffix(), "json");
        EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
        ASSERT_FALSE(dialog.selectedFiles().isEmpty());
        EXPECT_TRUE(dialog.selectedFiles().front().endsWith("/Rillvane Settings.json"));
        dialog.selectFile(QString::fromStdString(chosen.string()));
        // QFileDialog declares accept as protected, while it is public in QDialog. The cast makes
        // the call possible, and as the method is virtual the file dialog's own version still
        // runs.
        static_cast<QDialog&>(dialog).accept();
    });
    auto file = QtPanels().runSave({"Rillvane Settings.json", {"json"}, true});
    EXPECT_EQ(file, System::Url::file(chosen));

    // Dismissing the panel must give no URL at all, not the suggested name.
    whenShown<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(QtPanels().runSave({"Rillvane Settings.json", {"json"}, true}), std::nullopt);
}

TEST_F(QtPanelsTest, TheOpenPanelTakesOneExistingFile) {
    std::filesystem::path existing = home.home() / "Home.json";
    // The dialog accepts only existing files, so this one has to be on disk first; the temporary
    // stream closes it at the end of the statement.
    std::ofstream(existing) << "{}";
    whenShown<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.nameFilters(), QStringList{"JSON (*.json)"});
        dialog.selectFile(QString::fromStdString(existing.string()));
        static_cast<QDialog&>(dialog).accept();
    });
    // Only the extensions are set, so the panel's defaults must lead to choosing a single existing
    // file.
    Marbleth::OpenPanel oneJsonFile;
    oneJsonFile.allowedExtensions = {"json"};
    EXPECT_EQ(QtPanels().runOpen(oneJsonFile), System::Url::file(existing));
}

TEST_F(QtPanelsTest, AFolderPanelStartsWhereItIsToldAndGivesAFolder) {
    const std::filesystem::path start = home.home() / "Start";
    const std::filesystem::path chosen = home.home() / "Chosen";
    // Both folders must be there beforehand: one for the dialog to open in, the other because only
    // an existing folder can be accepted. Being different, they tell the starting place from the
    // answer.
    std::filesystem::create_directories(start);
    std::filesystem::create_directories(chosen);
    whenShown<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        // Qt's read-only option would take away creating folders, so it has to be off when
        // canCreateFolders is set.
        EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Choose"));
        EXPECT_EQ(dialog.directory().absolutePath(), QString::fromStdString(start.string()));
        dialog.selectFile(QString::fromStdString(chosen.string()));
        static_cast<QDialog&>(dialog).accept();
    });
    Marbleth::OpenPanel folder;
    folder.chooseFolders = true;
    folder.canCreateFolders = true;
    folder.startFolder = start;
    folder.prompt = "Choose";
    // Unlike the file panels, the expected URL is built with the extra true, so a result made the
    // way a plain file's is would have to compare equal to it to pass.
    EXPECT_EQ(QtPanels().runOpen(folder), System::Url::file(chosen, true));
}

} // namespace
