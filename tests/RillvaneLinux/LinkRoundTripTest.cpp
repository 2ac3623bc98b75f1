/*
 * Parses the shared link cases, builds one download record from each link that parses, and checks
 * two round trips: through JSON in memory, and through a SQLite list on disk. A first store writes
 * all records in one save and is closed, then a second store on the same file loads them for
 * comparison by position.
 */
#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "System/Url.h"
#include "support/LinkCases.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace RillvaneLinux {
namespace {

using RillvaneCore::DownloadRecord;

// Every link the application takes, as the download's link, final link and referrer, comes back equal from the
// saved list: one odd link can never make the whole list unreadable at the next start.
TEST(LinkRoundTripTest, EveryAcceptedLinkComesBackEqualFromTheSavedList) {
    TestSupport::TempHome home;
    TestSupport::ManualMainQueue main;
    const System::Url folder = System::Url::file(home.root() / "Downloads", true);
    const System::Date added{std::chrono::milliseconds(1'766'112'884'000)};

    std::vector<DownloadRecord> records;
    std::int64_t id = 0;
    for (const auto& c : TestSupport::publicLinkCases()) {
        const auto link = System::Url::parse(c.input);
        // Cases the parser turns down are skipped, as they could not become a download.
        if (!link) {
            continue;
        }
        DownloadRecord record(++id, *link, folder, link, added);
        record.finalURL = link;
        const auto dates = System::Json::DateCoding::iso8601();
        EXPECT_EQ(DownloadRecord::fromJson(record.toJson(dates), dates), record) << c.input;
        records.push_back(std::move(record));
    }
    // Keeps the test from passing on few or no records if the parser starts refusing links.
    ASSERT_GT(records.size(), 150u);

    const auto file = System::Url::file(home.data() / "Rillvane" / "downloads.sqlite");
    {
        SQLiteDownloadList store(file, main);
        store.load();
        RillvaneEngine::ListChanges saved;
        for (const auto& record : records) {
            saved.written.push_back(std::make_shared<const DownloadRecord>(record));
        }
        store.save(std::move(saved), {}, nullptr);
        store.flush();
    }
    // A new store opens the file after the first is destroyed, so these records come from disk.
    const auto loaded = SQLiteDownloadList(file, main).load();
    ASSERT_EQ(loaded.size(), records.size());
    // Comparing by index also requires load to keep the order of the ids, which rise from 1.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(loaded[i], records[i]) << records[i].url.absoluteString();
    }
}

} // namespace
} // namespace RillvaneLinux
