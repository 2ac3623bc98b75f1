// What is asked before downloads leave the list, by the rows removed.

#include "RillvaneUI/Downloads/RemovalQuestion.h"

#include "RowsTesting.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace RowsTesting;
namespace RemovalQuestion = RillvaneUI::RemovalQuestion;

namespace {

// A row that already has bytes on disk: done is what the question adds up, and what decides
// whether there is a question at all.
RillvaneUI::DownloadRow saved(std::int64_t id, DownloadState state, std::int64_t done) {
    RillvaneUI::DownloadRow made = row(id, std::move(state));
    made.done = done;
    return made;
}

TEST(RemovalQuestionTest, AsksOnlyWhenAnUnfinishedDownloadHasSavedBytes) {
    struct Case {
        const char* what;
        std::vector<RillvaneUI::DownloadRow> rows;
        // Empty when the rows may go without a question.
        std::optional<std::string> title;
    };
    // Five billion bytes on a finished row would show at once if they were counted. Alone the row
    // brings no question, and beside a paused one with 168,000 bytes the title still says 168 kB.
    RillvaneUI::DownloadRow finishedBig = finishedWithFile(9);
    finishedBig.done = 5'000'000'000;
    // Sizes are summed before they are rounded, in decimal units: 700 MB and 500 MB give 1.2 GB,
    // and 1500 + 2000 = 3500 bytes give 4 kB. Without a finished row the title counts all the rows
    // removed, even one with nothing saved. With a finished row it gives two counts: 4 downloads
    // go, 2 of them with partial files.
    const std::vector<Case> cases{
        {"nothing selected", {}, std::nullopt},
        {"queued, nothing saved", {row(1, DownloadState::queued())}, std::nullopt},
        {"a finished file stays on disk", {finishedBig}, std::nullopt},
        {"failed before a byte", {saved(1, DownloadState::failed("It broke."), 0)}, std::nullopt},
        {"one paused with bytes",
         {saved(1, DownloadState::paused(), 300'000'000)},
         "Remove 1 download and delete what it has saved (300 MB)?"},
        {"two, the saved bytes summed",
         {saved(1, DownloadState::paused(), 700'000'000), saved(2, DownloadState::downloading(), 500'000'000)},
         "Remove 2 downloads and delete what they've saved (1.2 GB)?"},
        {"a saved one among others counts them all",
         {row(1, DownloadState::queued()), saved(3, DownloadState::waiting(Wait::retrying), 1500)},
         "Remove 2 downloads and delete what they've saved (2 kB)?"},
        {"a finished one among them: what goes and what stays",
         {finishedBig, saved(2, DownloadState::paused(), 168'000)},
         "Remove 2 downloads? The partial file of 1 (168 kB) is deleted; finished files stay."},
        {"two partial files beside a finished one, and one with nothing saved",
         {row(1, DownloadState::queued()), finishedBig, saved(3, DownloadState::waiting(Wait::retrying), 1500),
          saved(4, DownloadState::failed("It broke."), 2000)},
         "Remove 4 downloads? The partial files of 2 (4 kB) are deleted; finished files stay."},
    };
    for (const Case& c : cases) {
        const std::optional<Marbleth::Alert> asked = RemovalQuestion::alert(c.rows);
        // An ASSERT, because the title is read from both optionals below; going on with just one
        // of them filled would read an empty one. It ends the test at the first such case.
        ASSERT_EQ(asked.has_value(), c.title.has_value()) << c.what;
        if (asked) {
            EXPECT_EQ(asked->title, *c.title) << c.what;
        }
    }
}

TEST(RemovalQuestionTest, RemoveAndCancelWithCancelTheDefault) {
    const std::optional<Marbleth::Alert> asked = RemovalQuestion::alert({saved(1, DownloadState::paused(), 1'000'000)});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->buttons, (std::vector<std::string>{"Remove", "Cancel"}));
    // The constant is used as an index into the buttons, so the order of the buttons and the
    // constant must change together. Were they to drift apart, the answer "Cancel" could be taken
    // for a removal.
    EXPECT_EQ(asked->buttons.at(RemovalQuestion::remove), "Remove");
    // Must hold before the next check, which reads the index out of the optional.
    ASSERT_TRUE(asked->defaultButton.has_value());
    EXPECT_NE(*asked->defaultButton, RemovalQuestion::remove) << "a stray Return must not delete anything";
    EXPECT_EQ(asked->style, Marbleth::Alert::Style::warning);
}

} // namespace
