/*
 * Hands a ServiceProvider text and URLs and checks through a WindowsRecorder which links the New
 * Download window opens with. downloadLinks() takes mime data and returns a message if it finds no
 * web link, while downloadSelection() reads the system's selection or clipboard itself and gives
 * the same message to a callback.
 */
#include "RillvaneUI/MainMenu/ServiceProvider.h"

#include "RillvaneShell/WindowsRecorder.h"
#include "support/WidgetApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

namespace RillvaneUI {
namespace {

TEST(ServiceProviderTest, LinksInWhatWasSentOpenTheNewDownloadWindow) {
    struct Case {
        const char* name;
        QString text;
        QList<QUrl> urls;
        std::vector<std::string> opened;
        bool error;
    };
    // Web links are picked out of running text without the comma or bracket that follows them, and
    // all go into one window. URLs sent as such come before those in the text. ftp and mailto
    // links don't count.
    const Case cases[] = {
        {"two links among words",
         "get https://a.example/x.zip, then (http://b.example/y.tar)",
         {},
         {"add https://a.example/x.zip http://b.example/y.tar"},
         false},
        {"links placed as such, then the text's",
         "https://c.example/3",
         {QUrl("https://d.example/4")},
         {"add https://d.example/4 https://c.example/3"},
         false},
        {"no web link", "ftp://a.example/x.zip and mailto:someone@example.com", {}, {}, true},
        {"nothing at all", "", {}, {}, true},
    };
    for (const auto& c : cases) {
        WindowsTesting::WindowsRecorder windows;
        ServiceProvider provider(windows);
        QMimeData sent;
        // An unused format isn't set at all, so the last case sends mime data with no formats.
        if (!c.urls.isEmpty()) {
            sent.setUrls(c.urls);
        }
        if (!c.text.isEmpty()) {
            sent.setText(c.text);
        }
        const auto error = provider.downloadLinks(sent);
        EXPECT_EQ(windows.opened, c.opened) << c.name;
        EXPECT_EQ(error.has_value(), c.error) << c.name;
        if (error) {
            EXPECT_EQ(*error, "There are no links in what's selected.");
        }
    }
}

TEST(ServiceProviderTest, TheSelectionComesBeforeTheClipboard) {
    TestSupport::widgetApplication();
    QClipboard& clipboard = *QGuiApplication::clipboard();
    WindowsTesting::WindowsRecorder windows;
    ServiceProvider provider(windows);
    std::vector<std::string> notices;
    const auto notice = [&](const std::string& text) { notices.push_back(text); };

    clipboard.setText("https://copied.example/file.zip");
    // Not every platform has a selection apart from the clipboard; where there is none, this part
    // is skipped.
    if (clipboard.supportsSelection()) {
        clipboard.setText("selected text without links", QClipboard::Selection);
        provider.downloadSelection(notice);
        EXPECT_TRUE(windows.opened.empty()) << "what is selected counts, not what was copied";
        EXPECT_EQ(notices.size(), 1u);
        // Left in place, the selected text would hide the clipboard from the next call too.
        clipboard.clear(QClipboard::Selection);
    }
    // Nothing selected: the clipboard.
    provider.downloadSelection(notice);
    EXPECT_EQ(windows.opened.back(), "add https://copied.example/file.zip");

    clipboard.clear();
    provider.downloadSelection(notice);
    EXPECT_EQ(notices.back(), "There are no links in what's selected.");
}

} // namespace
} // namespace RillvaneUI
