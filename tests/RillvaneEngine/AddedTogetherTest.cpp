// Downloads added by one command are told to the notifier as one series, once, before any of them starts; a
// download added alone, and a batch that adds one, are no series.

#include "EngineFixture.h"

#include <vector>

namespace EngineTesting {
namespace {

class AddedTogether : public EngineTest {};

TEST_F(AddedTogether, OneBatchOfAddsIsOneSeriesToldBeforeAnyStarts) {
    startOffline({});
    std::vector<std::int64_t> ids;
    {
        DownloadManager::Batch batch(*manager);
        for (int n = 1; n <= 3; ++n) {
            ids.push_back(manager->add(link(n), folder, std::nullopt, std::nullopt, false).id());
        }
        EXPECT_TRUE(notifier->together.empty()) << "told once the batch ends";
    }
    ASSERT_EQ(notifier->together.size(), 1u);
    EXPECT_EQ(notifier->together.front(), ids);

    // Alone, or alone in a batch, a download is no series.
    manager->add(link(4), folder, std::nullopt, std::nullopt, false);
    {
        DownloadManager::Batch batch(*manager);
        manager->add(link(5), folder, std::nullopt, std::nullopt, false);
    }
    // A batch without adds tells nothing either, and the next series holds only its own.
    {
        DownloadManager::Batch batch(*manager);
        manager->pauseAll();
    }
    {
        DownloadManager::Batch batch(*manager);
        ids = {manager->add(link(6), folder, std::nullopt, std::nullopt, false).id(),
               manager->add(link(7), folder, std::nullopt, std::nullopt, false).id()};
    }
    ASSERT_EQ(notifier->together.size(), 2u);
    EXPECT_EQ(notifier->together.back(), ids);
    check();
}

} // namespace
} // namespace EngineTesting
