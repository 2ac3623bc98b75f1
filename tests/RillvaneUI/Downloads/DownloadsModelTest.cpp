// The Downloads window's model over a real engine with the test doubles of its ports.

#include "RillvaneUI/Downloads/DownloadsModel.h"

#include "RillvaneShell/DownloadEngine.h"
#include "RillvaneText/Format.h"
#include "RillvaneUI/Downloads/DownloadsFilter.h"
#include "RillvaneUI/Downloads/RowActions.h"
#include "System/Unicode.h"

#include <QAbstractItemModelTester>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace DownloadTesting;
using RillvaneCore::FileKind;
using RillvaneCore::Rule;
using RillvaneUI::DownloadFilter;
using RillvaneUI::DownloadRow;
using RillvaneUI::DownloadsModel;

namespace {

const std::string dot = " \u00B7 ";

// Every row of the model, made afresh, in its order.
std::vector<DownloadRow> rows(const DownloadsModel& model) {
    std::vector<DownloadRow> made;
    for (int at = 0; at < model.rowCount(); ++at) {
        // The result of rowAt() is used unchecked, so each position below rowCount() has to have a
        // row.
        made.push_back(*model.rowAt(at));
    }
    return made;
}

// The ids of the rows a model shows, in its order.
std::vector<std::int64_t> idsOf(const QAbstractItemModel& model) {
    std::vector<std::int64_t> ids;
    for (int at = 0; at < model.rowCount(); ++at) {
        // Asking through the role, not through the model's own methods, lets the same helper read
        // the filter laid over the model.
        ids.push_back(model.index(at, 0).data(DownloadsModel::IdRole).toLongLong());
    }
    return ids;
}

// A model over an engine started on `saved`, counting what it publishes.
struct Fixture {
    // Both lambdas hold `this`, so a Fixture has to stay where it was made. The model gets the
    // rules by calling the first one, so a test changes the settings by changing `rules`.
    explicit Fixture(std::vector<DownloadRecord> saved = mixedList(), std::vector<Rule> given = {})
        : engine(std::move(saved)), rules(std::move(given)), model(engine.views(), [this] { return rules; }),
          subscription(model.onRows([this](const DownloadsModel::Published& published) {
              ++publishes;
              last = published;
          })) {}

    std::vector<std::int64_t> ids() const { return idsOf(model); }

    // The order of these members matters: the model is built from the engine's views, and the
    // subscription comes last so that the counters its handler writes exist before it and outlive
    // it.
    Engine engine;
    std::vector<Rule> rules;
    DownloadsModel model;
    int publishes = 0;
    DownloadsModel::Published last;
    // This is also what keeps the model filled: once it is cancelled, the next update drops the
    // rows.
    MarblethCore::Subscription subscription;
};

TEST(DownloadsModelTest, StartsEmptyAndFillsNewestFirstAtTheFirstUpdate) {
    Fixture fixture;
    EXPECT_TRUE(rows(fixture.model).empty());

    // The engine has held its seven records since the fixture was made, but the model takes none
    // of them before this call.
    fixture.model.update();
    EXPECT_EQ(fixture.ids(), (std::vector<std::int64_t>{7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(fixture.publishes, 1);
    EXPECT_TRUE(fixture.last.reshaped);
}

TEST(DownloadsModelTest, KeepsRowsOnlyWhileSomethingFollowsThem) {
    Fixture fixture;
    fixture.model.update();
    ASSERT_EQ(rows(fixture.model).size(), 7u);

    // No window follows the rows: the next update lets them go, and publishes nothing.
    fixture.subscription.cancel();
    fixture.model.update();
    EXPECT_TRUE(rows(fixture.model).empty());
    // An id the model holds no row for gives a null pointer, even though the engine still has
    // download 7.
    EXPECT_EQ(fixture.model.row(7), nullptr);

    // A new follower's first update words them all again.
    int publishes = 0;
    // The fixture's handler is cancelled and its count stands still, so this follower keeps its
    // own. All seven ids count as changed because no earlier rows are left to compare with.
    MarblethCore::Subscription again = fixture.model.onRows([&](const DownloadsModel::Published& published) {
        ++publishes;
        EXPECT_TRUE(published.reshaped);
        EXPECT_EQ(published.changed.size(), 7u);
    });
    fixture.model.update();
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(fixture.ids(), (std::vector<std::int64_t>{7, 6, 5, 4, 3, 2, 1}));
}

TEST(DownloadsModelTest, CopiesEveryFieldOfTheRow) {
    Fixture fixture;
    fixture.model.update();

    const auto finished = fixture.model.row(1);
    ASSERT_NE(finished, nullptr);
    const DownloadRecord& record = *fixture.engine.record(1);
    EXPECT_EQ(finished->name, "file1.bin");
    EXPECT_EQ(finished->state, DownloadState::finished());
    // The status is expected to be what the formatter makes of the engine's view, so this test
    // doesn't depend on how a finished download is worded.
    EXPECT_EQ(finished->status, RillvaneText::Format::status(*fixture.engine.views().view(1), std::nullopt));
    EXPECT_EQ(finished->fraction, 1.0);
    EXPECT_EQ(finished->size, 2000);
    EXPECT_EQ(finished->done, 2000);
    EXPECT_EQ(finished->connections, 0);
    EXPECT_FALSE(finished->resumable);
    EXPECT_EQ(finished->pieces, record.pieces);
    EXPECT_EQ(finished->url, link(1));
    EXPECT_EQ(finished->folder, System::Url::file("/saved", true));
    EXPECT_EQ(finished->file, System::Url::file("/saved/file1.bin"));
    EXPECT_EQ(finished->added, record.added);
    EXPECT_FALSE(finished->opensWebPage);
    EXPECT_EQ(finished->checksum, Checksum(Checksum::Algorithm::sha256, sha256Hex));
    EXPECT_EQ(finished->checksumResult, ChecksumResult::matches());
    // The fixture was given no rules and this download waits in no line, so both optional facts
    // are absent rather than zero or empty.
    EXPECT_EQ(finished->rule, nullptr);
    EXPECT_EQ(finished->place, std::nullopt);
    EXPECT_FALSE(finished->prioritized);

    const auto paused = fixture.model.row(3);
    // 400 of 1000 bytes give 0.4, and the status line below words the same two numbers.
    EXPECT_EQ(paused->fraction, 0.4);
    EXPECT_EQ(paused->done, 400);
    EXPECT_TRUE(paused->resumable);
    EXPECT_EQ(paused->status, "Paused" + dot + "400 bytes of 1 kB");

    // No name yet: the one the link suggests.
    EXPECT_EQ(fixture.model.row(2)->name, "file2.bin");
    EXPECT_EQ(fixture.model.row(2)->status, "The server said the file isn't there.");
    EXPECT_TRUE(fixture.model.row(6)->opensWebPage);
    // Places count from 1 and leave out the download that holds the slot: 5 is starting, so 6 is
    // first in line and 7 second.
    EXPECT_EQ(fixture.model.row(6)->place, 1);
    EXPECT_EQ(fixture.model.row(6)->status, "Next in line");
    EXPECT_EQ(fixture.model.row(7)->place, 2);
    EXPECT_EQ(fixture.model.row(7)->status, "2nd in line");
    EXPECT_EQ(fixture.model.row(5)->state, DownloadState::starting());
}

TEST(DownloadsModelTest, NamesTheRuleOnlyWhileTheSettingsHoldIt) {
    DownloadRecord routed = saved(1, DownloadState::paused());
    routed.rule = "r1";
    DownloadRecord orphan = saved(2, DownloadState::paused());
    orphan.rule = "gone";
    const Rule rule("r1", Rule::Match::extensions({"zip", "rar"}), "~/Archives");
    // Both records carry the id of a rule, but the settings hold just "r1". The row of 2, which
    // names "gone", therefore gets a null pointer and not a stale rule.
    Fixture fixture({routed, orphan}, {rule});
    fixture.model.update();
    ASSERT_NE(fixture.model.row(1)->rule, nullptr);
    EXPECT_EQ(*fixture.model.row(1)->rule, rule);
    EXPECT_EQ(fixture.model.row(2)->rule, nullptr);

    // Deleting the rule from the settings is a change of the row.
    fixture.rules.clear();
    // An update without a notice looks at all rows again, which is how it sees a change of the
    // settings that the engine knows nothing of.
    fixture.model.update();
    EXPECT_EQ(fixture.model.row(1)->rule, nullptr);
    EXPECT_EQ(fixture.publishes, 2);
    // Row 2 had no rule before either, so it comes out the same and isn't published.
    EXPECT_EQ(fixture.last.changed, (std::set<std::int64_t>{1}));
}

TEST(DownloadsModelTest, PublishesOnlyWhenARowChangedAndWordsOnlyChangedRows) {
    Fixture fixture;
    fixture.model.update();
    fixture.model.update();
    EXPECT_EQ(fixture.publishes, 1);
    // The count is of the latest update alone: the first one made seven rows, the second found
    // nothing to make again.
    EXPECT_EQ(fixture.model.rebuilt(), 0u);

    // Download 7 is the last in line, so pausing it moves no other place and its own row is the
    // only one to change.
    fixture.engine.manager->pause(7);
    fixture.model.update();
    EXPECT_EQ(fixture.publishes, 2);
    // Reshaped tells of rows that came or went. A new state leaves the ids and their order as they
    // were.
    EXPECT_FALSE(fixture.last.reshaped);
    // The paused download and the one that moved up the line.
    EXPECT_EQ(fixture.last.changed, (std::set<std::int64_t>{7}));
    EXPECT_EQ(fixture.model.row(7)->state, DownloadState::paused());

    fixture.engine.manager->remove(4);
    fixture.model.update();
    EXPECT_EQ(fixture.publishes, 3);
    EXPECT_TRUE(fixture.last.reshaped);
    // The order follows the ids and not the states, so the paused 7 stays at the top and the gap
    // left by 4 closes.
    EXPECT_EQ(fixture.ids(), (std::vector<std::int64_t>{7, 6, 5, 3, 2, 1}));
}

// After a notice the model reads again the rows it names, and those whose place in line moved when the line did; a
// row it does not name keeps what it showed.
TEST(DownloadsModelTest, ANoticeUpdatesTheRowsItNamesAndNoOthers) {
    using Change = RillvaneEngine::DownloadManager::Change;
    Fixture fixture;
    fixture.model.update();
    const int first = fixture.publishes;
    const auto sum = Checksum(Checksum::Algorithm::md5, std::string(32, 'A'));
    // Both downloads change in the engine before the model hears of either, and the notice below
    // names one of them.
    fixture.engine.manager->setChecksum(2, sum);
    fixture.engine.manager->setChecksum(3, sum);

    fixture.model.update(Change{.changed = {2}});
    EXPECT_EQ(fixture.model.rebuilt(), 1u);
    EXPECT_EQ(fixture.publishes, first + 1);
    EXPECT_EQ(fixture.last.changed, std::set<std::int64_t>{2});
    EXPECT_FALSE(fixture.last.reshaped);

    // A notice that names nothing makes no row again, so row 3 goes on showing no new checksum
    // although the engine already has it.
    fixture.model.update(Change{});
    EXPECT_EQ(fixture.model.rebuilt(), 0u);
    EXPECT_EQ(fixture.publishes, first + 1) << "download 3 was not named";

    // No download has the id 99. It is passed over, neither published as changed nor treated as a
    // new row.
    fixture.model.update(Change{.changed = {3, 99}});
    EXPECT_EQ(fixture.last.changed, std::set<std::int64_t>{3});

    // The engine's own notices: the paused one, the one that starts in its slot, and the one that moved up the line.
    MarblethCore::Subscription following =
        fixture.engine.manager->onChange([&](const Change& change) { fixture.model.update(change); });
    std::set<std::int64_t> changed;
    // One call on the engine may lead to several publishes, so the ids are gathered over all of
    // them. The set is copied first because merge() takes elements out of its source and the
    // published one is const.
    MarblethCore::Subscription gathering = fixture.model.onRows(
        [&](const DownloadsModel::Published& published) { changed.merge(std::set(published.changed)); });
    ASSERT_EQ(fixture.model.row(7)->place, 2);
    // Pausing 5 frees the one slot: 6 leaves the line and starts, and 7 moves from place 2 to
    // place 1. That makes three changed rows from one call.
    fixture.engine.manager->pause(5);
    EXPECT_EQ(changed, (std::set<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(fixture.model.row(7)->place, 1);
    EXPECT_EQ(fixture.model.row(5)->state, DownloadState::paused());

    // Downloads that come make a new shape, which reads every row.
    fixture.engine.manager->add(url("https://new.example.com/more.bin"), System::Url::file("/saved", true));
    // No update() is called here: the notice reaches the model within add(), so the new shape can
    // be read at once.
    EXPECT_TRUE(fixture.last.reshaped);
    EXPECT_EQ(fixture.ids(), (std::vector<std::int64_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

// Queued rows that only moved in line take their new places in their status lines, the part done kept, as the
// engine's views word them.
TEST(DownloadsModelTest, QueuedRowsThatMoveInLineSayTheirNewPlace) {
    using Change = RillvaneEngine::DownloadManager::Change;
    std::vector<DownloadRecord> line;
    for (std::int64_t id = 1; id <= 6; ++id) {
        DownloadRecord queued = saved(id, DownloadState::queued());
        if (id % 2 == 0) {
            // Every second download is part done, with 200, 400 and 600 bytes of 1000 for 2, 4 and
            // 6. The line thus mixes status lines that hold a place alone with others that also
            // tell the bytes.
            queued.size = 1000;
            queued.resumable = true;
            queued.pieces = RillvaneCore::PieceList{{0, 1000, 100 * id}};
        }
        line.push_back(std::move(queued));
    }
    Fixture fixture(std::move(line));
    fixture.model.update();
    // From here the model learns of changes through notices alone, which is the path that has to
    // reword the rows whose place moved.
    MarblethCore::Subscription following =
        fixture.engine.manager->onChange([&](const Change& change) { fixture.model.update(change); });
    const auto statuses = [&] {
        std::vector<std::string> shown;
        for (int at = 0; at < fixture.model.rowCount(); ++at) {
            shown.push_back(fixture.model.index(at).data(DownloadsModel::StatusRole).toString().toStdString());
        }
        return shown;
    };
    // The expected lines are made afresh from the engine's views, in the model's order. A row that
    // kept an old place would differ from its line here.
    const auto worded = [&] {
        std::vector<std::string> made;
        for (const std::int64_t id : fixture.ids()) {
            made.push_back(RillvaneText::Format::status(*fixture.engine.views().view(id), std::nullopt));
        }
        return made;
    };
    EXPECT_EQ(statuses(), worded());
    fixture.engine.manager->pause(1); // 2 starts, the others move up
    EXPECT_EQ(statuses(), worded());
    // The rows run 6, 5, 4, 3, 2, 1, so index 2 is download 4. With 1 paused and 2 started the
    // line is 3, 4, 5, 6: 4 is second and keeps its 400 bytes.
    EXPECT_EQ(fixture.model.index(2).data(DownloadsModel::StatusRole).toString().toStdString(),
              "2nd in line" + dot + "400 bytes of 1 kB");
    // Moving the last one forward changes the places of those it passes as well, so several rows
    // need new words from a single call.
    fixture.engine.manager->prioritize(6, true);
    EXPECT_EQ(statuses(), worded());
    fixture.engine.manager->remove(4);
    fixture.engine.manager->resume(1);
    EXPECT_EQ(statuses(), worded());
    // Moved several times, and back, between two readings.
    fixture.engine.manager->prioritize(5, true);
    // Each of these calls sends its own notice, but the rows are compared only after the last. A
    // place counted on from a former one, and not taken from the line as it is, would show here.
    fixture.engine.manager->prioritize(3, true);
    fixture.engine.manager->prioritize(3, false);
    fixture.engine.manager->prioritize(5, false);
    EXPECT_EQ(statuses(), worded());
    // Download 3 leaves the line and joins it again. Where it lands is up to the engine, as the
    // expected lines are read from there.
    fixture.engine.manager->pause(3);
    fixture.engine.manager->resume(3);
    EXPECT_EQ(statuses(), worded());
}

TEST(DownloadsModelTest, NoDownloadsPublishesNothing) {
    Fixture fixture(std::vector<DownloadRecord>{});
    // The model was empty before and is empty after, so there is no change to tell its follower
    // of.
    fixture.model.update();
    EXPECT_EQ(fixture.publishes, 0);
    EXPECT_TRUE(rows(fixture.model).empty());
}

TEST(DownloadsModelTest, PlacesFollowTheEnginesQueuePrioritizedFirst) {
    Fixture fixture;
    fixture.engine.manager->pause(5); // frees the one slot: 6 starts
    // The slot went to 6 in the meantime, so 5 has to wait in line behind it.
    fixture.engine.manager->resume(5);
    fixture.engine.manager->prioritize(7, true);
    fixture.model.update();
    const std::vector<std::int64_t> queue = fixture.engine.queue();
    for (const DownloadRow& row : rows(fixture.model)) {
        // The engine's own queue is the measure: a download at index 0 has place 1, and one that
        // isn't in the queue has no place at all.
        const auto at = std::ranges::find(queue, row.id);
        SCOPED_TRACE(row.id);
        if (at == queue.end()) {
            EXPECT_EQ(row.place, std::nullopt);
        } else {
            EXPECT_EQ(row.place, at - queue.begin() + 1);
        }
    }
    ASSERT_FALSE(queue.empty());
    const auto first = fixture.model.row(queue.front());
    // "Next in line" is 12 characters long. Only that much is compared because a part-done
    // download's status goes on with its bytes.
    EXPECT_EQ(first->status.substr(0, 12), "Next in line");
}

TEST(DownloadsModelTest, TheFractionStaysBetweenNothingAndAllAndANegativeSizeIsUnknown) {
    struct Case {
        const char* what;
        DownloadState state;
        std::optional<std::int64_t> size;
        std::int64_t done;
        std::optional<double> fraction;
    };
    // A size of 0 counts as all done, which also avoids dividing by it. 250 of 1000 gives 0.25,
    // and 1500 of 1000 is held at 1.0 instead of 1.5. A negative size is treated as unknown, and a
    // finished download is whole even when its size was never known.
    const std::vector<Case> cases = {
        {"downloading, size 0", DownloadState::downloading(), 0, 0, 1.0},
        {"downloading, size unknown", DownloadState::downloading(), std::nullopt, 10, std::nullopt},
        {"downloading, part-way", DownloadState::downloading(), 1000, 250, 0.25},
        {"downloading, more live bytes than the size", DownloadState::downloading(), 1000, 1500, 1.0},
        {"downloading, negative size", DownloadState::downloading(), -5, 10, std::nullopt},
        {"paused, size 0", DownloadState::paused(), 0, 0, 1.0},
        {"paused, negative size", DownloadState::paused(), -5, 0, std::nullopt},
        {"finished, size unknown", DownloadState::finished(), std::nullopt, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RillvaneEngine::DownloadView view{saved(1, c.state), 0,           std::nullopt, 0, {}, std::nullopt,
                                          std::nullopt,      std::nullopt};
        view.record.size = c.size;
        // One piece without an end can hold any number of bytes done, even more than the size, as
        // the case with 1500 of 1000 needs.
        view.livePieces = RillvaneCore::PieceList{{0, std::nullopt, c.done}};
        EXPECT_EQ(RillvaneUI::rowFraction(view), c.fraction);
    }
}

TEST(DownloadsModelTest, FiltersByStateAndSearchesNamesIgnoringCase) {
    Fixture fixture;
    fixture.model.update();
    RillvaneUI::DownloadsFilter shownRows(fixture.model);
    // Setting the filter and reading the ids in one step shows that the rows are sifted again at
    // once, with no update of the model in between.
    const auto shown = [&](DownloadFilter filter, std::string_view search) {
        shownRows.setFilter(filter, std::string(search));
        return idsOf(shownRows);
    };
    EXPECT_EQ(shown(DownloadFilter::all, ""), (std::vector<std::int64_t>{7, 6, 5, 4, 3, 2, 1}));
    // Paused and waiting ones are active; finished and failed ones are not.
    EXPECT_EQ(shown(DownloadFilter::active, ""), (std::vector<std::int64_t>{7, 6, 5, 4, 3}));
    EXPECT_EQ(shown(DownloadFilter::finished, ""), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(shown(DownloadFilter::failed, ""), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(shown(DownloadFilter::all, "PART.ISO"), (std::vector<std::int64_t>{3}));
    // The search is taken as typed: the leading space is not trimmed, and the name holds none
    // before "part".
    EXPECT_EQ(shown(DownloadFilter::all, " part"), (std::vector<std::int64_t>{}));
    // Only the name is searched, not the status.
    EXPECT_EQ(shown(DownloadFilter::all, "Paused"), (std::vector<std::int64_t>{}));
    // A row has to pass both tests. The name with "part" in it belongs to 3, which is paused and
    // not finished.
    EXPECT_EQ(shown(DownloadFilter::finished, "part"), (std::vector<std::int64_t>{}));

    // Each filter has to survive the way to its raw value and back, so that a stored choice is
    // found again.
    for (DownloadFilter filter : RillvaneUI::DownloadFilters::allCases) {
        EXPECT_EQ(RillvaneUI::DownloadFilters::fromRawValue(RillvaneUI::DownloadFilters::rawValue(filter)), filter);
    }
    // Text that is no raw value gives nothing rather than a fallback, even where it is spelled
    // like the enumerator.
    EXPECT_EQ(RillvaneUI::DownloadFilters::fromRawValue("all"), std::nullopt);
    EXPECT_EQ(RillvaneUI::DownloadFilters::fromRawValue("Done"), std::nullopt);
}

// The search reads plain names letter by letter and others through the full lower-case mapping: either way it finds
// what the lowered name holds, no more and no less.
TEST(DownloadsModelTest, TheSearchFindsWhatTheLoweredNameHolds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Report.PDF", "pdf"},
        {"Report.PDF", "report.pdf"},
        {"Report.PDF", "reports"},
        {"plain", "PLAIN"},
        {"a", "ab"},
        {"", "a"},
        {"abc", ""},
        {"\u0130stanbul.txt", "i"},
        {"\u0130stanbul.txt", "\u0130"},
        {"Kelvin\u212A.bin", "nk"},
        {"STRA\u1E9EE.zip", "stra\u00DF"},
        {"plain.bin", "\u00E9"},
    };
    for (const auto& [name, search] : cases) {
        SCOPED_TRACE(name + " / " + search);
        // matches() expects its second argument in lower case already. The caller lowers the
        // search once instead of once for each name.
        const std::string lowered = System::Unicode::lower(search);
        EXPECT_EQ(RillvaneUI::matches(name, lowered), System::Unicode::lower(name).find(lowered) != std::string::npos);
    }
    // The loop compares two computed answers, which could both be wrong in the same way. These
    // three have their answers written out.
    EXPECT_TRUE(RillvaneUI::matches("Report.PDF", "pdf"));
    EXPECT_FALSE(RillvaneUI::matches("Report.PDF", "reports"));
    EXPECT_TRUE(RillvaneUI::matches("\u0130stanbul.txt", "i"));
}

TEST(DownloadsModelTest, AFinishedFileThatIsGoneHasNothingToCheck) {
    DownloadRecord finished = saved(1, DownloadState::finished());
    finished.name = "gone.bin";
    finished.size = 10;
    // Nothing is put at this path, so the row finds no file although the record says it is
    // finished and still awaits its check.
    finished.file = System::Url::file("/nonexistent-rillvane-test/gone.bin");
    finished.checksum = Checksum(Checksum::Algorithm::sha256, sha256Hex);
    Fixture fixture({finished});
    fixture.model.update();
    const auto row = fixture.model.row(1);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->nothingToCheck);
    // The start and the end are checked apart, so what the status line says between them is left
    // open.
    EXPECT_TRUE(row->status.starts_with("10 bytes")) << row->status;
    EXPECT_TRUE(row->status.ends_with(dot + "SHA-256 not checked: the file is gone")) << row->status;
    EXPECT_EQ(row->status.find("checking"), std::string::npos);
}

TEST(DownloadsModelTest, AFinishedFileAwaitingItsCheckIsLookedAtAgainUntilItIsGone) {
    const System::Url file = System::Url::file("/saved/kept.bin");
    DownloadRecord finished = saved(1, DownloadState::finished());
    finished.name = "kept.bin";
    finished.size = 10;
    finished.file = file;
    finished.checksum = Checksum(Checksum::Algorithm::sha256, sha256Hex);
    Fixture fixture({finished});
    // The file has to be there in the engine's test double before the first update, or the row
    // would start out with nothing to check.
    fixture.engine.files->put(file);
    fixture.model.update();
    ASSERT_NE(fixture.model.row(1), nullptr);
    EXPECT_FALSE(fixture.model.row(1)->nothingToCheck);
    // This update looks for the file again, finds it as before and so publishes nothing.
    fixture.model.update();
    EXPECT_EQ(fixture.publishes, 1) << "nothing changed";

    // The engine is not told of it: the next update still finds the file gone.
    fixture.engine.files->remove(file, std::nullopt);
    fixture.model.update();
    EXPECT_TRUE(fixture.model.row(1)->nothingToCheck);
    EXPECT_EQ(fixture.publishes, 2);
    EXPECT_EQ(fixture.last.changed, (std::set<std::int64_t>{1}));
}

// The model and the list the window shows over it, checked by Qt's model tester at every signal they send, through
// every change that moves rows: downloads added and removed, states changing, places in the line moving, the filter
// and the search; after each, both show the engine's downloads as the window must.
TEST(DownloadsModelTest, KeepsToQtsModelRulesThroughEveryChange) {
    Fixture fixture;
    RillvaneUI::DownloadsFilter shown(fixture.model);
    // The testers are attached while the model is still empty, so they watch the very first rows
    // arrive. In the fatal mode a broken rule ends the run at the signal that broke it.
    QAbstractItemModelTester modelTester(&fixture.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester shownTester(&shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Through the engine's notices, as the application follows them: only the rows they name are read again.
    MarblethCore::Subscription following = fixture.engine.manager->onChange(
        [&](const RillvaneEngine::DownloadManager::Change& change) { fixture.model.update(change); });
    DownloadFilter filter = DownloadFilter::all;
    std::string search;
    // The filter and the search are kept here as well as handed on, because inStep() works out for
    // itself which downloads should pass.
    const auto filterBy = [&](DownloadFilter by, std::string word) {
        filter = by;
        search = std::move(word);
        shown.setFilter(filter, search);
    };
    const auto inStep = [&](const std::string& after) {
        SCOPED_TRACE(after);
        std::vector<std::int64_t> engine;
        std::vector<std::int64_t> passing;
        std::vector<std::string> statuses;
        for (const RillvaneEngine::Download& download : fixture.engine.manager->downloads()) {
            const RillvaneCore::DownloadRecord& record = download.record();
            // The engine lists its downloads oldest first. Putting each at the front turns that
            // into the newest first order the model has to show.
            engine.insert(engine.begin(), record.id);
            if (RillvaneUI::passes(record.state, filter) &&
                System::Unicode::lower(record.displayName()).find(System::Unicode::lower(search)) !=
                    std::string::npos) {
                passing.insert(passing.begin(), record.id);
            }
        }
        EXPECT_EQ(fixture.ids(), engine);
        EXPECT_EQ(idsOf(shown), passing);
        // What a row shows is its download as it is now.
        for (int at = 0; at < shown.rowCount(); ++at) {
            const QModelIndex index = shown.index(at, 0);
            const auto row = fixture.model.row(index.data(DownloadsModel::IdRole).toLongLong());
            // A failed assertion leaves only this lambda, so the steps after it still run.
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(), row->name);
            EXPECT_EQ(index.data(DownloadsModel::StatusRole).toString().toStdString(), row->status);
            EXPECT_EQ(index.data(DownloadsModel::StateRole).toInt(), static_cast<int>(row->state.which()));
        }
    };

    // One full update comes first: the notices name what changed and would not bring in the
    // downloads the engine started with.
    fixture.model.update();
    inStep("the first update");
    filterBy(DownloadFilter::active, "");
    inStep("the active ones");
    for (int n = 1; n <= 3; ++n) {
        fixture.engine.manager->add(url("https://new.example.com/new" + std::to_string(n) + ".bin"),
                                    System::Url::file("/saved", true));
    }
    inStep("three added");
    fixture.engine.manager->pause(7);
    fixture.engine.manager->resume(3);
    // Download 2 had failed and was hidden by the filter for active ones. Resuming it makes a row
    // appear without any download being added.
    fixture.engine.manager->resume(2);
    inStep("paused and resumed");
    fixture.engine.manager->prioritize(6, true);
    fixture.engine.actions->next(9);
    inStep("places moved");
    filterBy(DownloadFilter::finished, "");
    inStep("the finished ones");
    filterBy(DownloadFilter::all, "NEW");
    inStep("a search");
    filterBy(DownloadFilter::all, "new2");
    inStep("a narrower search");
    filterBy(DownloadFilter::active, "");
    fixture.engine.manager->remove(4);
    fixture.engine.manager->remove(8);
    inStep("two removed");
    filterBy(DownloadFilter::failed, "file");
    // Download 1 is finished, so the filter for failed ones hides it. The model loses a row here
    // that the filter over it does not show.
    fixture.engine.manager->remove(1);
    fixture.engine.manager->remove(10);
    inStep("a finished one and a new one removed");
    filterBy(DownloadFilter::all, "");
    // ids() returns a copy, so the loop is not disturbed by the rows that go with each removal.
    for (const std::int64_t id : fixture.ids()) {
        fixture.engine.manager->remove(id);
    }
    inStep("every one removed");
    EXPECT_EQ(fixture.model.rowCount(), 0);
}

// Each row shows its download as it is now.
void expectRowsAsTheyAre(const DownloadsModel& model, const RillvaneEngine::DownloadViews& engine) {
    for (int at = 0; at < model.rowCount(); ++at) {
        const QModelIndex index = model.index(at, 0);
        const auto view = engine.view(index.data(DownloadsModel::IdRole).toLongLong());
        ASSERT_TRUE(view.has_value());
        // The row to compare with is made from the engine's view with no rules, so this check
        // suits models whose settings hold none.
        const DownloadRow now = DownloadRow::make(*view, {}, engine.limitedNetwork());
        EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(), now.name);
        EXPECT_EQ(index.data(DownloadsModel::StatusRole).toString().toStdString(), now.status);
        EXPECT_EQ(index.data(DownloadsModel::StateRole).toInt(), static_cast<int>(now.state.which()));
        EXPECT_EQ(index.data(DownloadsModel::BarRole).toInt(), static_cast<int>(RillvaneUI::RowActions::bar(now)));
        const auto button = RillvaneUI::RowActions::button(now);
        // A row without a button has to answer with an invalid QVariant, not with a number that
        // could be read as some action.
        EXPECT_EQ(index.data(DownloadsModel::ButtonRole),
                  button ? QVariant(static_cast<int>(button->action)) : QVariant());
    }
}

// Steps through which the model follows the engine, each with the filter the window then shows.
struct NoticeStep {
    const char* what;
    // A plain function pointer, so a step can't capture anything: it works only on the engine it
    // is handed.
    void (*act)(RillvaneEngine::DownloadManager& engine);
    DownloadFilter filter;
};

void addNew(RillvaneEngine::DownloadManager& engine, int n) {
    engine.add(url("https://new.example.com/n" + std::to_string(n) + ".bin"), System::Url::file("/saved", true));
}

// Over `mixedList()`, whose ids are 1 to 7: the downloads added are 8, 9 and on.
std::vector<NoticeStep> noticeSteps() {
    using Engine = RillvaneEngine::DownloadManager;
    // The steps build on each other. Ids are given out in order and not used again, so moving,
    // adding or dropping a step that adds downloads shifts the numbers the later ones use.
    return {
        {"two added",
         [](Engine& engine) {
             addNew(engine, 1);
             addNew(engine, 2);
         },
         DownloadFilter::all},
        {"one removed", [](Engine& engine) { engine.remove(3); }, DownloadFilter::active},
        {"added and removed in one batch",
         [](Engine& engine) {
             // The batch lives to the end of the lambda, so all five calls fall within it. A
             // notice for them has to tell of ids that came and went together: 10 and 11 arrive, 9
             // and 1 go, and 11 is already paused.
             Engine::Batch batch(engine);
             addNew(engine, 3); // 10
             engine.remove(9);  // a new one
             addNew(engine, 4); // 11
             engine.remove(1);  // an old one
             engine.pause(11);
         },
         DownloadFilter::active},
        {"changed",
         [](Engine& engine) {
             engine.pause(5);
             engine.setChecksum(2, Checksum(Checksum::Algorithm::md5, std::string(32, 'A')));
         },
         DownloadFilter::failed},
        {"the line moved",
         [](Engine& engine) {
             engine.prioritize(7, true);
             engine.resume(5);
         },
         DownloadFilter::active},
        {"an old one removed after a new one came",
         [](Engine& engine) {
             // A row comes in at the top and another goes from further down within one step, so
             // positions shift both ways before the gathering model hears of it.
             addNew(engine, 5); // 12
             engine.remove(6);
             engine.pause(12);
         },
         DownloadFilter::all},
        {"the last one removed", [](Engine& engine) { engine.remove(12); }, DownloadFilter::finished},
        {"every one removed",
         [](Engine& engine) {
             // The ids are collected first because remove() changes the list that would be walked.
             // By now 1, 3, 6, 9 and 12 are gone, which leaves 2, 4, 5, 7, 8, 10 and 11.
             std::vector<std::int64_t> ids;
             for (const RillvaneEngine::Download& download : engine.downloads()) {
                 ids.push_back(download.id());
             }
             for (std::int64_t id : ids) {
                 engine.remove(id);
             }
         },
         DownloadFilter::all},
    };
}

// A table of steps, each followed by a model given every notice and by one given the step's notices taken together,
// as the application gives them once a frame: after each, both hold the engine's downloads newest first, each row
// what its download shows now, and the filter shows those passing it.
TEST(DownloadsModelTest, FollowsTheNoticesToTheEnginesListAtEveryStep) {
    using Change = RillvaneEngine::DownloadManager::Change;
    Fixture fixture;
    RillvaneEngine::DownloadManager& engine = *fixture.engine.manager;
    DownloadsModel gathering(fixture.engine.views(), [] { return std::vector<Rule>{}; });
    // The handler does nothing, but the model needs a follower: without one it would let its rows
    // go at the next update.
    MarblethCore::Subscription shown = gathering.onRows([](const DownloadsModel::Published&) {});
    RillvaneUI::DownloadsFilter filtered(fixture.model);
    Change pending;
    // The fixture's model is updated within each notice, while `pending` adds the same notices up
    // for the other one. The subscription is declared after all it captures and so ends before
    // them.
    MarblethCore::Subscription following = engine.onChange([&](const Change& change) {
        fixture.model.update(change);
        pending.absorb(change);
    });
    fixture.model.update();
    gathering.update();
    for (const NoticeStep& step : noticeSteps()) {
        SCOPED_TRACE(step.what);
        step.act(engine);
        // The exchange hands over what has gathered and leaves an empty notice behind, so the next
        // step starts from nothing.
        gathering.update(std::exchange(pending, {}));
        filtered.setFilter(step.filter, "");
        std::vector<std::int64_t> listed;
        std::vector<std::int64_t> passing;
        for (const RillvaneEngine::Download& download : engine.downloads()) {
            listed.insert(listed.begin(), download.id());
            if (RillvaneUI::passes(download.record().state, step.filter)) {
                passing.insert(passing.begin(), download.id());
            }
        }
        // The expected ids come from the engine's list and passes(), not from the model, so a row
        // wrongly kept or dropped by either layer is seen.
        EXPECT_EQ(idsOf(filtered), passing);
        for (const DownloadsModel* model : {&fixture.model, &gathering}) {
            // This has to hold before the rows are compared: each of them is looked up in the
            // engine by its id, and one that no longer exists there has no view.
            ASSERT_EQ(idsOf(*model), listed);
            expectRowsAsTheyAre(*model, fixture.engine.views());
        }
    }
}

} // namespace
