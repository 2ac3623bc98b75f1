/*
 * Checks which partial file a download record may claim as its own, how a list of records is
 * admitted, and how many pieces a record may carry. Each test starts from one plain record,
 * changes only the fields its case is about, and asks RecordCheck for a verdict. Judging looks at
 * a single record, while admitting works on the whole list in place, dropping records and
 * renumbering a repeated id.
 */
#include "RillvaneEngine/RecordCheck.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneEngine::RecordCheck;

// Passes as it stands, with no partial file set, so a refusal in a test comes from what that test
// changed.
DownloadRecord record(std::int64_t id) {
    DownloadRecord made(id, *System::Url::parse("https://example.com/a.iso"), System::Url::file("/tmp/downloads", true),
                        std::nullopt, System::Date(std::chrono::seconds(1700000000)));
    made.name = "a.iso";
    return made;
}

TEST(RecordCheckTest, OnlyAPartialFileNamedAsThisProgramNamesThemIsOwned) {
    struct Case {
        const char* what;
        std::optional<std::string> name;
        std::string partial; // under /tmp
        bool owned;
    };
    const std::vector<Case> cases = {
        {"the name with the extension", "a.iso", "downloads/a.iso.rillvane", true},
        {"a numbered copy of the name", "a.iso", "downloads/a (1).iso.rillvane", true},
        {"no name: the form alone", std::nullopt, "downloads/anything.rillvane", true},
        {"another name", "a.iso", "downloads/b.iso.rillvane", false},
        {"without the extension", "a.iso", "downloads/a.iso", false},
        {"the extension alone", "a.iso", "downloads/.rillvane", false},
        {"in a folder inside", "a.iso", "downloads/sub/a.iso.rillvane", false},
        {"in another folder", "a.iso", "elsewhere/a.iso.rillvane", false},
    };
    for (const Case& c : cases) {
        DownloadRecord r = record(1);
        // With no name there is only the folder and the extension to go by, so anything.rillvane
        // is accepted, while b.iso.rillvane is refused for a record named a.iso.
        r.name = c.name;
        r.partial = System::Url::file("/tmp/" + c.partial);
        EXPECT_EQ(RecordCheck::ownsPartial(r), c.owned) << c.what;
    }
    EXPECT_FALSE(RecordCheck::ownsPartial(record(1))) << "no partial file";
}

TEST(RecordCheckTest, AdmittingGivesEachRecordAnIdAndLeavesOutTheUnsound) {
    std::vector<std::shared_ptr<DownloadRecord>> records;
    // The highest id, 7, belongs to a record that gets dropped, yet it still counts: the second 3
    // becomes 8, not 4 or 6.
    for (const std::int64_t id : {3, 3, 5, 7}) {
        records.push_back(std::make_shared<DownloadRecord>(record(id)));
    }
    records[2]->name = "../a.iso";
    records[3]->partial = System::Url::file("/tmp/elsewhere/a.iso.rillvane");
    EXPECT_TRUE(RecordCheck().unsound(*records[2]).has_value());

    EXPECT_TRUE(RecordCheck::admit(records));

    // Asserted rather than expected, because the reads below would run past a shorter list.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->id, 3);
    EXPECT_EQ(records[1]->id, 8); // the first id past every id the list held
}

// Each piece holds a byte of the file at least: a record with more pieces than its size allows is set aside, one
// with as many or fewer, or of no known size, is sound.
TEST(RecordCheckTest, MorePiecesThanTheSizeCanHoldIsUnsound) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> size;
        std::int64_t pieces;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"one piece a byte", 4, 4, true},          {"one more than bytes", 4, 5, false},
        {"an empty file's one piece", 0, 1, true}, {"two pieces of an empty file", 0, 2, false},
        {"no size known", std::nullopt, 3, true},
    };
    for (const Case& c : cases) {
        DownloadRecord r = record(1);
        r.size = c.size;
        // Pieces lie end to end, one byte each: four of them fill a size of 4, and a fifth would
        // begin at its end. A size of 0 still admits one piece.
        for (std::int64_t i = 0; i < c.pieces; ++i) {
            r.pieces.push_back({.start = i, .end = i + 1, .done = 0});
        }
        // An empty result means sound; otherwise it carries the reason, printed if the verdict is
        // not the expected one.
        const auto why = RecordCheck().unsound(r);
        EXPECT_EQ(!why.has_value(), c.sound) << c.what << ": " << why.value_or("");
    }
}

} // namespace
