#include "RillvaneCore/Planner.h"

#include "support/PiecePrinters.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace RillvaneCore {
namespace {

using Planner::Work;

constexpr std::int64_t mebibyte = 1'048'576;
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

// Pieces from a list of boundaries, nothing done.
PieceList ranges(const std::vector<std::int64_t>& boundaries) {
    PieceList pieces;
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        pieces.push_back(Piece{.start = boundaries[i - 1], .end = boundaries[i], .done = 0});
    }
    return pieces;
}

TEST(PlannerSplitTest, Plans) {
    struct Case {
        std::int64_t size;
        int connections;
        std::int64_t minimum;
        std::vector<std::int64_t> boundaries;
    };
    const std::vector<Case> cases = {
        {0, 8, mebibyte, {0, 0}},
        {-1, 8, mebibyte, {0, 0}},
        {int64Min, 8, mebibyte, {0, 0}},
        {1, 8, mebibyte, {0, 1}},
        {1'500'000, 8, mebibyte, {0, 1'500'000}},
        {2'097'151, 8, mebibyte, {0, 2'097'151}},
        {2'097'152, 8, mebibyte, {0, 1'048'576, 2'097'152}},
        {5'000'000, 8, mebibyte, {0, 1'245'184, 2'490'368, 3'735'552, 5'000'000}},
        {10'000'000, 2, mebibyte, {0, 4'980'736, 10'000'000}},
        {100'000, 2, 1, {0, 50'000, 100'000}},
        {100'000, 4, 30'000, {0, 33'333, 65'536, 100'000}},
        // No more pieces than connections, and no connections or a negative count means one.
        {100 * mebibyte, 3, mebibyte, {0, 34'930'688, 69'861'376, 100 * mebibyte}},
        {100 * mebibyte, 1, mebibyte, {0, 100 * mebibyte}},
        {100 * mebibyte, 0, mebibyte, {0, 100 * mebibyte}},
        {100 * mebibyte, -4, mebibyte, {0, 100 * mebibyte}},
        // A minimum of 0 or below counts as 1.
        {3, 8, 0, {0, 1, 2, 3}},
        {3, 8, -10, {0, 1, 2, 3}},
        {2, 8, int64Min, {0, 1, 2}},
        {5, 8, int64Max, {0, 5}},
        // size × i does not fit in 64 bits here: each exact quotient is 2^60 × i − 1, aligned down.
        {int64Max,
         8,
         mebibyte,
         {0, (std::int64_t{1} << 60) - 65'536, (std::int64_t{2} << 60) - 65'536, (std::int64_t{3} << 60) - 65'536,
          (std::int64_t{4} << 60) - 65'536, (std::int64_t{5} << 60) - 65'536, (std::int64_t{6} << 60) - 65'536,
          (std::int64_t{7} << 60) - 65'536, int64Max}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Planner::split(c.size, c.connections, c.minimum), ranges(c.boundaries))
            << "size " << c.size << ", connections " << c.connections << ", minimum " << c.minimum;
    }
}

TEST(PlannerSplitTest, EmptyFileIsCompleteAtOnce) {
    EXPECT_TRUE(Planner::split(0, 8, mebibyte).allComplete());
    EXPECT_FALSE(Planner::split(1, 8, mebibyte).allComplete());
}

TEST(PlannerSplitTest, PlansAreContiguousAndBounded) {
    const std::vector<std::int64_t> sizes = {
        1,          2,           65'535,        65'536,       1'048'575,    1'048'576, 3'000'001,
        16'777'216, 123'456'789, 4'294'967'297, int64Max / 3, int64Max - 1, int64Max};
    const std::vector<int> connections = {1, 2, 3, 7, 16, 32};
    const std::vector<std::int64_t> minimums = {1, 1'000, 65'536, mebibyte, 5 * mebibyte};
    for (auto size : sizes) {
        for (auto count : connections) {
            for (auto minimum : minimums) {
                SCOPED_TRACE(testing::Message()
                             << "size " << size << ", connections " << count << ", minimum " << minimum);
                const PieceList pieces = Planner::split(size, count, minimum);
                ASSERT_FALSE(pieces.empty());
                EXPECT_LE(pieces.size(), static_cast<std::size_t>(count));
                EXPECT_LE(static_cast<std::int64_t>(pieces.size()), std::max<std::int64_t>(size / minimum, 1));
                std::int64_t expected = 0;
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    const Piece& piece = pieces[i];
                    EXPECT_EQ(piece.start, expected);
                    ASSERT_TRUE(piece.end);
                    EXPECT_GT(*piece.end, piece.start);
                    EXPECT_EQ(piece.done, 0);
                    // Aligning may shave a share below a minimum that is not itself aligned.
                    if (pieces.size() > 1 && minimum % Planner::alignment == 0) {
                        EXPECT_GE(*piece.length(), minimum);
                    }
                    if (i + 1 < pieces.size() && minimum >= Planner::alignment) {
                        EXPECT_EQ(*piece.end % Planner::alignment, 0);
                    }
                    expected = *piece.end;
                }
                EXPECT_EQ(expected, size);
            }
        }
    }
}

TEST(PlannerNextWorkTest, Answers) {
    struct Case {
        const char* name;
        PieceList pieces;
        Planner::Busy busy;
        std::int64_t minimum;
        std::optional<Work> work;
    };
    const std::vector<Case> cases = {
        {"idle second piece",
         {{.start = 0, .end = 4'980'736, .done = 0}, {.start = 4'980'736, .end = 10'000'000, .done = 0}},
         {{0, 0}},
         mebibyte,
         Work::piece(4'980'736)},
        {"the larger share is cut",
         {{.start = 0, .end = 4'980'736, .done = 1'000'000}, {.start = 4'980'736, .end = 10'000'000, .done = 0}},
         {{0, 1'200'000}, {4'980'736, 5'480'736}},
         mebibyte,
         Work::split(4'980'736, 7'733'248)},
        {"a tie goes to the earlier piece",
         {{.start = 0, .end = 3'000'000, .done = 500'000}, {.start = 3'000'000, .end = 6'000'000, .done = 0}},
         {{0, 400'000}, {3'000'000, 3'500'000}},
         mebibyte,
         Work::split(0, 1'703'936)},
        {"the aligned cut would leave too little",
         {{.start = 0, .end = 2'108'152, .done = 1'000}},
         {{0, 1'000}},
         mebibyte,
         Work::split(0, 1'054'576)},
        {"less than two minimums left", {{.start = 0, .end = 2'097'151, .done = 0}}, {{0, 0}}, mebibyte, std::nullopt},
        {"exactly two minimums left",
         {{.start = 0, .end = 2'097'152, .done = 0}},
         {{0, 0}},
         mebibyte,
         Work::split(0, 1'048'576)},
        {"busy open-ended piece", {{.start = 0, .done = 0}}, {{0, 0}}, mebibyte, std::nullopt},
        {"idle open-ended piece", {{.start = 0, .done = 5}}, {}, mebibyte, Work::piece(0)},
        {"empty list", {}, {}, mebibyte, std::nullopt},
        {"idle beats a far bigger running piece",
         {{.start = 0, .end = 100 * mebibyte, .done = 0},
          {.start = 100 * mebibyte, .end = 100 * mebibyte + 10, .done = 3}},
         {{0, 0}},
         mebibyte,
         Work::piece(100 * mebibyte)},
        {"the lowest idle start",
         {{.start = 0, .end = 10, .done = 0}, {.start = 10, .end = 20, .done = 0}, {.start = 20, .end = 30, .done = 0}},
         {{0, 0}},
         1,
         Work::piece(10)},
        {"complete idle pieces are skipped",
         {{.start = 0, .end = 10, .done = 10}, {.start = 10, .end = 20, .done = 0}},
         {},
         1,
         Work::piece(10)},
        {"all complete and idle",
         {{.start = 0, .end = 10, .done = 10}, {.start = 10, .end = 20, .done = 10}},
         {},
         1,
         std::nullopt},
        {"complete and still busy", {{.start = 0, .end = 10, .done = 10}}, {{0, 10}}, 1, std::nullopt},
        {"a busy key that starts no piece leaves the piece idle",
         {{.start = 0, .end = 4 * mebibyte, .done = 0}},
         {{5, 0}},
         mebibyte,
         Work::piece(0)},
        {"a busy key that starts no piece is ignored",
         {{.start = 0, .end = 4 * mebibyte, .done = 0}},
         {{0, 0}, {5, 0}},
         mebibyte,
         Work::split(0, 2 * mebibyte)},
        {"a busy value behind next counts as next",
         {{.start = 0, .end = 4 * mebibyte, .done = mebibyte}},
         {{0, 0}},
         mebibyte,
         Work::split(0, 2'621'440)},
        {"a busy value ahead of next counts",
         {{.start = 0, .end = 4 * mebibyte, .done = 0}},
         {{0, mebibyte}},
         mebibyte,
         Work::split(0, 2'621'440)},
        {"a busy value past the end",
         {{.start = 0, .end = 10 * mebibyte, .done = 0}},
         {{0, 20 * mebibyte}},
         mebibyte,
         std::nullopt},
        {"a minimum below 2 counts as 1", {{.start = 0, .end = 3, .done = 0}}, {{0, 0}}, 0, Work::split(0, 1)},
        {"a negative minimum counts as 1", {{.start = 0, .end = 2, .done = 0}}, {{0, 0}}, int64Min, Work::split(0, 1)},
        {"a huge minimum never cuts", {{.start = 0, .end = int64Max, .done = 0}}, {{0, 0}}, int64Max, std::nullopt},
        {"offsets at the limits of 64 bits",
         {{.start = int64Min, .end = int64Max, .done = 0}},
         {{int64Min, int64Min}},
         1,
         Work::split(int64Min, -65'536)},
        {"a corrupt done past the end", {{.start = 0, .end = 10, .done = int64Max}}, {{0, 0}}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Planner::nextWork(c.pieces, c.busy, c.minimum), c.work) << c.name;
    }
}

TEST(PlannerNextWorkTest, WorkEquality) {
    EXPECT_EQ(Work::piece(5), Work::piece(5));
    EXPECT_NE(Work::piece(5), Work::piece(6));
    EXPECT_NE(Work::piece(5), Work::split(5, 0));
    EXPECT_EQ(Work::split(5, 9), Work::split(5, 9));
    EXPECT_NE(Work::split(5, 9), Work::split(5, 10));
    EXPECT_EQ(Work::piece(5), (Work{Work::Kind::piece, 5, 123})); // a piece has no cut
}

// Drives the planner as the engine does: every answer is applied, transfers advance between calls, and the list
// must stay contiguous with every share of at least the minimum.
TEST(PlannerNextWorkTest, RepeatedPlanningKeepsTheListSound) {
    struct Case {
        std::int64_t size;
        int connections;
        std::int64_t minimum;
        std::int64_t step; // bytes each transfer advances between calls
    };
    const std::vector<Case> cases = {
        {10'000'000, 2, mebibyte, 300'000},
        {50 * mebibyte + 17, 3, mebibyte, 2 * mebibyte},
        {123'457, 2, 1'000, 777},
        {99, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", step " << c.step);
        PieceList pieces = Planner::split(c.size, c.connections, c.minimum);
        Planner::Busy busy;
        int rounds = 0;
        while (!pieces.allComplete()) {
            ASSERT_LT(++rounds, 100'000);
            if (busy.size() < 4) {
                if (auto work = Planner::nextWork(pieces, busy, c.minimum)) {
                    const auto index = pieces.index(work->start);
                    ASSERT_TRUE(index);
                    if (work->kind == Work::Kind::piece) {
                        ASSERT_FALSE(busy.contains(work->start));
                        busy[work->start] = pieces[*index].next();
                    } else {
                        Piece& cut = pieces[*index];
                        const std::int64_t position = std::max(cut.next(), busy.at(cut.start));
                        ASSERT_GE(work->at - position, c.minimum);
                        ASSERT_GE(*cut.end - work->at, c.minimum);
                        const Piece added{.start = work->at, .end = cut.end, .done = 0};
                        cut.end = work->at;
                        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(*index + 1), added);
                        busy[added.start] = added.start;
                    }
                    continue;
                }
            }
            for (auto reached = busy.begin(); reached != busy.end();) {
                Piece& piece = pieces[*pieces.index(reached->first)];
                piece.setDone(piece.done + c.step);
                reached = piece.isComplete() ? busy.erase(reached) : std::next(reached);
            }
        }
        std::int64_t expected = 0;
        for (const Piece& piece : pieces) {
            EXPECT_EQ(piece.start, expected);
            expected = *piece.end;
        }
        EXPECT_EQ(expected, c.size);
        EXPECT_EQ(pieces.doneBytes(), c.size);
    }
}

} // namespace
} // namespace RillvaneCore
