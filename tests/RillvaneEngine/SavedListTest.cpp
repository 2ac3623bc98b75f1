// The list a save hands the store: copies share blocks, and a change to one list never shows in another.

#include "RillvaneEngine/SavedList.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using RillvaneEngine::SavedList;
using RillvaneEngine::SavedRecord;

// Ids run upward from firstID, so made(3, 1000) gives 1000, 1001 and 1002. Every call allocates
// new objects, so two calls with the same arguments give records that are equal but not the same.
std::vector<SavedRecord> made(std::size_t count, std::int64_t firstID = 1) {
    std::vector<SavedRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        RillvaneCore::DownloadRecord record(
            firstID + static_cast<std::int64_t>(i), System::Url::parse("http://127.0.0.1/f").value(),
            System::Url::parse("file:///tmp/").value(), std::nullopt, System::Date(std::chrono::seconds(0)));
        records.push_back(std::make_shared<const RillvaneCore::DownloadRecord>(std::move(record)));
    }
    return records;
}

// Reads the list by iterating and holds that against toVector() and size(), so each comparison
// made through this helper also checks that the three agree.
std::vector<SavedRecord> asVector(const SavedList& list) {
    std::vector<SavedRecord> records;
    for (const SavedRecord& record : list.records()) {
        records.push_back(record);
    }
    EXPECT_EQ(records, list.toVector());
    EXPECT_EQ(records.size(), list.size());
    return records;
}

// Each change is made to one of two lists that share every block; the other must keep what it held.
TEST(SavedList, AChangeToOneOfTwoCopiesLeavesTheOtherAsItWas) {
    // Two full blocks and ten records more, so the indexes blockSize - 1 and blockSize fall on
    // either side of a block boundary and count - 1 lies in the last, shorter stretch.
    const std::size_t count = 2 * SavedList::blockSize + 10;
    const auto extra = made(3, 1000);
    struct Case {
        std::string name;
        // Makes the same change to the list and to a plain vector, which then serves as the
        // expected content. An assignment passed as an argument yields the element just assigned,
        // so both sides get the same record.
        std::function<void(SavedList&, std::vector<SavedRecord>&)> change;
    };
    const std::vector<Case> cases = {
        {"the first set", [&](SavedList& l, std::vector<SavedRecord>& v) { l.set(0, v[0] = extra[0]); }},
        {"the last of a block set",
         [&](SavedList& l, std::vector<SavedRecord>& v) {
             l.set(SavedList::blockSize - 1, v[SavedList::blockSize - 1] = extra[0]);
         }},
        {"the first of a block set",
         [&](SavedList& l, std::vector<SavedRecord>& v) {
             l.set(SavedList::blockSize, v[SavedList::blockSize] = extra[1]);
         }},
        {"the last set", [&](SavedList& l, std::vector<SavedRecord>& v) { l.set(count - 1, v[count - 1] = extra[2]); }},
        {"added at the end",
         [&](SavedList& l, std::vector<SavedRecord>& v) {
             for (const auto& record : extra) {
                 l.push_back(record);
                 v.push_back(record);
             }
         }},
        {"cleared", [&](SavedList& l, std::vector<SavedRecord>& v) { l.clear(), v.clear(); }},
    };
    for (const auto& c : cases) {
        // Both directions matter: writing to the original must not reach the copy, nor the other
        // way round.
        for (const bool changeTheCopy : {false, true}) {
            SCOPED_TRACE(c.name + (changeTheCopy ? " in the copy" : " in the original"));
            const std::vector<SavedRecord> records = made(count);
            SavedList original(records);
            // Copied before any change, so the two lists start out sharing their blocks.
            SavedList copy = original;
            std::vector<SavedRecord> changed = records;
            c.change(changeTheCopy ? copy : original, changed);
            EXPECT_EQ(asVector(changeTheCopy ? original : copy), records);
            EXPECT_EQ(asVector(changeTheCopy ? copy : original), changed);
            // Once the other is gone, changes go on in place and still read back.
            (changeTheCopy ? original : copy) = SavedList();
            SavedList& kept = changeTheCopy ? copy : original;
            // The cleared case leaves nothing to set: size() - 1 would wrap around and back()
            // needs an element.
            if (!kept.empty()) {
                kept.set(kept.size() - 1, changed.back() = extra[0]);
            }
            EXPECT_EQ(asVector(kept), changed);
        }
    }
}

TEST(SavedList, TheSamePrefixCountsRecordsThatAreTheSameObjects) {
    const std::size_t count = 2 * SavedList::blockSize + 5;
    const auto records = made(count);
    const SavedList list(records);
    const auto other = made(1, 500).front();
    // The first record, the two beside a block boundary and the last one: the places where a
    // comparison that goes block by block could miscount.
    for (const std::size_t at : {std::size_t{0}, SavedList::blockSize - 1, SavedList::blockSize, count - 1}) {
        // Copies the pointers, not the records, so the entries other than the one at this index
        // remain the same objects.
        auto last = records;
        last[at] = other;
        EXPECT_EQ(list.samePrefix(last, std::identity{}), at) << "differing at " << at;
        // The contents match but the address is new, and the count must still stop here: identity
        // decides, not equality.
        last[at] = std::make_shared<const RillvaneCore::DownloadRecord>(*records[at]); // equal, not the same
        EXPECT_EQ(list.samePrefix(last, std::identity{}), at) << "an equal copy at " << at;
    }
    EXPECT_EQ(list.samePrefix(records, std::identity{}), count);
    // The count ends with the shorter side. Taking 70 records needs count to be at least that,
    // which holds for a blockSize of 33 or more.
    EXPECT_EQ(list.samePrefix(std::vector<SavedRecord>(records.begin(), records.begin() + 70), std::identity{}), 70u);
    auto longer = records;
    longer.push_back(other);
    EXPECT_EQ(list.samePrefix(longer, std::identity{}), count);
    // Wraps a record to show that samePrefix can reach it through a projection, here a pointer to
    // member, without the caller first gathering the records into a vector.
    struct Entry {
        SavedRecord record;
    };
    std::vector<Entry> entries;
    for (const auto& record : records) {
        entries.push_back({record});
    }
    EXPECT_EQ(list.samePrefix(entries, &Entry::record), count);
}

// Covers both move construction and move assignment. The source must end up empty, not merely
// valid, and must remain usable.
TEST(SavedList, AListMovedFromIsEmpty) {
    SavedList list(made(70));
    SavedList taken = std::move(list);
    EXPECT_EQ(taken.size(), 70u);
    EXPECT_TRUE(list.empty()); // NOLINT(bugprone-use-after-move): what a move leaves is the point
    // A count left over from the 70 moved records would show here as a size other than 1.
    list.push_back(made(1).front());
    EXPECT_EQ(list.size(), 1u);
    SavedList assigned;
    assigned = std::move(taken);
    EXPECT_TRUE(taken.empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned.size(), 70u);
}

} // namespace
