/*
 * Checks the arithmetic and the JSON form of a piece, which is a stretch with a start, an optional
 * exclusive end and a count of bytes done, and of lists of such pieces. Values at the edges of the
 * 64-bit range come up repeatedly, since sums and differences must saturate instead of
 * overflowing. Clamping happens in setDone; the fields themselves can be set to anything, and
 * reading from JSON checks types but not whether the numbers make sense together.
 */
#include "RillvaneCore/Piece.h"

#include "support/PiecePrinters.h"

#include <gtest/gtest.h>
#include <limits>

namespace RillvaneCore {
namespace {

using System::Json::Value;

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

TEST(PieceTest, DerivedValues) {
    struct Case {
        Piece piece;
        std::int64_t next;
        std::optional<std::int64_t> remaining;
        std::optional<std::int64_t> length;
        bool complete;
    };
    // next is start + done, length is end - start, and a piece is complete once done reaches its
    // length. With 100 to 200 and 99 done, next is 199 and one byte remains. Without an end there
    // is no length, no remaining count and no completion. From int64Min to int64Max the length
    // would be 2^64 - 1, so it saturates at int64Max.
    const std::vector<Case> cases = {
        {{.start = 100, .end = 200, .done = 0}, 100, 100, 100, false},
        {{.start = 100, .end = 200, .done = 99}, 199, 1, 100, false},
        {{.start = 100, .end = 200, .done = 100}, 200, 0, 100, true},
        {{.start = 100, .end = 200, .done = 150}, 250, 0, 100, true}, // overshoot never goes negative
        {{.start = 0, .end = 0, .done = 0}, 0, 0, 0, true},
        {{.start = 0, .done = 5}, 5, std::nullopt, std::nullopt, false},
        {{.start = 0, .done = int64Max}, int64Max, std::nullopt, std::nullopt, false},
        // Corrupt stored values saturate instead of overflowing.
        {{.start = int64Max, .end = int64Max, .done = int64Max}, int64Max, 0, 0, true},
        {{.start = int64Min, .end = int64Max, .done = 0}, int64Min, int64Max, int64Max, false},
        {{.start = int64Max, .end = int64Min, .done = int64Min}, -1, 0, int64Min, true},
    };
    for (const auto& c : cases) {
        // Adds the piece to the failure messages of the four checks below, which don't name the
        // row themselves.
        SCOPED_TRACE(testing::PrintToString(c.piece));
        EXPECT_EQ(c.piece.next(), c.next);
        EXPECT_EQ(c.piece.length(), c.length);
        EXPECT_EQ(c.piece.isComplete(), c.complete);
        EXPECT_EQ(c.piece.remaining(), c.remaining);
    }
}

TEST(PieceTest, SetDoneClampsToThePiece) {
    struct Case {
        std::optional<std::int64_t> end;
        std::int64_t value;
        std::int64_t done;
    };
    // The upper bound is the length, 200 - 100 = 100, not the end. Without an end only the lower
    // bound of zero holds.
    const std::vector<Case> cases = {
        {200, 50, 50},
        {200, 100, 100},
        {200, 150, 100},
        {200, -5, 0},
        {200, int64Max, 100},
        {200, int64Min, 0},
        {std::nullopt, 10'000'000, 10'000'000},
        {std::nullopt, -5, 0},
        {50, 10, 0}, // an end before the start leaves nothing to be done
    };
    for (const auto& c : cases) {
        // No row expects 7, so a setDone that changed nothing would fail in each of them.
        Piece piece{.start = 100, .end = c.end, .done = 7};
        piece.setDone(c.value);
        EXPECT_EQ(piece.done, c.done) << "end " << testing::PrintToString(c.end) << ", value " << c.value;
    }
}

TEST(PieceTest, EqualityComparesAllFields) {
    const Piece piece{.start = 1, .end = 10, .done = 2};
    EXPECT_EQ(piece, (Piece{.start = 1, .end = 10, .done = 2}));
    // Each unequal piece changes a single field, so a field left out of the comparison would show.
    // A missing end also differs from an end of 10.
    EXPECT_NE(piece, (Piece{.start = 0, .end = 10, .done = 2}));
    EXPECT_NE(piece, (Piece{.start = 1, .end = 11, .done = 2}));
    EXPECT_NE(piece, (Piece{.start = 1, .done = 2}));
    EXPECT_NE(piece, (Piece{.start = 1, .end = 10, .done = 3}));
    EXPECT_EQ((Piece{.start = 1, .done = 2}), (Piece{.start = 1, .done = 2}));
}

TEST(PieceListTest, DoneBytes) {
    EXPECT_EQ(PieceList().doneBytes(), 0);
    const PieceList pieces = {{.start = 0, .end = 10, .done = 10}, {.start = 10, .end = 30, .done = 5}};
    EXPECT_EQ(pieces.doneBytes(), 15);
    // Two counts of int64Max would overflow when added, so the sum has to stop at the maximum.
    const PieceList huge = {{.start = 0, .done = int64Max}, {.start = 0, .done = int64Max}};
    EXPECT_EQ(huge.doneBytes(), int64Max);
}

TEST(PieceListTest, AllComplete) {
    struct Case {
        const char* name;
        PieceList pieces;
        bool complete;
    };
    // An empty list is not complete, though it holds no unfinished piece, while a list with one
    // piece of zero length is. An open-ended piece keeps its list incomplete however much is done.
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"empty file", {{.start = 0, .end = 0, .done = 0}}, true},
        {"all done", {{.start = 0, .end = 10, .done = 10}, {.start = 10, .end = 20, .done = 10}}, true},
        {"one short", {{.start = 0, .end = 10, .done = 10}, {.start = 10, .end = 20, .done = 9}}, false},
        {"open-ended", {{.start = 0, .done = 1'000}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pieces.allComplete(), c.complete) << c.name;
    }
}

TEST(PieceListTest, IndexFindsTheFirstPieceStartingThere) {
    const PieceList pieces = {
        {.start = 0, .end = 100, .done = 0},
        {.start = 100, .end = 250, .done = 0},
        {.start = 250, .end = 400, .done = 0},
    };
    EXPECT_EQ(pieces.index(0), 0u);
    EXPECT_EQ(pieces.index(100), 1u);
    EXPECT_EQ(pieces.index(250), 2u);
    EXPECT_EQ(pieces.index(50), std::nullopt); // inside a piece, not its start
    // The last piece ends at 400, and ends are exclusive, so no piece starts there.
    EXPECT_EQ(pieces.index(400), std::nullopt);
    EXPECT_EQ(pieces.index(-1), std::nullopt);
    EXPECT_EQ(PieceList().index(0), std::nullopt);

    // A piece of zero length shares its start with the one behind it; the earlier index wins.
    const PieceList twice = {{.start = 0, .end = 0, .done = 0}, {.start = 0, .end = 10, .done = 0}};
    EXPECT_EQ(twice.index(0), 0u);
}

TEST(PieceListTest, InsertKeepsFileOrder) {
    PieceList pieces = {{.start = 0, .end = 100, .done = 10}, {.start = 100, .end = 200, .done = 0}};
    // Splits the first piece at 60. It is shortened and the rest goes in right behind it, so the
    // pieces still meet without a gap or overlap. The ten bytes done stay with the front part.
    pieces[0].end = 60;
    pieces.insert(pieces.begin() + 1, Piece{.start = 60, .end = 100, .done = 0});
    EXPECT_EQ(pieces, (PieceList{
                          {.start = 0, .end = 60, .done = 10},
                          {.start = 60, .end = 100, .done = 0},
                          {.start = 100, .end = 200, .done = 0},
                      }));
    // The piece at 100 had index 1 before the insertion, so an index must be looked up again after
    // the list changes.
    EXPECT_EQ(pieces.index(100), 2u);
}

TEST(PieceJsonTest, Writes) {
    EXPECT_EQ((Piece{.start = 5, .end = 10, .done = 2}.toJson()), Value::parse(R"({"start":5,"end":10,"done":2})"));
    const Value open = Piece{.start = 0, .done = 7}.toJson();
    EXPECT_EQ(open, Value::parse(R"({"start":0,"done":7})"));
    // A missing end leaves the key out altogether; it is not written as null.
    EXPECT_FALSE(open.contains("end"));
}

TEST(PieceJsonTest, Reads) {
    struct Case {
        const char* json;
        Piece piece;
    };
    // On reading, an end of null means the same as a missing one. The order of the keys doesn't
    // matter and unknown keys are skipped.
    const std::vector<Case> cases = {
        {R"({"start":0,"done":7})", {.start = 0, .done = 7}},
        {R"({"start":0,"end":null,"done":7})", {.start = 0, .done = 7}},
        {R"({"start":5,"end":10,"done":2})", {.start = 5, .end = 10, .done = 2}},
        {R"({"done":2,"start":5,"end":10,"other":[1]})", {.start = 5, .end = 10, .done = 2}},
        {R"({"start":-9223372036854775808,"end":9223372036854775807,"done":0})",
         {.start = int64Min, .end = int64Max, .done = 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Piece::fromJson(System::Json::parse(c.json)), c.piece) << c.json;
    }
}

TEST(PieceJsonTest, RoundTrips) {
    // The last piece ends before it starts and still comes back unchanged, so reading must not
    // repair or refuse it.
    for (const Piece& piece : {Piece{.start = 0, .end = 0, .done = 0}, Piece{.start = 3, .done = 4},
                               Piece{.start = int64Max, .end = int64Min, .done = int64Max}}) {
        EXPECT_EQ(Piece::fromJson(System::Json::parse(System::Json::dump(piece.toJson()))), piece);
    }
}

TEST(PieceJsonTest, RejectsBadPieces) {
    // start and done are required and may not be null, unlike end. Numbers must be written as
    // integers, so 0.0 is refused though its value is whole. 9223372036854775808 is one above
    // int64Max and 18446744073709551615 is 2^64 - 1; both must throw rather than wrap to a
    // negative number.
    const std::vector<const char*> cases = {
        R"({"done":7})",
        R"({"start":0})",
        R"({"start":null,"done":7})",
        R"({"start":0,"done":null})",
        R"({"start":"0","done":7})",
        R"({"start":0.0,"done":7})",
        R"({"start":0,"done":7.5})",
        R"({"start":0,"done":true})",
        R"({"start":0,"end":"10","done":7})",
        R"({"start":0,"end":10.5,"done":7})",
        R"({"start":0,"end":{},"done":7})",
        R"({"start":9223372036854775808,"done":7})",
        R"({"start":0,"done":18446744073709551615})",
        R"([0,10,7])",
        R"(null)",
        R"(7)",
        R"("piece")",
    };
    for (const auto* json : cases) {
        EXPECT_THROW(Piece::fromJson(System::Json::parse(json)), System::DecodingError) << json;
    }
}

TEST(PieceListJsonTest, WritesAndReadsAnArrayInFileOrder) {
    const PieceList pieces = {{.start = 0, .end = 10, .done = 10}, {.start = 10, .end = 20, .done = 3}};
    const Value json = pieces.toJson();
    EXPECT_EQ(json, Value::parse(R"([{"start":0,"end":10,"done":10},{"start":10,"end":20,"done":3}])"));
    EXPECT_EQ(PieceList::fromJson(json), pieces);
    // An empty list is written as [] and not as null, which the reader would refuse.
    EXPECT_EQ(PieceList().toJson(), Value::array());
    EXPECT_EQ(PieceList::fromJson(Value::array()), PieceList());
}

TEST(PieceListJsonTest, OneBadPieceFailsTheList) {
    // A good piece ahead of a bad one doesn't save the list: the reader throws instead of
    // returning the part it could read. A lone piece outside an array is refused too.
    const std::vector<const char*> cases = {
        R"([{"start":0,"end":10,"done":10},{"start":10,"end":20}])",
        R"([{"start":0,"end":10,"done":10},null])",
        R"([[]])",
        R"({"start":0,"done":0})",
        R"(null)",
        R"("[]")",
    };
    for (const auto* json : cases) {
        EXPECT_THROW(PieceList::fromJson(System::Json::parse(json)), System::DecodingError) << json;
    }
}

} // namespace
} // namespace RillvaneCore
