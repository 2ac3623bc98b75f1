// The list saver on its own: one save a turn, only the changed downloads looked at and handed, the open and closed
// files synced before the list that counts their bytes, and whenSaved work run only once its changes reached the store.

#include "RillvaneEngine/ListSaver.h"

#include "support/Engine/ManualScheduler.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneEngine::Download;
using RillvaneEngine::ListChanges;
using RillvaneEngine::ListSaver;
using RillvaneEngine::PieceFile;
using Wait = DownloadState::Wait;

// Keeps the changes of each save as they came, records by pointer, and the files it was asked to sync.
class KeepingStore final : public RillvaneEngine::DownloadStore {
public:
    // Nothing is loaded, as the fixture builds its downloads itself.
    std::vector<RillvaneEngine::SavedRecord> loadShared() override { return {}; }
    // Both lists grow by one entry a save, so saves[n] and synced[n] belong to the same save. An
    // empty set of changes is kept as well, which lets a test count the saves that changed
    // nothing.
    void save(ListChanges changes, std::vector<std::shared_ptr<PieceFile>> syncing,
              std::shared_ptr<RillvaneEngine::ListDurability>) override {
        saves.push_back(std::move(changes));
        synced.push_back(std::move(syncing));
    }
    void flush() override {}
    // Runs the work at once, since save above has nothing left to wait for. A delay seen in a test
    // therefore comes from the saver and not from the store.
    void whenSaved(std::function<void()> done) override { done(); }

    std::vector<ListChanges> saves;
    std::vector<std::vector<std::shared_ptr<PieceFile>>> synced;
};

// A file whose writes and syncs do nothing. Only its closes are counted, because the files to sync
// are seen in the list the saver hands to the store.
class CountingFile final : public PieceFile {
public:
    void write(std::span<const std::byte>, std::int64_t) override {}
    void sync() override {}
    void close() override { ++closes; }
    const System::Url& url() const override { return url_; }
    bool startedEmpty() const override { return true; }

    int closes = 0;

private:
    System::Url url_ = System::Url::file("/tmp/downloads/file.iso.rillvane", false);
};

class ListSaverTest : public testing::Test {
protected:
    // Makes three queued downloads with ids 1 to 3 at positions 0 to 2, so edit(1) opens the
    // record of id 2.
    ListSaverTest() {
        for (std::int64_t id = 1; id <= 3; ++id) {
            downloads.push_back(std::make_unique<Download>(DownloadRecord(
                id, *System::Url::parse("https://example.com/file" + std::to_string(id) + ".iso"),
                System::Url::file("/tmp/downloads", true), std::nullopt, System::Date(std::chrono::seconds(0)))));
        }
        // The members are built before this body runs, so the saver was made over an empty list.
        // This makes it take in the three downloads added since.
        saver.reshape();
    }

    // Opens the record for change, which is an edit to the saver's eyes even when the caller
    // assigns nothing to it.
    DownloadRecord& edit(std::size_t position) { return downloads[position]->edit(); }

    RillvaneEngine::ChangeJournal journal; // before the downloads, which leave it as they go
    ListSaver::DownloadList downloads;
    std::shared_ptr<KeepingStore> store = std::make_shared<KeepingStore>();
    std::shared_ptr<TestSupport::ManualScheduler> scheduler = std::make_shared<TestSupport::ManualScheduler>();
    // Stands last because it is built from the four members above. Members are destroyed in the
    // reverse order, so the saver goes before what it refers to.
    ListSaver saver{downloads, journal, store, scheduler};
};

TEST_F(ListSaverTest, TheSavesAskedForInOneTurnMakeOneAtItsEnd) {
    saver.saveSoon();
    saver.saveSoon();
    EXPECT_EQ(scheduler->pendingCount(), 1U) << "one save at the end of the turn";
    EXPECT_TRUE(store->saves.empty());
    scheduler->runPending();
    ASSERT_EQ(store->saves.size(), 1U);
    EXPECT_EQ(scheduler->pendingCount(), 0U);
    // No download has been saved yet, so the first save hands all three.
    EXPECT_EQ(store->saves[0].written.size(), 3U);
}

TEST_F(ListSaverTest, WorkAskedForWhileASaveIsDueRunsOnlyAfterThatSave) {
    std::vector<std::string> order;
    saver.saveSoon();
    // The text is made when the work runs, not when it is asked for. Work run at once would report
    // 0 saves, so the 1 shows that the save came first.
    saver.whenSaved([&] { order.push_back("done with " + std::to_string(store->saves.size()) + " saves"); });
    EXPECT_TRUE(order.empty());
    scheduler->runPending();
    EXPECT_EQ(order, std::vector<std::string>{"done with 1 saves"});
    // With no save due, the store is asked at once.
    saver.whenSaved([&] { order.push_back("at once"); });
    EXPECT_EQ(order.back(), "at once");
}

TEST_F(ListSaverTest, ASaveHandsOnlyTheChangedRecords) {
    saver.saveNow();
    // Copied, because the next save adds to the store's vector, which may move its elements and
    // leave a reference hanging.
    const ListChanges first = store->saves[0];
    ASSERT_EQ(first.written.size(), 3U);
    EXPECT_TRUE(first.removed.empty());
    // The order is optional, and the first save leaves it out.
    EXPECT_FALSE(first.order);
    edit(1).state = DownloadState::paused();
    edit(2).state = DownloadState::waiting(Wait::limitedNetwork);
    saver.saveNow();
    ASSERT_EQ(store->saves.size(), 2U);
    const ListChanges second = store->saves[1];
    // Neither the untouched download nor the one held only for this network, which the list still has queued (as
    // it was), while the download in memory waits.
    ASSERT_EQ(second.written.size(), 1U);
    EXPECT_EQ(second.written[0]->id, 2);
    EXPECT_EQ(second.written[0]->state, DownloadState::paused());
    // The record handed by the first save still says queued although the download has been edited
    // since, so the edit worked on a record of its own and not on the one shared with the store.
    EXPECT_EQ(first.written[2]->state, DownloadState::queued());
    EXPECT_EQ(downloads[2]->record().state, DownloadState::waiting(Wait::limitedNetwork));
    // Paused while held: the list learns that.
    edit(2).state = DownloadState::paused();
    saver.saveNow();
    ASSERT_EQ(store->saves[2].written.size(), 1U);
    // Id 2 is not handed again, as the second save already had it paused.
    EXPECT_EQ(store->saves[2].written[0]->id, 3);
    // A record opened for change but left equal is not handed at all.
    edit(0);
    saver.saveNow();
    // The save reaches the store even with nothing in it, which is why there is a fourth entry to
    // look at.
    EXPECT_TRUE(store->saves[3].empty());
}

TEST_F(ListSaverTest, DownloadsAddedSinceTheLastSaveComeLast) {
    saver.saveNow();
    downloads.push_back(std::make_unique<Download>(DownloadRecord(
        4, *System::Url::parse("https://example.com/file4.iso"), System::Url::file("/tmp/downloads", true),
        std::nullopt, System::Date(std::chrono::seconds(0)))));
    // One download added at the end is told to the saver by its position, here 3, with no reshape
    // of the whole list. The three before it were saved and are unchanged, so the save hands id 4
    // alone.
    saver.place(*downloads.back(), downloads.size() - 1);
    saver.saveNow();
    ASSERT_EQ(store->saves.back().written.size(), 1U);
    EXPECT_EQ(store->saves.back().written[0]->id, 4);
}

// A removal hands the ids that went, and an order only when the records kept are no longer in theirs.
TEST_F(ListSaverTest, ARemovalHandsTheIdsThatWentAndAnOrderOnlyWhenItChanged) {
    saver.saveNow();
    // Takes out id 2 and shifts id 3 from position 2 to 1. The saver learns of the new positions
    // through reshape before it saves.
    downloads.erase(downloads.begin() + 1);
    saver.reshape();
    saver.saveNow();
    // A reference will do here, as it is not read again after the next save, which may move the
    // vector's elements.
    const ListChanges& removal = store->saves.back();
    EXPECT_EQ(removal.removed, std::vector<std::int64_t>{2});
    EXPECT_TRUE(removal.written.empty()) << "the downloads kept are unchanged";
    EXPECT_FALSE(removal.order) << "the downloads kept are in their order";

    std::swap(downloads[0], downloads[1]);
    saver.reshape();
    saver.saveNow();
    const ListChanges& moved = store->saves.back();
    EXPECT_TRUE(moved.removed.empty());
    ASSERT_TRUE(moved.order);
    // An order names the ids of the whole list as it now stands, not just those that moved.
    EXPECT_EQ(*moved.order, (std::vector<std::int64_t>{3, 1}));
}

TEST(ListChangesTest, ALaterSaveFoldsIntoAnEarlierOneAsOneSaveMakingBoth) {
    const auto record = [](std::int64_t id, DownloadState state) {
        DownloadRecord made(id, *System::Url::parse("https://example.com/" + std::to_string(id)),
                            System::Url::file("/tmp/downloads", true), std::nullopt,
                            System::Date(std::chrono::seconds(0)));
        made.state = std::move(state);
        return std::make_shared<const DownloadRecord>(std::move(made));
    };
    ListChanges earlier;
    earlier.written = {record(1, DownloadState::queued()), record(2, DownloadState::queued())};
    // Id 7 goes in the earlier save and is written in the later one, while id 2 is written in the
    // earlier and goes in the later, so both ways of undoing are tried.
    earlier.removed = {7};
    ListChanges later;
    later.written = {record(3, DownloadState::queued()), record(1, DownloadState::paused()),
                     record(7, DownloadState::queued())};
    later.removed = {2};
    // Id 1 is replaced where it stands, id 2 drops out of the written records, and 3 and 7 are
    // added behind in the later save's order, which gives 1, 3, 7. Id 7 leaves the removed ids and
    // 2 joins them: it has to stay there, as the store may hold it from a save before both.
    earlier.merge(later);
    ASSERT_EQ(earlier.written.size(), 3U);
    EXPECT_EQ(earlier.written[0]->id, 1);
    EXPECT_EQ(earlier.written[0]->state, DownloadState::paused()) << "the later record wins, in the earlier's place";
    EXPECT_EQ(earlier.written[1]->id, 3);
    EXPECT_EQ(earlier.written[2]->id, 7);
    EXPECT_EQ(earlier.removed, std::vector<std::int64_t>{2}) << "7 was written again after it went";
    EXPECT_FALSE(earlier.order);
    later = {};
    // This later save has an order and nothing else, so the merge takes the order over and leaves
    // the rest.
    later.order = std::vector<std::int64_t>{3, 1, 7};
    earlier.merge(later);
    EXPECT_EQ(earlier.order, (std::vector<std::int64_t>{3, 1, 7}));
}

TEST_F(ListSaverTest, AnOpenFileIsSyncedByEverySaveAndAClosedOneByTheNextOnly) {
    auto file = std::make_shared<CountingFile>();
    saver.holdFile(*downloads[1], file);
    saver.saveNow();
    saver.saveNow();
    // The bytes written between the second save and the close are not yet covered by a sync, so
    // the closed file goes along with one more save. Saves 1 to 3 hand the file and save 4 hands
    // none.
    saver.closeFile(*downloads[1]);
    // The file is closed within closeFile, before the save that hands it over for its last sync.
    EXPECT_EQ(file->closes, 1);
    saver.saveNow();
    saver.saveNow();
    ASSERT_EQ(store->synced.size(), 4U);
    for (std::size_t save = 0; save < 3; ++save) {
        ASSERT_EQ(store->synced[save].size(), 1U) << "save " << save + 1;
        EXPECT_EQ(store->synced[save][0], file) << "save " << save + 1;
    }
    EXPECT_TRUE(store->synced[3].empty());
    // The download lets go of the file at the close, while the store's lists still share it.
    EXPECT_EQ(downloads[1]->openFile(), nullptr);
}

} // namespace
