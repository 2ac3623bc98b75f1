/*
 * Builds notification contents from two hand-made download records and compares title, body, file,
 * retry and row with what each should say. One record carries a name and a file; the other has
 * neither, so its wording has to come from its link and folder. The cases sit in one table and run
 * through one loop, and each expectation prints the case's `what` when it fails.
 */
#include "RillvaneLinux/NotificationContent.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneLinux::NotificationContent;

System::Url link(const std::string& text) {
    return System::Url::parse(text).value();
}

DownloadRecord record(const std::string& url, const std::string& folder, std::optional<std::string> name,
                      std::optional<std::string> file) {
    DownloadRecord r(1, link(url), link(folder), std::nullopt, System::Date{});
    r.name = std::move(name);
    // Without `file` the record's own field stays as constructed, which is how the "finished
    // without a file" case gets nothing to show.
    if (file) {
        r.file = link(*file);
    }
    return r;
}

TEST(NotificationContent, SaysWhatHappenedToTheDownload) {
    struct Case {
        const char* what;
        NotificationContent content;
        NotificationContent expected;
    };
    // The link ends in `get?id=3`, so a title of "Album.zip" can't have been taken from it.
    DownloadRecord album = record("https://example.com/get?id=3", "file:///home/ann/Music/", "Album.zip",
                                  "file:///home/ann/Music/Album.zip");
    // With no name, the title is the last part of the link's path with its percent-encoding
    // undone: `Annual%20Report.pdf` reads "Annual Report.pdf". The folder likewise shows by its
    // last part, "Downloads".
    DownloadRecord unnamed = record("https://example.com/files/Annual%20Report.pdf", "file:///home/ann/Downloads/",
                                    std::nullopt, std::nullopt);
    std::vector<Case> cases = {
        {"finished",
         NotificationContent::finished(album),
         {"Album.zip", "Downloaded to Music.", link("file:///home/ann/Music/Album.zip"), {}, {}}},
        {"finished without a file",
         NotificationContent::finished(unnamed),
         {"Annual Report.pdf", "Downloaded to Downloads.", std::nullopt, {}, {}}},
        {"failed",
         NotificationContent::failed(album, "Couldn't write the file: No space left on device"),
         {"Couldn't download Album.zip",
          "Couldn't write the file: No space left on device",
          std::nullopt,
          {album.id},
          album.id}},
        {"link expired",
         NotificationContent::linkExpired(unnamed),
         {"Annual Report.pdf",
          "The link expired. Paste a fresh one to carry on; nothing downloaded is lost.",
          std::nullopt,
          {},
          {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.content.title, c.expected.title) << c.what;
        EXPECT_EQ(c.content.body, c.expected.body) << c.what;
        EXPECT_EQ(c.content.file, c.expected.file) << c.what;
        EXPECT_EQ(c.content.retry, c.expected.retry) << c.what << ": only a failure offers Try Again";
        EXPECT_EQ(c.content.row, c.expected.row) << c.what << ": only a failure's click shows its row";
    }
}

} // namespace
