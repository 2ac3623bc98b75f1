// The change journal on its own: each reader reads the downloads changed since its own last read, each once, a
// download that goes is read by no one, and what it keeps stays the size of what some reader has not read yet.

#include "RillvaneEngine/ChangeJournal.h"

#include "RillvaneEngine/Download.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneEngine::ChangeJournal;
using RillvaneEngine::Download;

class ChangeJournalTest : public testing::Test {
protected:
    ChangeJournalTest() {
        for (std::int64_t id = 1; id <= 4; ++id) {
            downloads.push_back(std::make_unique<Download>(DownloadRecord(
                id, *System::Url::parse("https://example.com/file" + std::to_string(id) + ".iso"),
                System::Url::file("/tmp/downloads", true), std::nullopt, System::Date(std::chrono::seconds(0)))));
            journal.attach(*downloads.back());
        }
    }

    // Opening the record is what notes it.
    void change(std::int64_t id) { find(id).edit(); }
    Download& find(std::int64_t id) {
        return **std::ranges::find_if(downloads, [id](const auto& download) { return download->id() == id; });
    }
    // What the reader reads now, as ids in the order read; the journal's checks hold before and after.
    std::vector<std::int64_t> read(ChangeJournal::Reader reader) {
        EXPECT_EQ(journal.faults(downloads), std::vector<std::string>{});
        std::vector<std::int64_t> ids;
        for (const Download* download : journal.read(reader)) {
            ids.push_back(download->id());
        }
        EXPECT_EQ(journal.faults(downloads), std::vector<std::string>{});
        return ids;
    }

    ChangeJournal journal; // before the downloads, which leave it as they go
    std::vector<std::unique_ptr<Download>> downloads;
};

using Ids = std::vector<std::int64_t>;

TEST_F(ChangeJournalTest, EachReaderReadsWhatChangedSinceItsOwnLastReadEachOnce) {
    const ChangeJournal::Reader saver = journal.join();
    const ChangeJournal::Reader names = journal.join();
    const ChangeJournal::Reader notices = journal.join();
    change(1);
    change(2);
    change(1);
    EXPECT_EQ(journal.kept(), 2U) << "noted once while no reader has read it";
    EXPECT_EQ(read(names), (Ids{1, 2}));
    EXPECT_EQ(read(names), Ids{}) << "nothing changed since";

    // Changed again after one reader read it: that reader reads it again, the others still once.
    change(1);
    change(3);
    EXPECT_EQ(read(names), (Ids{1, 3}));
    EXPECT_EQ(read(saver), (Ids{2, 1, 3})) << "in the order last noted";
    change(2);
    EXPECT_EQ(read(notices), (Ids{1, 3, 2}));
    EXPECT_EQ(read(saver), Ids{2});
    EXPECT_EQ(read(names), Ids{2});
    EXPECT_EQ(journal.kept(), 0U) << "what every reader read is dropped";

    // A skip reads nothing and passes everything noted so far.
    change(4);
    journal.skip(saver);
    EXPECT_EQ(read(saver), Ids{});
    EXPECT_EQ(read(names), Ids{4});
    // A reader joining later reads only what changes from then on.
    const ChangeJournal::Reader late = journal.join();
    EXPECT_EQ(read(late), Ids{});
    change(3);
    EXPECT_EQ(read(late), Ids{3});
    EXPECT_EQ(read(notices), (Ids{4, 3}));
}

TEST_F(ChangeJournalTest, ADownloadThatGoesIsReadByNoOne) {
    const ChangeJournal::Reader first = journal.join();
    const ChangeJournal::Reader second = journal.join();
    change(1);
    change(2);
    change(3);
    EXPECT_EQ(read(first), (Ids{1, 2, 3}));
    change(2); // noted again for the first, still unread by the second
    // Gone while noted for both, and while noted for one.
    std::erase_if(downloads, [](const auto& download) { return download->id() == 1 || download->id() == 2; });
    EXPECT_EQ(read(first), Ids{});
    EXPECT_EQ(read(second), Ids{3});

    // Taken in by another journal, it leaves this one and notes its changes there alone.
    ChangeJournal other;
    const ChangeJournal::Reader elsewhere = other.join();
    change(4);
    other.attach(find(4));
    change(4);
    EXPECT_TRUE(journal.read(first).empty());
    EXPECT_TRUE(journal.read(second).empty());
    EXPECT_EQ(other.read(elsewhere).size(), 1U);
    EXPECT_EQ(journal.faults(downloads),
              std::vector<std::string>{"download 4 does not note its changes on the change journal"});
    journal.attach(find(4)); // back before `other` goes
    EXPECT_EQ(journal.faults(downloads), std::vector<std::string>{});
}

// A reader that reads often, beside one that has not read for long, neither reads more than what changed since
// its own last read nor lets the journal grow with the changes: it keeps about what the slowest reader has not read.
TEST_F(ChangeJournalTest, AReaderFarBehindCostsTheOthersNothing) {
    const ChangeJournal::Reader often = journal.join();
    const ChangeJournal::Reader seldom = journal.join();
    for (int turn = 0; turn < 10'000; ++turn) {
        change(1 + turn % 2);
        ASSERT_EQ(journal.read(often).size(), 1U);
        ASSERT_LE(journal.kept(), 200U);
    }
    EXPECT_EQ(journal.faults(downloads), std::vector<std::string>{});
    EXPECT_EQ(read(seldom), (Ids{1, 2}));
    EXPECT_EQ(journal.kept(), 0U);
}

} // namespace
