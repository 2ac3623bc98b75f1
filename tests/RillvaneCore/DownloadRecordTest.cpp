/*
 * Checks the record kept for one download: its defaults, its JSON form and the values worked out
 * from it, such as progress, queue position and display name. Most tests start from one of two
 * builders, a fresh record with little more than the required fields, or a full one with the
 * optional fields set too. The JSON tests take the full record's JSON, drop or replace one key at
 * a time and decode it again, so a failure can be traced to that key. The same date coding must be
 * used for writing and reading, which is why it is passed along everywhere.
 */
#include "RillvaneCore/DownloadRecord.h"

#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace RillvaneCore {
namespace {

using namespace std::chrono_literals;
using System::Json::parse;
using System::Json::Value;

// Dereferences the parse result without a check, so pass only text that is a valid link.
System::Url url(const char* text) {
    return *System::Url::parse(text);
}

// The 123 milliseconds matter: they show whether a date coding keeps fractions of a second or
// drops them.
const System::Date added = System::Date(1'766'112'884'123ms); // 2025-12-19T02:54:44.123Z

// The id 7 is relied on below, where it serves as the queue key of a record without an order of
// its own.
DownloadRecord fresh(std::optional<System::Url> referrer = std::nullopt) {
    return DownloadRecord(7, url("https://example.com/files/app.dmg"), url("file:///home/u/Downloads/"),
                          std::move(referrer), added);
}

// Every optional field has to be set here. The tests that erase or null a key, and those that
// reset a field and expect a difference, prove nothing about a field that was absent from the
// start, so a new field belongs here too.
DownloadRecord full() {
    DownloadRecord record = fresh(url("https://example.com/page.html"));
    record.finalURL = url("https://cdn.example.com/app-1.2.dmg?token=a%20b");
    record.name = "app \"1.2\".dmg";
    record.partial = url("file:///home/u/Downloads/app%20%221.2%22.dmg.rillvane");
    // The numbers would be damaged by a detour through double: the inode is the lowest 64-bit
    // value, and the birth time lies far above 2^53, beyond which a double can't hold every
    // integer.
    record.partialIdentity = RillvaneCore::FileIdentity{.device = 2049,
                                                        .inode = std::numeric_limits<std::int64_t>::min(),
                                                        .born = 1'766'112'884'123'456'789,
                                                        .mark = "0f3a9c1d5e7b2468ace013579bdf8642"};
    record.file = url("file:///home/u/Downloads/app%20%221.2%22.dmg");
    record.size = 3'000'000;
    record.validators = Validators{.etag = "\"abc\"", .lastModified = "Wed, 21 Oct 2015 07:28:00 GMT"};
    record.resumable = true;
    // The end of a piece is exclusive, so the second starts at 1,000,000 where the first ends.
    // Together they cover the size of 3,000,000, with 1,000,017 bytes done.
    record.pieces = PieceList{{.start = 0, .end = 1'000'000, .done = 1'000'000},
                              {.start = 1'000'000, .end = 3'000'000, .done = 17}};
    // The quotes and the line break have to be escaped in JSON and come back unchanged.
    record.state = DownloadState::failed("The file \"app.dmg\" is damaged.\nDon't open it.");
    record.completed = added + 90'000ms;
    // Set to false rather than left out, because false and absent are stored and compared as
    // different values.
    record.opensWebPage = false;
    record.checksum = Checksum(Checksum::Algorithm::sha256, std::string(64, 'a'));
    record.checksumResult = ChecksumResult::differs(std::string(64, 'b'));
    record.autoFolder = true;
    record.rule = "6F1C3D2A-0000-4000-8000-000000000000";
    record.prioritized = true;
    record.queueOrder = -2;
    return record;
}

const System::Json::DateCoding exact = System::Json::DateCoding::iso8601Milliseconds();

// Writes the record to text and parses that text again, so escaping and number precision are
// tested along with the field mapping. Both directions use the same date coding.
DownloadRecord roundTrip(const DownloadRecord& record, const System::Json::DateCoding& dates = exact) {
    return DownloadRecord::fromJson(parse(System::Json::dump(record.toJson(dates))), dates);
}

// A new download is queued, holds no pieces and isn't taken to be resumable; what isn't known yet
// is absent rather than zero or empty.
TEST(DownloadRecordTest, NewRecord) {
    const DownloadRecord record = fresh();
    EXPECT_EQ(record.id, 7);
    EXPECT_EQ(record.state, DownloadState::queued());
    EXPECT_FALSE(record.resumable);
    EXPECT_TRUE(record.pieces.empty());
    EXPECT_EQ(record.referrer, std::nullopt);
    EXPECT_EQ(record.name, std::nullopt);
    EXPECT_EQ(record.size, std::nullopt);
    EXPECT_EQ(record.queueOrder, std::nullopt);
    EXPECT_EQ(record.added, added);
}

TEST(DownloadRecordJsonTest, NewRecordIsWrittenWithTheRequiredKeysOnly) {
    // Absent optional fields are left out altogether, not written as null. Seven keys remain.
    EXPECT_EQ(fresh().toJson(exact), parse(R"({"id":7,"url":"https://example.com/files/app.dmg",
        "folder":"file:///home/u/Downloads/","resumable":false,"pieces":[],"state":{"queued":{}},
        "added":"2025-12-19T02:54:44.123Z"})"));
    const Value withReferrer = fresh(url("https://example.com/")).toJson(System::Json::DateCoding::iso8601());
    EXPECT_EQ(withReferrer.at("referrer"), "https://example.com/");
    // The whole-second coding cuts off the .123.
    EXPECT_EQ(withReferrer.at("added"), "2025-12-19T02:54:44Z");
    // The seven required keys plus the referrer.
    EXPECT_EQ(withReferrer.size(), 8u);
}

TEST(DownloadRecordJsonTest, EveryFieldIsWrittenUnderItsName) {
    const Value json = full().toJson(exact);
    const std::vector<std::string> keys{"id",         "url",          "finalURL",        "referrer",       "folder",
                                        "name",       "partial",      "partialIdentity", "file",           "size",
                                        "validators", "resumable",    "pieces",          "state",          "added",
                                        "completed",  "opensWebPage", "checksum",        "checksumResult", "autoFolder",
                                        "rule",       "prioritized",  "queueOrder"};
    // An equal count together with the loop below rules out both a missing key and an extra one.
    EXPECT_EQ(json.size(), keys.size());
    for (const std::string& key : keys) {
        EXPECT_TRUE(json.contains(key)) << key;
    }
    // 90,000 ms after the added date: 02:54:44.123 becomes 02:56:14.123.
    EXPECT_EQ(json.at("completed"), "2025-12-19T02:56:14.123Z");
    EXPECT_EQ(json.at("opensWebPage"), false);
    EXPECT_EQ(json.at("queueOrder"), -2);
    // Percent escapes are written as they came; decoding %20 here would change the link.
    EXPECT_EQ(json.at("finalURL"), "https://cdn.example.com/app-1.2.dmg?token=a%20b");
}

TEST(DownloadRecordJsonTest, RoundTrips) {
    EXPECT_EQ(roundTrip(fresh()), fresh());
    EXPECT_EQ(roundTrip(fresh(url("https://example.com/"))), fresh(url("https://example.com/")));
    EXPECT_EQ(roundTrip(full()), full());

    // Covers what the full record doesn't: a state with a wait reason, a result without a digest
    // and the outer limits of 64-bit integers.
    DownloadRecord record = full();
    record.state = DownloadState::waiting(DownloadState::Wait::linkExpired);
    record.checksumResult = ChecksumResult::matches();
    record.size = std::numeric_limits<std::int64_t>::max();
    record.id = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(roundTrip(record), record);

    // Whole-second dates survive the whole-second coding.
    DownloadRecord seconds = fresh();
    // The usual added date would come back without its 123 milliseconds and compare unequal, so
    // this one has none.
    seconds.added = System::Date(1'766'112'884'000ms);
    EXPECT_EQ(roundTrip(seconds, System::Json::DateCoding::iso8601()), seconds);
}

// A record of the folder already read takes that very link; one of another folder, or with no folder text, reads its
// own and fails as it would.
TEST(DownloadRecordJsonTest, AFolderAlreadyReadIsSharedNotReadAgain) {
    const System::Url shared = url("file:///home/u/Downloads/");
    const DownloadRecord same = DownloadRecord::fromJson(full().toJson(exact), exact, &shared);
    EXPECT_EQ(same, full());
    // Compares the addresses of the texts, not their contents: a folder parsed afresh would have
    // equal text and slip through.
    EXPECT_EQ(same.folder.absoluteString().data(), shared.absoluteString().data());

    Value elsewhere = full().toJson(exact);
    elsewhere["folder"] = "file:///home/u/Other/";
    const DownloadRecord other = DownloadRecord::fromJson(elsewhere, exact, &shared);
    EXPECT_EQ(other.folder, url("file:///home/u/Other/"));
    EXPECT_NE(other.folder.absoluteString().data(), shared.absoluteString().data());

    // Offering a shared folder must not cover up a bad one in the record.
    for (const Value& bad : {Value(nullptr), Value(5), Value("not a link")}) {
        Value json = full().toJson(exact);
        json["folder"] = bad;
        EXPECT_THROW(DownloadRecord::fromJson(json, exact, &shared), System::DecodingError) << bad;
    }
}

// For an optional key, missing and null mean the same, and both are written back as missing.
// Comparing the new JSON with the shortened one also shows that no default value was quietly
// filled in.
TEST(DownloadRecordJsonTest, OlderListsWithoutOptionalKeysRead) {
    Value json = full().toJson(exact);
    for (const char* key :
         {"finalURL", "referrer", "name", "partial", "partialIdentity", "file", "size", "validators", "completed",
          "opensWebPage", "checksum", "checksumResult", "autoFolder", "rule", "prioritized", "queueOrder"}) {
        SCOPED_TRACE(key);
        Value missing = json;
        missing.erase(key);
        Value null = json;
        null[key] = nullptr;
        const DownloadRecord fromMissing = DownloadRecord::fromJson(missing, exact);
        EXPECT_EQ(DownloadRecord::fromJson(null, exact), fromMissing);
        EXPECT_EQ(fromMissing.toJson(exact), missing);
    }
    // The identity of a partial file as an earlier version saved it: where it lies alone.
    for (const char* key : {"born", "mark"}) {
        SCOPED_TRACE(key);
        Value missing = json;
        missing["partialIdentity"].erase(key);
        const DownloadRecord fromMissing = DownloadRecord::fromJson(missing, exact);
        // Losing one of the later parts must not cost the rest of the identity.
        EXPECT_EQ(fromMissing.partialIdentity->inode, full().partialIdentity->inode);
        EXPECT_EQ(fromMissing.toJson(exact), missing);
    }
    // Unknown keys are ignored, so a list with additional entries can still be read.
    Value extra = json;
    extra["note"] = "kept by a newer build";
    extra["version"] = 9;
    EXPECT_EQ(DownloadRecord::fromJson(extra, exact), full());
}

// Null counts as missing here, so either one fails the record instead of giving a default such as
// id 0 or an empty list of pieces.
TEST(DownloadRecordJsonTest, RequiredKeysMustBePresentAndOfTheirKind) {
    const Value json = full().toJson(exact);
    for (const char* key : {"id", "url", "folder", "resumable", "pieces", "state", "added"}) {
        SCOPED_TRACE(key);
        Value missing = json;
        missing.erase(key);
        EXPECT_THROW(DownloadRecord::fromJson(missing, exact), System::DecodingError);
        Value null = json;
        null[key] = nullptr;
        EXPECT_THROW(DownloadRecord::fromJson(null, exact), System::DecodingError);
    }
}

// A single bad value fails the whole record, even under an optional key; it is not treated as if
// the key were absent.
TEST(DownloadRecordJsonTest, BadValuesFailTheRecord) {
    struct Case {
        std::string key;
        std::string value;
    };
    // Kinds are strict: 7.0 and -1e3 are no integers although their values are whole, 0 and 1 are
    // no booleans, and "7" is no number. 9223372036854775808 is one more than a signed 64-bit
    // integer can hold and must fail rather than wrap round to a negative id.
    const std::vector<Case> cases{
        {"id", R"("7")"},
        {"id", "7.0"},
        {"id", "9223372036854775808"},
        {"url", "1"},
        {"url", R"("not a link")"},
        {"url", R"("")"},
        {"folder", R"(["file:///tmp/"])"},
        {"resumable", "0"},
        {"resumable", R"("true")"},
        {"pieces", "{}"},
        {"pieces", R"([{"end":5,"done":0}])"},
        {"pieces", R"([{"start":0,"done":0},7])"},
        {"state", R"({"stopped":{}})"},
        {"state", R"({"waiting":{"_0":"paused"}})"},
        {"state", R"("queued")"},
        {"added", "1766112884"},
        {"added", R"("yesterday")"},
        {"finalURL", R"("relative/path")"},
        {"referrer", "true"},
        {"partial", "{}"},
        {"partialIdentity", R"({"device":1})"},
        {"partialIdentity", R"({"device":1,"inode":"2"})"},
        {"partialIdentity", "[1,2]"},
        {"partialIdentity", R"({"device":1,"inode":2,"born":"today"})"},
        {"partialIdentity", R"({"device":1,"inode":2,"mark":7})"},
        {"file", "3"},
        {"name", "3"},
        {"size", "1.5"},
        {"size", R"("10")"},
        {"validators", R"("etag")"},
        {"validators", R"({"etag":1})"},
        {"completed", R"("2025-13-40T00:00:00Z")"},
        {"opensWebPage", "1"},
        {"checksum", R"({"algorithm":"sha256"})"},
        {"checksum", R"("aaaa")"},
        {"checksumResult", R"({"unknown":{}})"},
        {"checksumResult", R"({})"},
        {"autoFolder", R"("yes")"},
        {"rule", "[]"},
        {"prioritized", "0"},
        {"queueOrder", "-1e3"},
    };
    const Value json = full().toJson(exact);
    for (const Case& c : cases) {
        Value bad = json;
        // The value is itself JSON text, which is why string values in the table carry their own
        // quotes.
        bad[c.key] = parse(c.value);
        EXPECT_THROW(DownloadRecord::fromJson(bad, exact), System::DecodingError) << c.key << " = " << c.value;
    }
    for (const char* notAnObject : {"[]", "null", R"("record")", "7"}) {
        EXPECT_THROW(DownloadRecord::fromJson(parse(notAnObject), exact), System::DecodingError) << notAnObject;
    }
}

// The order of the rules matters. A finished download is at 1.0 whatever its size or pieces say;
// after that, an unknown or negative size gives no fraction. A size of 0 gives 1.0, which also
// avoids dividing by zero. Otherwise it is the done bytes over the size, held between 0 and 1.
TEST(DownloadRecordTest, Fraction) {
    struct Case {
        const char* label;
        DownloadState state;
        std::optional<std::int64_t> size;
        PieceList pieces;
        std::optional<double> fraction;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Traced through: 100 + 150 of 1000 is 0.25, 4096 of 1024 would be 4 and is held at 1, and
    // -512 of 1024 would be -0.5 and is held at 0. In "huge counts" the two maxima can't be added
    // in 64 bits, yet the result must still be 1.0 and not something negative.
    const std::vector<Case> cases{
        {"finished without size", DownloadState::finished(), std::nullopt, {}, 1.0},
        {"finished with negative size", DownloadState::finished(), -1, {}, 1.0},
        {"finished halfway", DownloadState::finished(), 1024, {{.start = 0, .end = 1024, .done = 512}}, 1.0},
        {"unknown size", DownloadState::downloading(), std::nullopt, {{.start = 0, .done = 512}}, std::nullopt},
        {"negative size", DownloadState::downloading(), -1, {}, std::nullopt},
        {"empty file", DownloadState::queued(), 0, {}, 1.0},
        {"empty file failed", DownloadState::failed("x"), 0, {}, 1.0},
        {"half", DownloadState::downloading(), 1024, {{.start = 0, .end = 1024, .done = 512}}, 0.5},
        {"two pieces",
         DownloadState::paused(),
         1000,
         {{.start = 0, .end = 500, .done = 100}, {.start = 500, .end = 1000, .done = 150}},
         0.25},
        {"none yet", DownloadState::queued(), 1024, {}, 0.0},
        {"more than the size", DownloadState::downloading(), 1024, {{.start = 0, .done = 4096}}, 1.0},
        {"huge counts", DownloadState::downloading(), 10, {{.start = 0, .done = max}, {.start = 0, .done = max}}, 1.0},
        // Corrupt stored counts never give a negative progress.
        {"negative counts", DownloadState::downloading(), 1024, {{.start = 0, .end = 1024, .done = -512}}, 0.0},
    };
    for (const Case& c : cases) {
        DownloadRecord record = fresh();
        record.state = c.state;
        record.size = c.size;
        record.pieces = c.pieces;
        // Exact comparison is sound here, because 0, 0.25, 0.5 and 1 are all exact as doubles.
        EXPECT_EQ(record.fraction(), c.fraction) << c.label;
    }
}

TEST(DownloadRecordTest, DoneBytesAndQueueKey) {
    DownloadRecord record = fresh();
    EXPECT_EQ(record.doneBytes(), 0);
    record.pieces = PieceList{{.start = 0, .end = 10, .done = 10}, {.start = 10, .end = 30, .done = 5}};
    // Counts only what is done, 10 + 5, not the 30 bytes the pieces span.
    EXPECT_EQ(record.doneBytes(), 15);

    // The id stands in until an order is set; from then on the order replaces it, negative values
    // included.
    EXPECT_EQ(record.queueKey(), 7);
    record.queueOrder = -2;
    EXPECT_EQ(record.queueKey(), -2);
}

TEST(DownloadRecordTest, DisplayName) {
    struct Case {
        const char* link;
        std::optional<std::string> name;
        std::string displayName;
    };
    // A set name wins over the link, even when it is empty. Without one, the last part of the
    // link's path is used with its escapes decoded, and a link without such a part falls back to
    // "download".
    const std::vector<Case> cases{
        {"https://example.com/", std::nullopt, "download"},
        {"https://example.com/files/My%20App.dmg", std::nullopt, "My App.dmg"},
        {"https://example.com/files/My%20App.dmg", "Other.zip", "Other.zip"},
        {"https://example.com/", "", ""},
    };
    for (const Case& c : cases) {
        DownloadRecord record(1, url(c.link), url("file:///tmp/"), std::nullopt, added);
        record.name = c.name;
        EXPECT_EQ(record.displayName(), c.displayName) << c.link;
    }
    // The link as added names the download, not where it was redirected to.
    DownloadRecord record = fresh();
    record.finalURL = url("https://cdn.example.com/other.bin");
    EXPECT_EQ(record.displayName(), "app.dmg");
}

// Either reason is enough: the download is neither finished nor failed, or it still has a partial
// file. That is why a failed one holds nothing by itself but does once a partial file is named.
TEST(DownloadRecordTest, HoldsANameUntilDoneAndAPartialFileWhileItHasOne) {
    struct Case {
        DownloadState state;
        bool partial;
        bool holds;
    };
    const std::vector<Case> cases{
        {DownloadState::queued(), false, true},
        {DownloadState::paused(), false, true},
        {DownloadState::waiting(DownloadState::Wait::linkExpired), false, true},
        {DownloadState::finished(), false, false},
        {DownloadState::failed("x"), false, false},
        {DownloadState::failed("x"), true, true},
        {DownloadState::finished(), true, true},
        {DownloadState::downloading(), true, true},
    };
    for (const Case& c : cases) {
        DownloadRecord record = fresh();
        record.state = c.state;
        if (c.partial) {
            record.partial = url("file:///home/u/Downloads/app.dmg.rillvane");
        }
        EXPECT_EQ(record.holdsNameOrPartial(), c.holds) << System::Json::dump(c.state.toJson()) << c.partial;
    }
}

TEST(DownloadRecordTest, EqualityComparesEveryField) {
    EXPECT_EQ(full(), full());
    // Each copy gets exactly one change, so a field left out of the comparison shows up as its
    // index. When adding a change, raise the count too: an untouched copy would equal the original
    // and fail the loop.
    std::vector<DownloadRecord> changed(25, full());
    changed[0].id = 8;
    changed[1].url = url("https://example.com/other");
    changed[2].finalURL.reset();
    changed[3].referrer.reset();
    changed[4].folder = url("file:///tmp/");
    changed[5].name = "x";
    changed[6].partial.reset();
    changed[7].file.reset();
    changed[8].size = 1;
    // Changes inside a nested value have to count as well, as with the single byte in the second
    // piece and the parts of the identity below.
    changed[9].validators->etag.reset();
    changed[10].resumable = false;
    changed[11].pieces[1].done = 18;
    changed[12].state = DownloadState::failed("other");
    // One millisecond is enough to differ, so dates are not compared by whole seconds.
    changed[13].added += 1ms;
    changed[14].completed.reset();
    changed[15].opensWebPage.reset(); // false and absent are different values, though the engine treats them alike
    changed[16].checksum.reset();
    changed[17].checksumResult = ChecksumResult::matches();
    changed[18].autoFolder = false;
    changed[19].rule.reset();
    changed[20].prioritized.reset();
    changed[21].queueOrder = 0;
    changed[22].partialIdentity->inode = 5;
    changed[23].partialIdentity->born.reset();
    changed[24].partialIdentity->mark = "another";
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(changed[i], full()) << i;
    }
}

} // namespace
} // namespace RillvaneCore
