// The queue's lists on their own: every state written through it moves the download between the running, queued,
// name-holding and active lists, the name index follows every change of a record, and the slots are filled in queue
// order.

#include "RillvaneEngine/DownloadQueue.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneEngine::Download;
using RillvaneEngine::DownloadQueue;
using Wait = DownloadState::Wait;

std::set<std::int64_t> idsOf(const std::vector<Download*>& list) {
    std::set<std::int64_t> ids;
    for (const Download* download : list) {
        EXPECT_TRUE(ids.insert(download->id()).second) << "download " << download->id() << " is listed twice";
    }
    return ids;
}

std::vector<std::int64_t> orderOf(const std::vector<Download*>& list) {
    std::vector<std::int64_t> ids;
    for (const Download* download : list) {
        ids.push_back(download->id());
    }
    return ids;
}

class DownloadQueueTest : public testing::Test {
protected:
    Download& made(std::int64_t id, DownloadState state = DownloadState::queued()) {
        DownloadRecord record(id, *System::Url::parse("https://example.com/file" + std::to_string(id) + ".iso"),
                              System::Url::file("/tmp/downloads", true), std::nullopt,
                              System::Date(std::chrono::seconds(0)));
        record.state = std::move(state);
        downloads.push_back(std::make_unique<Download>(std::move(record)));
        return *downloads.back();
    }
    Download* find(std::int64_t id) {
        auto found = std::ranges::find_if(downloads, [id](const auto& download) { return download->id() == id; });
        return found == downloads.end() ? nullptr : found->get();
    }

    RillvaneEngine::ChangeJournal journal; // before the downloads, which leave it as they go
    DownloadQueue::DownloadList downloads;
    DownloadQueue queue{journal};
};

TEST_F(DownloadQueueTest, EveryStateWrittenMovesTheDownloadBetweenTheLists) {
    struct Case {
        DownloadState state;
        bool partial;
        bool running;
        bool queued;
        bool naming;
        bool isActive;
    };
    // As in the engine, the partial file changes only while the download is not done.
    const std::vector<Case> cases = {
        {DownloadState::queued(), false, false, true, true, false},
        {DownloadState::starting(), false, true, false, true, true},
        {DownloadState::downloading(), true, true, false, true, true},
        {DownloadState::waiting(Wait::retrying), true, false, false, true, true},
        {DownloadState::waiting(Wait::offline), true, false, false, true, false},
        {DownloadState::paused(), true, false, false, true, false},
        {DownloadState::verifying(), true, false, false, true, true},
        {DownloadState::failed("no"), true, false, false, true, false},
        {DownloadState::queued(), true, false, true, true, false},
        {DownloadState::finishing(), false, false, false, true, true},
        {DownloadState::failed("no"), false, false, false, false, false},
        {DownloadState::finished(), false, false, false, false, false},
    };
    Download& download = made(1, DownloadState::paused());
    made(2, DownloadState::downloading());
    queue.rebuild(downloads);
    ASSERT_EQ(idsOf(queue.running()), std::set<std::int64_t>{2});
    for (const Case& step : cases) {
        const std::string name =
            std::string(DownloadState::name(step.state.which())) + (step.partial ? " with a partial file" : "");
        auto& record = download.edit();
        if (step.partial) {
            record.partial = System::Url::file("/tmp/downloads/file1.iso.rillvane", false);
        } else {
            record.partial.reset();
        }
        queue.setState(download, step.state);
        EXPECT_EQ(download.record().state, step.state) << name;
        EXPECT_EQ(idsOf(queue.running()).contains(1), step.running) << name;
        EXPECT_EQ(idsOf(queue.queued()).contains(1), step.queued) << name;
        EXPECT_EQ(idsOf(queue.naming()).contains(1), step.naming) << name;
        EXPECT_EQ(queue.activeCount(), (step.isActive ? 1 : 0) + 1) << name;
        EXPECT_TRUE(idsOf(queue.running()).contains(2)) << name << ": the other download stays where it was";
    }
}

TEST_F(DownloadQueueTest, TheQueueOrderIsPrioritizedThenQueueKeyThenID) {
    made(5);
    made(3);
    made(4);
    downloads[2]->edit().queueOrder = -10; // moved to the head of the ordinary queue
    downloads[0]->edit().prioritized = true;
    made(1, DownloadState::paused());
    queue.rebuild(downloads);
    EXPECT_EQ(orderOf(queue.inOrder()), (std::vector<std::int64_t>{5, 4, 3}));
}

TEST_F(DownloadQueueTest, SlotsAreFilledInQueueOrderAndAPrioritizedDownloadTakesOneRegardless) {
    made(1, DownloadState::downloading());
    made(2);
    made(3);
    made(4);
    made(5);
    downloads[3]->edit().prioritized = true;
    queue.rebuild(downloads);
    std::vector<std::int64_t> begun;
    const auto begin = [&](Download& download) {
        begun.push_back(download.id());
        queue.setState(download, DownloadState::starting());
        // Beginning one may change another: the next one in line fails at once and is passed over.
        if (download.id() == 4) {
            queue.setState(*this->find(2), DownloadState::failed("gone"));
        }
    };
    // Two slots free of three: the prioritized download first, then the next one still queued.
    queue.fillSlots(3, begin);
    EXPECT_EQ(begun, (std::vector<std::int64_t>{4, 3}));
    EXPECT_EQ(idsOf(queue.running()), (std::set<std::int64_t>{1, 3, 4}));
    EXPECT_EQ(idsOf(queue.queued()), std::set<std::int64_t>{5});

    // No slot free: only a prioritized download begins.
    begun.clear();
    queue.fillSlots(3, begin);
    EXPECT_TRUE(begun.empty());
    queue.setPrioritized(*downloads[4], true);
    queue.fillSlots(3, begin);
    EXPECT_EQ(begun, std::vector<std::int64_t>{5});
}

TEST_F(DownloadQueueTest, TheNameIndexFollowsEveryChangeOfARecordAndEveryReshapeOfTheList) {
    const System::Url folder = System::Url::file("/tmp/downloads", true);
    const System::Url elsewhere = System::Url::file("/tmp/elsewhere", true);
    const System::Url partial = System::Url::file("/tmp/downloads/picked.iso.rillvane", false);
    Download& earlier = made(1);
    Download& asker = made(2);
    made(3, DownloadState::finished());
    queue.rebuild(downloads);
    RillvaneEngine::NameIndex& names = queue.names();
    const auto holds = [&](const Download& who, const System::Url& in, const std::string& name) {
        return names.holdsName(who, in, name);
    };

    // Not probed yet, the earlier download reserves what its link suggests, from the later one only.
    EXPECT_TRUE(holds(asker, folder, "file1.iso"));
    EXPECT_FALSE(holds(asker, elsewhere, "file1.iso"));
    EXPECT_FALSE(holds(earlier, folder, "file2.iso"));
    EXPECT_FALSE(holds(asker, folder, "file3.iso")) << "a finished download holds nothing";

    // Probed: the name it took, and then its partial file, from everyone but itself.
    earlier.edit().name = "picked.iso";
    EXPECT_FALSE(holds(asker, folder, "file1.iso"));
    EXPECT_TRUE(holds(asker, folder, "picked.iso"));
    EXPECT_FALSE(holds(earlier, folder, "picked.iso"));
    earlier.edit().partial = partial;
    EXPECT_TRUE(names.holdsPartial(asker, partial));
    EXPECT_FALSE(names.holdsPartial(earlier, partial));
    EXPECT_EQ(queue.faults(downloads), std::vector<std::string>{});

    // Failed, it gives up the name but keeps its partial file; moved to another folder, the name goes with it.
    queue.setState(earlier, DownloadState::failed("no"));
    EXPECT_FALSE(holds(asker, folder, "picked.iso"));
    EXPECT_TRUE(names.holdsPartial(asker, partial));
    queue.setState(earlier, DownloadState::queued());
    earlier.edit().folder = elsewhere;
    EXPECT_FALSE(holds(asker, folder, "picked.iso"));
    EXPECT_TRUE(holds(asker, elsewhere, "picked.iso"));
    EXPECT_EQ(queue.faults(downloads), std::vector<std::string>{});

    // Taken off the list, it holds nothing, and the index reads nothing of it once it is gone.
    earlier.edit().name = "again.iso"; // noted for the index, then gone before the index reads it
    std::erase_if(downloads, [](const auto& download) { return download->id() == 1; });
    queue.rebuild(downloads);
    EXPECT_FALSE(holds(asker, elsewhere, "again.iso"));
    EXPECT_FALSE(names.holdsPartial(asker, partial));
    EXPECT_EQ(queue.faults(downloads), std::vector<std::string>{});
}

} // namespace
