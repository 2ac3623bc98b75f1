// What the one notification of downloads added together says as they end: how many of how many finished, how many
// failed and why, the folder they went to, and which to try again.

#include "RillvaneLinux/NotificationSeries.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneLinux::NotificationSeries;

// The name, link and file all follow from `id` and `folder`, so a test can build the same record
// again to compare with. `part(2)` is named "part2.bin" and its file is
// `/home/ann/Downloads/part2.bin`.
DownloadRecord part(std::int64_t id, const std::string& folder = "/home/ann/Downloads") {
    const std::string name = "part" + std::to_string(id) + ".bin";
    DownloadRecord made(id, *System::Url::parse("https://example.com/" + name), System::Url::file(folder, true),
                        std::nullopt, System::Date{});
    made.name = name;
    made.file = System::Url::file(folder + "/" + name);
    return made;
}

TEST(NotificationSeries, CountsAsTheSeriesRunsAndOnceItEnds) {
    NotificationSeries series({1, 2, 3});
    EXPECT_TRUE(series.holds(2));
    EXPECT_FALSE(series.holds(4));
    series.finished(part(2));
    EXPECT_FALSE(series.ended());
    auto content = series.content();
    // Two of the three are still open, so the title counts against the whole series.
    EXPECT_EQ(content.title, "1 of 3 downloads finished");
    EXPECT_EQ(content.body, "Downloaded to Downloads.");
    EXPECT_EQ(content.file, part(2).file) << "a click shows the last one finished";
    EXPECT_TRUE(content.retry.empty());

    series.failed(part(1), "The connection was lost.");
    content = series.content();
    EXPECT_EQ(content.title, "1 of 3 downloads finished, 1 failed");
    // Once something has failed, the reason takes the place of the folder line, though one
    // download did finish.
    EXPECT_EQ(content.body, "part1.bin: The connection was lost.");
    EXPECT_EQ(content.retry, std::vector<std::int64_t>{1});
    EXPECT_EQ(content.row, 1) << "a click shows the failure's row";

    // This ends the last open one. With none open the "of 3" goes from the title, and the counts
    // add up to the series: 2 finished and 1 failed.
    series.finished(part(3));
    EXPECT_TRUE(series.ended());
    content = series.content();
    EXPECT_EQ(content.title, "2 downloads finished, 1 failed");
    EXPECT_EQ(content.file, part(3).file);

    // Tried again, the failed one is open once more, then finishes.
    series.retrying({1, 3});
    EXPECT_FALSE(series.ended()) << "only the failed one is open again";
    // Download 3 had already finished, so asking to retry it takes nothing away. The count stays
    // at 2 rather than dropping to 1, and the failure is no longer mentioned.
    EXPECT_EQ(series.content().title, "2 of 3 downloads finished");
    series.finished(part(1));
    EXPECT_EQ(series.content().title, "3 downloads finished");
    // The later finish replaces the earlier failure, so there is nothing left to try again and no
    // row to show.
    EXPECT_TRUE(series.content().retry.empty());
    EXPECT_EQ(series.content().row, std::nullopt);
}

TEST(NotificationSeries, TheWordingOfEveryEnd) {
    struct Case {
        std::vector<bool> finished; // of the series, in order
        std::string title;
        std::string body;
    };
    // The cases cover the singular "1 download", a failure's reason winning over the folder, and
    // the limit on lines: of five failures three are listed, and the other 5 - 3 = 2 become "and 2
    // more".
    const std::vector<Case> cases{
        {{true, true}, "2 downloads finished", "Downloaded to Downloads."},
        {{false, false}, "2 downloads failed", "part1.bin: broke\npart2.bin: broke"},
        {{true, false}, "1 download finished, 1 failed", "part2.bin: broke"},
        {{false, false, false, false, false},
         "5 downloads failed",
         "part1.bin: broke\npart2.bin: broke\npart3.bin: broke\nand 2 more"},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> ids;
        // Ids start at 1 while `finished` is indexed from 0, so download `i` reads `finished[i -
        // 1]`.
        for (std::size_t i = 1; i <= c.finished.size(); ++i) {
            ids.push_back(static_cast<std::int64_t>(i));
        }
        NotificationSeries series(ids);
        // Ended in the reverse order: the lines still follow the series' own.
        for (std::size_t i = c.finished.size(); i >= 1; --i) {
            // Counting down only while `i >= 1` lets the unsigned index stop at 0 instead of
            // wrapping round.
            if (c.finished[i - 1]) {
                series.finished(part(static_cast<std::int64_t>(i)));
            } else {
                // With two failures, part2 is reported first and part1 second, yet the expected
                // body lists part1 first.
                series.failed(part(static_cast<std::int64_t>(i)), "broke");
            }
        }
        EXPECT_TRUE(series.ended());
        EXPECT_EQ(series.content().title, c.title);
        EXPECT_EQ(series.content().body, c.body);
    }
}

TEST(NotificationSeries, DownloadsInSeveralFoldersAreCountedByFolder) {
    NotificationSeries series({1, 2});
    series.finished(part(1, "/home/ann/Music"));
    series.finished(part(2, "/home/ann/Videos"));
    // Music and Videos differ, so the body gives their number and names neither.
    EXPECT_EQ(series.content().body, "Downloaded to 2 folders.");
}

} // namespace
