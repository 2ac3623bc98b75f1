// The queue order and the commands on one download and on all of them.

#include "EngineFixture.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

namespace EngineTesting {
namespace {

using RillvaneCore::Checksum;
using RillvaneCore::Piece;

// Drives the download manager through its commands and compares what results: records, queue
// order, saves, log lines and change notices. Most tests load saved records first, either offline,
// where nothing queued is begun, or online with transfers running against a scripted transport.
// They then give a command and look both at its effect and at what it must leave alone. Many
// expected values are counts taken just before the command, so the order of snapshot, command and
// check matters. The later tests rebuild the queue from the records, or the list from the notices,
// and hold that against what the manager keeps.
class Commands : public EngineTest {};

// One row of the order table: the records to load and the ids expected from the head of the queue
// on. Either optional may be absent: a missing queueOrder falls back to the id, and a missing
// prioritized counts as false.
struct OrderCase {
    std::string name;
    // id, queueOrder, prioritized
    std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<bool>>> downloads;
    std::vector<std::int64_t> order;
};

// GoogleTest finds this overload through the argument's namespace and names the case by it in
// failure messages; without it, a struct with no stream operator is printed as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class QueueOrder : public Commands, public testing::WithParamInterface<OrderCase> {};

// In every row the expected order differs from the order listed, which is also the order of the
// resumes, so a queue that merely kept arrivals in order would fail each case.
TEST_P(QueueOrder, PutsPrioritizedFirstThenByQueueKeyThenById) {
    std::vector<DownloadRecord> records;
    for (const auto& [id, order, prioritized] : GetParam().downloads) {
        // Loaded as paused, so that the resume below is what puts each one into the queue.
        DownloadRecord made = saved(id, DownloadState::paused());
        made.queueOrder = order;
        made.prioritized = prioritized;
        records.push_back(made);
    }
    startOffline(records);
    for (const auto& made : records) {
        manager->resume(made.id); // queued, and offline nothing begins it
    }
    EXPECT_EQ(queueIDs(), GetParam().order);
}

// The key is queueOrder, or the id where that is absent. In EqualKeysBySmallerId both downloads
// have key 5, download 7 by its order and download 5 by its id, so the smaller id goes first.
// Priority is compared before the key, so a key of 100 does not hold 9 back, and -1 sorts below
// the keys 1 and 2.
INSTANTIATE_TEST_SUITE_P(Cases, QueueOrder,
                         testing::ValuesIn(std::vector<OrderCase>{
                             {"ById", {{3, {}, {}}, {1, {}, {}}, {2, {}, {}}}, {1, 2, 3}},
                             {"EqualKeysBySmallerId", {{7, 5, {}}, {5, {}, {}}}, {5, 7}},
                             {"PrioritizedFirstWhateverItsKey", {{1, {}, {}}, {9, 100, true}, {2, {}, {}}}, {9, 1, 2}},
                             {"FalseCountsAsNotPrioritized", {{2, {}, false}, {1, {}, {}}}, {1, 2}},
                             {"AnOrderBelowEveryIdGoesFirst", {{1, {}, {}}, {2, {}, {}}, {3, -1, {}}}, {3, 1, 2}},
                         }),
                         [](const auto& info) { return info.param.name; });

// The record and the log line are there as soon as add returns, while the save waits for the end
// of the turn. The checks before and after endTurn therefore cannot change places.
TEST_F(Commands, AddMakesAQueuedRecordLogsSavesAndReports) {
    startOffline({});
    // Counted after the start, so that a notice sent by the start itself is not taken for the
    // add's.
    const int before = changes;
    // An MD5 digest is 16 bytes, which makes 32 hex digits.
    const auto checksum = Checksum(Checksum::Algorithm::md5, std::string(32, 'A'));
    const Download& added = manager->add(link(1), folder, url("https://site.example/page"), checksum, true);
    EXPECT_EQ(added.id(), 1);
    const DownloadRecord& made = added.record();
    EXPECT_EQ(made.url, link(1));
    EXPECT_EQ(made.folder, folder);
    EXPECT_EQ(made.referrer, url("https://site.example/page"));
    EXPECT_EQ(made.added, today);
    EXPECT_EQ(made.state, DownloadState::queued());
    EXPECT_EQ(made.checksum, checksum);
    EXPECT_EQ(made.autoFolder, true);
    EXPECT_FALSE(made.resumable);
    EXPECT_TRUE(made.pieces.empty());
    EXPECT_TRUE(logged("downloads", "download 1 added"));
    EXPECT_FALSE(store->lastSaved()) << "saved at the end of the turn";
    endTurn();
    EXPECT_EQ(store->lastSaved()->size(), 1u);
    EXPECT_EQ(changes, before + 1);

    // Only the link and the folder are given here, so the checks below show what add stores for
    // arguments left out: nothing, rather than a default value.
    const Download& again = manager->add(link(1), folder);
    EXPECT_EQ(again.id(), 2) << "the same link makes a second download";
    EXPECT_EQ(again.record().autoFolder, std::nullopt) << "never stored as false";
    EXPECT_EQ(again.record().checksum, std::nullopt);
    check();
}

// With the largest 64-bit id taken, one past the highest would overflow. The new ids come from the
// bottom instead: 1 is in use, so the first add gets 2 and the second 3.
TEST_F(Commands, AfterASavedIdAtTheTopOfTheRangeAddTakesTheLowestFreeId) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    DownloadRecord highest = saved(1, DownloadState::paused());
    highest.id = top;
    startOffline({saved(1, DownloadState::paused()), highest});
    EXPECT_EQ(manager->add(link(2), folder).id(), 2);
    EXPECT_EQ(manager->add(link(3), folder).id(), 3);
    // Each id still reaches its own download.
    EXPECT_EQ(record(top).state, DownloadState::paused());
    EXPECT_EQ(record(2).url, link(2));
    EXPECT_EQ(record(3).url, link(3));
    // Two loaded and two added: no add took an id in use and replaced its download.
    EXPECT_EQ(std::ranges::distance(manager->downloads()), 4);
    check();
}

// Online and with a free slot, the new download leaves the queue before add returns, so a caller
// cannot count on finding it queued.
TEST_F(Commands, AddReturnsADownloadThatMayAlreadyBeStarting) {
    startManager();
    const Download& added = manager->add(link(1), folder);
    EXPECT_EQ(added.record().state, DownloadState::starting());
}

// The state a download is in when a command comes and the state it must be in afterwards. Where
// `after` is absent, expectCommand also demands no log line, no save and no change notice.
struct StateCase {
    std::string name;
    DownloadState before;
    std::optional<DownloadState> after; // absent: the command does nothing
};

// As for OrderCase, so that a failing row is named.
void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

// Each case is loaded (or added) while offline, so the pump begins nothing.
class PauseAndResume : public Commands {
protected:
    // Brings up one download in the wanted state and returns its id, 1 on both paths, which the
    // log check in expectCommand relies on. A queued one is made by add, because a record saved as
    // queued is not in line after an offline start, and the assertion on the state before the
    // command would fail.
    std::int64_t prepare(const DownloadState& wanted) {
        if (wanted == DownloadState::queued()) {
            startOffline({});
            return manager->add(link(1), folder).id();
        }
        startOffline({saved(1, wanted)});
        return 1;
    }

    // Gives one command to a freshly prepared download and compares state, log, saves and notices
    // with what they were before. An accepted command must change the state, log its verb and
    // save; a refused one must leave all four as they were.
    void expectCommand(const StateCase& c, const std::string& verb, const std::function<void(std::int64_t)>& command) {
        const std::int64_t id = prepare(c.before);
        ASSERT_EQ(record(id).state, c.before);
        // Settles the save and the notice still owed for an add in prepare. Without this they
        // could fall after the snapshots below and be counted as the command's own.
        endTurn();
        const std::size_t saves = store->saves().size();
        const int before = changes;
        command(id);
        check();
        const bool loggedIt = logged("downloads", "download 1 " + verb);
        if (c.after) {
            EXPECT_EQ(record(id).state, *c.after);
            EXPECT_TRUE(loggedIt);
            EXPECT_GT(store->saves().size(), saves);
        } else {
            EXPECT_EQ(record(id).state, c.before);
            EXPECT_FALSE(loggedIt);
            EXPECT_EQ(store->saves().size(), saves);
            EXPECT_EQ(changes, before);
        }
    }
};

// A suite of its own, as is Resuming, because a table of values is bound to a suite and the two
// commands accept different states.
class Pausing : public PauseAndResume, public testing::WithParamInterface<StateCase> {};

TEST_P(Pausing, AcceptsOnlyWhatMayBePaused) {
    expectCommand(GetParam(), "paused", [this](std::int64_t id) { manager->pause(id); });
}

// Pause takes what is in line or waiting, whatever it waits for. A failed or finished download
// stays as it is, so pausing never hides a failure. The running states are not in this table,
// since they need the engine online; tests further down cover them.
INSTANTIATE_TEST_SUITE_P(Cases, Pausing,
                         testing::ValuesIn(std::vector<StateCase>{
                             {"Queued", DownloadState::queued(), DownloadState::paused()},
                             {"WaitingOffline", DownloadState::waiting(Wait::offline), DownloadState::paused()},
                             {"WaitingForALink", DownloadState::waiting(Wait::linkExpired), DownloadState::paused()},
                             {"Paused", DownloadState::paused(), std::nullopt},
                             {"Failed", DownloadState::failed("gone"), std::nullopt},
                             {"Finished", DownloadState::finished(), std::nullopt},
                         }),
                         [](const auto& info) { return info.param.name; });

class Resuming : public PauseAndResume, public testing::WithParamInterface<StateCase> {};

TEST_P(Resuming, AcceptsOnlyWhatMayBeResumed) {
    expectCommand(GetParam(), "resumed", [this](std::int64_t id) { manager->resume(id); });
}

// Resume differs from pause in taking failed downloads. A download waiting for the network is
// queued even though the engine is still offline, and then stays in line. Resume on a single id is
// also wider than resumeAll, which leaves both of the waiting rows as they are.
INSTANTIATE_TEST_SUITE_P(Cases, Resuming,
                         testing::ValuesIn(std::vector<StateCase>{
                             {"Paused", DownloadState::paused(), DownloadState::queued()},
                             {"Failed", DownloadState::failed("gone"), DownloadState::queued()},
                             {"WaitingOffline", DownloadState::waiting(Wait::offline), DownloadState::queued()},
                             {"WaitingForALink", DownloadState::waiting(Wait::linkExpired), DownloadState::queued()},
                             {"Queued", DownloadState::queued(), std::nullopt},
                             {"Finished", DownloadState::finished(), std::nullopt},
                         }),
                         [](const auto& info) { return info.param.name; });

// A command for an id that no download has is a quiet no-op, so a caller may still hold the id of
// a download that was removed. The lookup answers with a null pointer, which callers have to
// check.
TEST_F(Commands, AnUnknownIdDoesNothing) {
    startOffline({saved(1, DownloadState::paused())});
    const std::size_t saves = store->saves().size();
    const std::size_t lines = log.lines().size();
    const int before = changes;
    manager->pause(5);
    manager->resume(5);
    manager->remove(5);
    manager->updateLink(5, link(9));
    EXPECT_EQ(manager->download(5), nullptr);
    EXPECT_EQ(store->saves().size(), saves);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(changes, before);
}

// With a single slot the second download has to wait. Pausing the first gives the slot back, and
// the second takes it without the clock being run on.
TEST_F(Commands, PauseStopsARunningDownloadAndLetsTheNextOneStart) {
    Config config;
    config.simultaneous = 1;
    startManager(config);
    const std::int64_t first = addServed(link(1), resource(8 * MiB, 1));
    const std::int64_t second = addServed(link(2), resource(8 * MiB, 2));
    run(1);
    ASSERT_EQ(state(first), Case::downloading);
    ASSERT_EQ(state(second), Case::queued);
    manager->pause(first);
    check();
    EXPECT_EQ(state(first), Case::paused);
    // Only the first download has had the slot so far, so the first transfer made is its own.
    EXPECT_TRUE(transport->transfers()[0]->cancelled());
    EXPECT_EQ(state(second), Case::starting);
}

// The 503 leaves the download waiting with a retry scheduled. Pause has to take that timer back as
// well as change the state, or the download would start again by itself after the user stopped it.
TEST_F(Commands, PauseDuringARetryCancelsTheTimer) {
    startManager();
    // Scripted before the download is added, so that its first request meets this answer rather
    // than the served body.
    transport->script(Answer{.status = 503});
    const std::int64_t id = addServed(link(1), resource(MiB));
    run(0.05);
    ASSERT_EQ(record(id).state, DownloadState::waiting(Wait::retrying));
    manager->pause(id);
    check();
    EXPECT_EQ(state(id), Case::paused);
    EXPECT_FALSE(live(id).retryPending);
    const std::size_t started = transport->transfers().size();
    run(10);
    EXPECT_EQ(transport->transfers().size(), started) << "the cancelled retry never fires";
}

// A download waiting out a back-off, whether it waits to retry or downloads on no connection meanwhile, tries again
// as soon as it is resumed, alone or with all: in its slot, keeping its count of failures.
struct RetryResumed {
    const char* name;
    // Chooses resumeAll over resume on the one id; both must have the same effect here.
    bool all;
    bool pieceLeftRunning; // two pieces: the other keeps running, then finishes, while the failed one waits
};

class CommandsRetryResumed : public Commands, public testing::WithParamInterface<RetryResumed> {};

// Both shapes come to a point with no connection open and a retry pending, but in different
// states. With one piece, the failed transfer leaves the download waiting to retry. With two, the
// download goes on as downloading while the second piece runs, and still does when that piece has
// ended. After the resume the same checks hold for both.
TEST_P(CommandsRetryResumed, TriesAgainNow) {
    // Well above the short steps the clock is run on below, so the transfer counted at the end
    // comes from the resume and not from the retry falling due.
    tunables.backoff = RillvaneCore::Backoff{20, 60};
    // No bytes flow by themselves, so the open transfer moves only when it is failed or pumped by
    // hand below.
    transport->flow().bytesPerStep = 0;
    const bool twoPieces = GetParam().pieceLeftRunning;
    const Resource served = resource(2 * MiB);
    // A piece is its start, its end and the bytes it already has. Of the two, the second has MiB -
    // 1000 of its MiB, so pumping 1000 bytes ends it. The first has none, so its request begins at
    // 0, which is how the handler tells it apart.
    store->stored = {interrupted(1, served,
                                 twoPieces ? std::vector<Piece>{Piece{0, MiB, 0}, Piece{MiB, 2 * MiB, MiB - 1000}}
                                           : std::vector<Piece>{Piece{0, 2 * MiB, MiB}})};
    if (twoPieces) {
        // The first piece's server is busy, and the wait it asks for is not cut short when the other piece ends.
        transport->handler = [refused = false](const RillvaneEngine::TransferRequest& request) mutable {
            // The exchange is evaluated only for a request from 0, so the one refusal is kept for
            // the first piece whichever request comes first. Its next request finds `refused` set
            // and goes through, which the resume needs.
            const bool refuse = request.from == 0 && !std::exchange(refused, true);
            return refuse ? std::optional(Answer{.status = 503}) : std::nullopt;
        };
    }
    startManager();
    run(0.05);
    // The only piece's transfer in one shape; in the other the second piece's, the first having
    // been refused already.
    ASSERT_EQ(get(1).connections(), 1);
    if (!twoPieces) {
        transport->running().front()->fail();
    }
    run(0.05);
    if (twoPieces) {
        // The other piece ends; with no connection left the download says when it tries again.
        transport->running().front()->pump(1000);
        run(0.05);
        ASSERT_EQ(state(1), Case::downloading);
        ASSERT_EQ(get(1).connections(), 0);
    } else {
        ASSERT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    }
    ASSERT_TRUE(get(1).job().retryingIn());
    // Exactly one more transfer may follow: where there are two pieces, the one that ended must
    // not be asked for again.
    const std::size_t started = transport->transfers().size();
    const int failures = live(1).failures;
    GetParam().all ? manager->resumeAll() : manager->resume(1);
    check();
    EXPECT_EQ(transport->transfers().size(), started + 1) << "the waiting piece is asked for at once";
    EXPECT_EQ(state(1), Case::downloading);
    EXPECT_FALSE(live(1).retryPending);
    EXPECT_EQ(live(1).failures, failures) << "a retry, not a fresh start";
    EXPECT_TRUE(logged("downloads", "download 1 tries again now"));
}

INSTANTIATE_TEST_SUITE_P(Ways, CommandsRetryResumed,
                         testing::Values(RetryResumed{"WaitingToRetry", false, false},
                                         RetryResumed{"WaitingToRetryWithAll", true, false},
                                         RetryResumed{"OnNoConnection", false, true},
                                         RetryResumed{"OnNoConnectionWithAll", true, true}),
                         [](const testing::TestParamInfo<RetryResumed>& info) { return std::string(info.param.name); });

// Checksums and finishes are held back by hand, so that pause can be tried while the download
// stands in each of the two closing states.
TEST_F(Commands, VerifyingAndFinishingAreNeverPaused) {
    startManager();
    files->deferChecksums = true;
    transport->server().serve(link(1), resource(MiB));
    const std::int64_t id =
        manager->add(link(1), folder, std::nullopt, Checksum(Checksum::Algorithm::sha1, std::string(40, 'b'))).id();
    ASSERT_TRUE(runUntil(id, Case::verifying, 60));
    manager->pause(id);
    EXPECT_EQ(state(id), Case::verifying);
    // Has to be set before the checksum is released, or the download could pass through finishing
    // before pause is tried there.
    files->deferFinishes = true;
    files->releaseChecksum();
    run(0.1);
    ASSERT_EQ(state(id), Case::finishing);
    manager->pause(id);
    EXPECT_EQ(state(id), Case::finishing);
    check();
}

// With two slots for five downloads, three are still in line. Pausing one by one would free a slot
// each time and let the next in line begin, so the count of transfers must not grow. All five
// changes go out as one save and one notice.
TEST_F(Commands, PauseAllPausesEveryoneWithOneSaveAndStartsNothingOnTheWay) {
    Config config;
    config.simultaneous = 2;
    startManager(config);
    for (int n = 1; n <= 5; ++n) {
        addServed(link(n), resource(4 * MiB, n));
    }
    run(0.5);
    const std::size_t started = transport->transfers().size();
    // Taking the count also starts it afresh, so the saves made by the start and the adds are not
    // counted below.
    store->takeSaveCount();
    const int before = changes;

    manager->pauseAll();
    check();
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(state(n), Case::paused) << n;
        EXPECT_TRUE(logged("downloads", "download " + std::to_string(n) + " paused"));
    }
    EXPECT_EQ(transport->transfers().size(), started) << "no queued download was begun only to be paused";
    EXPECT_EQ(store->takeSaveCount(), 1u);
    EXPECT_EQ(changes, before + 1);
    // With nothing left running, the periodic tick has to stop too.
    EXPECT_FALSE(manager->bookkeeping().ticking);
}

// Narrower than resume on one id, which would queue downloads 3 and 5 as well. Download 5 was
// saved as downloading and is waiting for the network by the time resumeAll comes, because the
// start was offline.
TEST_F(Commands, ResumeAllResumesPausedHeldAndFailedDownloadsOnly) {
    startOffline({saved(1, DownloadState::paused()), saved(2, DownloadState::failed("no")),
                  saved(3, DownloadState::waiting(Wait::linkExpired)), saved(4, DownloadState::paused()),
                  saved(5, DownloadState::downloading())});
    manager->resumeAll();
    check();
    EXPECT_EQ(state(1), Case::queued);
    EXPECT_EQ(state(2), Case::queued) << "a failed download is tried again";
    EXPECT_EQ(record(3).state, DownloadState::waiting(Wait::linkExpired)) << "it needs a fresh link";
    EXPECT_EQ(state(4), Case::queued);
    EXPECT_EQ(record(5).state, DownloadState::waiting(Wait::offline)) << "it needs the network";
}

// All three are loaded paused, so both slots are free when resumeAll comes: 1 and 2 take them in
// queue order and 3 stays in line. One save covers the three changes.
TEST_F(Commands, ResumeAllStartsWhatFitsOnce) {
    Config config;
    config.simultaneous = 2;
    // The store has to be filled before the manager starts, since the start is what loads it.
    store->stored = {saved(1, DownloadState::paused()), saved(2, DownloadState::paused()),
                     saved(3, DownloadState::paused())};
    for (int n = 1; n <= 3; ++n) {
        transport->server().serve(link(n), resource(MiB, n));
    }
    startManager(config);
    store->takeSaveCount();
    manager->resumeAll();
    check();
    EXPECT_EQ(state(1), Case::starting);
    EXPECT_EQ(state(2), Case::starting);
    EXPECT_EQ(state(3), Case::queued);
    EXPECT_EQ(store->takeSaveCount(), 1u);
}

TEST_F(Commands, RemoveDeletesThePartialFileUnlessTheDownloadFinished) {
    startManager();
    const Resource served = resource(MiB, 1);
    const std::int64_t finished = addServed(link(1), served);
    ASSERT_TRUE(runUntil(finished, Case::finished));
    // Copied while the record exists; after the remove there is no record to read the location
    // from. The same goes for `partial` below.
    const System::Url file = *record(finished).file;
    const std::int64_t paused = addServed(link(2), resource(8 * MiB, 2));
    run(0.5);
    manager->pause(paused);
    const System::Url partial = *record(paused).partial;
    ASSERT_TRUE(files->has(partial));
    const int before = changes;

    manager->remove(finished);
    manager->remove(paused);
    check();
    EXPECT_TRUE(files->has(file)) << "a finished file is never deleted";
    EXPECT_FALSE(files->has(partial));
    EXPECT_TRUE(manager->downloads().empty());
    EXPECT_TRUE(logged("downloads", "download 1 removed"));
    EXPECT_TRUE(logged("downloads", "download 2 removed"));
    // Each remove sends its own notice, where pauseAll sends one for everything it pauses.
    EXPECT_EQ(changes, before + 2);
    EXPECT_TRUE(store->lastSaved()->empty());
}

TEST_F(Commands, RemovingARunningDownloadStopsItsTransfersAndDropsItsEvents) {
    startManager();
    const std::int64_t id = addServed(link(1), resource(8 * MiB));
    run(0.5);
    // A copy of the list taken before the remove, so that the transfers it stops can still be
    // looked at afterwards.
    const auto running = transport->running();
    ASSERT_FALSE(running.empty());
    manager->remove(id);
    check();
    EXPECT_TRUE(std::ranges::all_of(running, [](const auto& transfer) { return transfer->cancelled(); }));
    // A transfer's end may arrive after its download has gone. This delivers one late: it must
    // find no download to act on, and neither the server counts nor the tick may come back because
    // of it.
    running.front()->inject(RillvaneEngine::TransferEvents::Finished{5});
    run(1);
    EXPECT_TRUE(manager->bookkeeping().servers.empty());
    EXPECT_FALSE(manager->bookkeeping().ticking);
}

// The new link takes effect without a restart: the state and the number of pieces stay, and only
// requests made from then on go to the new address.
TEST_F(Commands, UpdateLinkKeepsARunningDownloadGoingOverTheNewLink) {
    startManager();
    const Resource served = resource(6 * MiB);
    const std::int64_t id = addServed(link(1), served);
    run(0.5);
    ASSERT_EQ(state(id), Case::downloading);
    const auto pieces = record(id).pieces.size();
    const System::Url fresh = url("https://mirror.example.net/file1.bin");
    // The same bytes under the new address, so that what came over the old link and what comes
    // over the new one fit together. Served before the change, as a new request may go there at
    // once.
    transport->server().serve(fresh, served);

    manager->updateLink(id, fresh);
    check(); // the running transfers now count against the mirror's server
    EXPECT_EQ(state(id), Case::downloading);
    EXPECT_EQ(record(id).url, fresh);
    // Belongs to the old link, so it goes with it.
    EXPECT_EQ(record(id).finalURL, std::nullopt);
    EXPECT_EQ(record(id).pieces.size(), pieces);
    EXPECT_TRUE(logged("downloads", "download 1 has a new link"));
    // Transfers from this index on were requested after the change, so each of them must carry the
    // new link.
    const std::size_t before = transport->transfers().size();
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
    for (std::size_t i = before; i < transport->transfers().size(); ++i) {
        EXPECT_EQ(transport->transfers()[i]->request().url, fresh);
    }
}

// A new link also queues what had failed or was paused, not just what waited for a link. A
// download waiting for the network keeps its state, though resume on its id would have queued it.
TEST_F(Commands, UpdateLinkQueuesAgainWhatWaitedForIt) {
    startOffline({saved(1, DownloadState::waiting(Wait::linkExpired)), saved(2, DownloadState::failed("x")),
                  saved(3, DownloadState::paused()), saved(4)});
    for (std::int64_t id = 1; id <= 4; ++id) {
        manager->updateLink(id, link(10 + static_cast<int>(id)));
    }
    check();
    EXPECT_EQ(state(1), Case::queued);
    EXPECT_EQ(state(2), Case::queued);
    EXPECT_EQ(state(3), Case::queued);
    EXPECT_EQ(record(4).state, DownloadState::waiting(Wait::offline)) << "waiting offline, with the new link";
    EXPECT_EQ(record(4).url, link(14));
}

TEST_F(Commands, ResumingAnInterruptedDownloadOverAFreshLinkGoesOnFromItsBytes) {
    const Resource served = resource(4 * MiB);
    store->stored = {interrupted(1, served, {Piece{0, 2 * MiB, MiB}, Piece{2 * MiB, 4 * MiB, 0}},
                                 DownloadState::waiting(Wait::linkExpired))};
    startManager();
    const System::Url fresh = url("https://mirror.example.net/file1.bin");
    transport->server().serve(fresh, served);
    manager->updateLink(1, fresh);
    check();
    EXPECT_EQ(state(1), Case::downloading);
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
    // The saved record already tells the pieces apart, so the download asks for the missing bytes
    // straight away.
    EXPECT_EQ(probes(), 0u);
    // The first piece starts at 0 and already has 1 MiB, so its request begins at byte 1 MiB.
    EXPECT_EQ(transport->requests().front().from, MiB);
}

// The queue the engine keeps in order as downloads come, go and change keys is the queued downloads sorted afresh
// by their records, with places to match, after every step of a script of the commands that touch the order.
TEST_F(Commands, TheQueueKeptInOrderIsAFreshSortAfterEveryCommand) {
    std::vector<DownloadRecord> records;
    // Downloads 3 and 6 come up paused. Of the rest, 7 is prioritized and takes the only slot, and
    // 5 has key -3, so the line after the start is 5, 1, 2, 4, 8.
    for (std::int64_t id = 1; id <= 8; ++id) {
        DownloadRecord made = saved(id, id % 3 == 0 ? DownloadState::paused() : DownloadState::queued());
        if (id == 5) {
            made.queueOrder = -3;
        }
        if (id == 7) {
            made.prioritized = true;
        }
        records.push_back(made);
    }
    Config one;
    one.simultaneous = 1;
    store->stored = records;
    startManager(one); // the prioritized one starts; nothing is served, so it stays starting
    // Works out the expected line from the records alone, without asking the manager for its
    // queue, so a mistake in keeping that queue cannot show up on both sides of the comparison.
    const auto fresh = [this] {
        std::vector<const Download*> queued;
        for (const Download& download : manager->downloads()) {
            if (download.record().state.which() == Case::queued) {
                queued.push_back(&download);
            }
        }
        std::ranges::sort(queued, [](const Download* a, const Download* b) {
            // False sorts before true, so `!= true` puts the prioritized ones first and treats
            // absent like false. The id comes last and differs for each download, which leaves
            // only one possible order.
            const auto key = [](const Download* download) {
                return std::tuple(download->record().prioritized != true, download->record().queueKey(),
                                  download->id());
            };
            return key(a) < key(b);
        });
        std::vector<std::int64_t> ids;
        for (const Download* download : queued) {
            ids.push_back(download->id());
        }
        return ids;
    };
    // The action is a function, so that a call such as fresh().front() is worked out when its step
    // runs, against the line the earlier steps left.
    struct Step {
        std::string name;
        std::function<void()> act;
    };
    // The steps run in order on one manager and build on each other, so moving one can change what
    // a later one acts on. The first does nothing, which checks the line as loaded. The two added
    // are 9 and 10, so once the head, 5, is paused the line is 1, 2, 4, 8, 9, 10. Removing 7 frees
    // the only slot for the next in line.
    const std::vector<Step> steps = {
        {"started", [] {}},
        {"two added",
         [&] {
             manager->add(link(20), folder);
             manager->add(link(21), folder);
         }},
        {"the head paused", [&] { manager->pause(fresh().front()); }},
        {"a paused one resumed", [&] { manager->resume(3); }},
        {"the last in line next", [&] { manager->downloadNext(fresh().back()); }},
        {"a paused one next", [&] { manager->downloadNext(6); }},
        {"one in the middle prioritized", [&] { manager->prioritize(4, true); }},
        {"its priority ended", [&] { manager->prioritize(4, false); }},
        {"a queued one removed", [&] { manager->remove(fresh()[1]); }},
        {"the running one removed", [&] { manager->remove(7); }},
        {"all paused", [&] { manager->pauseAll(); }},
        {"all resumed", [&] { manager->resumeAll(); }},
        {"a paused one prioritized",
         [&] {
             manager->pause(8);
             manager->prioritize(8, true);
         }},
        {"offline", [&] { manager->setOnline(false); }},
        {"online", [&] { manager->setOnline(true); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        check();
        const std::vector<std::int64_t> order = fresh();
        EXPECT_EQ(queueIDs(), order);
        for (const RillvaneEngine::DownloadView& view : views().all()) {
            const auto at = std::ranges::find(order, view.id());
            EXPECT_EQ(view.place,
                      at == order.end() ? std::nullopt : std::optional<std::int64_t>(at - order.begin() + 1))
                << "download " << view.id();
            EXPECT_EQ(views().view(view.id())->place, view.place) << "download " << view.id();
        }
    }
}

// A change notice names the downloads that changed since the one before, those running among them, and says when
// the list or the line changed shape; a notice with nothing changed names nothing.
TEST_F(Commands, ANoticeNamesWhatChangedSinceTheOneBefore) {
    std::vector<DownloadRecord> records;
    for (std::int64_t id = 1; id <= 5; ++id) {
        records.push_back(saved(id, id == 5 ? DownloadState::finished() : DownloadState::queued()));
    }
    startOffline(records);
    std::vector<DownloadManager::Change> notices;
    int unnamedRunning = 0;
    // Subscribed after the start, so the notice that adds the loaded downloads is not among those
    // gathered.
    MarblethCore::Subscription following = manager->onChange([&](const DownloadManager::Change& change) {
        for (const Download* running : manager->moving()) {
            const bool added = std::ranges::any_of(
                change.added, [&](const DownloadManager::Change::Added& each) { return each.id == running->id(); });
            // Reads as (added or changed) ? 0 : 1, since the conditional binds last. A download
            // that starts in the same notice that adds it counts as named through `added`. The
            // binary search relies on `changed` being in ascending order.
            unnamedRunning += added || std::ranges::binary_search(change.changed, running->id()) ? 0 : 1;
        }
        notices.push_back(change);
    });
    // The reference points into `notices`, which may move its elements when another notice
    // arrives, so it is fetched anew for each check rather than kept across a command.
    const auto last = [&]() -> const DownloadManager::Change& {
        EXPECT_FALSE(notices.empty());
        return notices.back();
    };

    manager->setChecksum(5, Checksum(Checksum::Algorithm::md5, std::string(32, 'A')));
    EXPECT_EQ(last().changed, std::vector<std::int64_t>{5});
    EXPECT_TRUE(last().added.empty());
    EXPECT_TRUE(last().removed.empty());
    EXPECT_FALSE(last().queueMoved);

    // Offline, nothing is in line.
    manager->prioritize(3, true);
    EXPECT_EQ(last().changed, std::vector<std::int64_t>{3});
    EXPECT_FALSE(last().queueMoved);

    {
        // Holds the notices back until it is destroyed at the end of the block, so the two pauses
        // are told in one.
        DownloadManager::Batch batch(*manager);
        manager->pause(1);
        manager->pause(2);
    }
    EXPECT_EQ(last().changed, (std::vector<std::int64_t>{1, 2}));

    // A new download is told as added at the end of the list, not as changed; the line grew.
    manager->add(link(9), folder);
    // Downloads 1 to 5 fill positions 0 to 4, so the new one, 6, goes in at position 5.
    EXPECT_EQ(last().added, (std::vector<DownloadManager::Change::Added>{{.id = 6, .position = 5}}));
    EXPECT_TRUE(last().queueMoved);
    EXPECT_TRUE(last().changed.empty());

    // Online, the three in line start; every notice names whatever runs as it is sent.
    const std::size_t online = notices.size();
    manager->setOnline(true);
    EXPECT_EQ(last().changed, (std::vector<std::int64_t>{3, 4, 6}));
    EXPECT_TRUE(std::any_of(notices.begin() + static_cast<std::ptrdiff_t>(online), notices.end(),
                            [](const DownloadManager::Change& change) { return change.queueMoved; }));
    // One that stopped is named by the notice after it stopped, and not again.
    manager->pause(3);
    EXPECT_TRUE(std::ranges::find(last().changed, 3) != last().changed.end());
    // Download 5 is finished and does not run, so the notice names it for its own change and the
    // others only because they are running. Download 3 has stopped and was told already, so it
    // must be missing.
    manager->setChecksum(5, std::nullopt);
    std::vector<std::int64_t> expected{5};
    for (const Download* running : manager->moving()) {
        expected.push_back(running->id());
    }
    // Notices list the changed ids in ascending order.
    std::ranges::sort(expected);
    EXPECT_EQ(last().changed, expected);

    const std::size_t ticking = notices.size();
    run(2);
    EXPECT_GT(notices.size(), ticking) << "the ticks' notices";
    EXPECT_EQ(unnamedRunning, 0);
    check();
}

// What a reader that follows the notices holds: the engine's ids in list order, as `Change` says to get there.
void follow(std::vector<std::int64_t>& list, const DownloadManager::Change& change) {
    // Removals go first, because the positions of the added are those in the list after them. Take
    // the list 1, 2, 3 with 1 removed and 4 added at 2: erasing first gives 2, 3, 4, while
    // inserting first would give 2, 4, 3.
    std::erase_if(list, [&](std::int64_t id) { return std::ranges::binary_search(change.removed, id); });
    for (const DownloadManager::Change::Added& added : change.added) {
        // A position equal to the size appends. A larger one would insert out of bounds, so the
        // assertion leaves the function before that.
        ASSERT_LE(added.position, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(added.position), added.id);
    }
}

// Notices taken together (the application shows those of one turn at once) tell what the two told one after the
// other: each download once, as added, removed or changed, at the positions after both.
TEST(ChangeNotice, NoticesTakenTogetherTellWhatBothTold) {
    using Change = DownloadManager::Change;
    // `together` is what `first` must equal once it has absorbed `later`. Inside this test the
    // name hides the Case used for download states elsewhere.
    struct Case {
        const char* what;
        Change first;
        Change later;
        Change together;
    };
    // In "what was there and what came removed", 5, 6 and 7 are added at those positions, then 2
    // and 6 go. Download 2 was there before, so it stays as removed; 6 came with the first notice,
    // so it cancels out. One entry ahead of 5 has gone, which moves it to 4, and two ahead of 7,
    // which moves it to 5. A download removed and then added again is told as both, since a reader
    // still has to take out the old entry before putting in the new one.
    const std::vector<Case> cases = {
        {"changed and changed",
         {.changed = {1, 4, 7}},
         {.changed = {2, 4, 9}, .queueMoved = true},
         {.changed = {1, 2, 4, 7, 9}, .queueMoved = true}},
        {"the line moved first", {.queueMoved = true}, {.changed = {3}}, {.changed = {3}, .queueMoved = true}},
        {"nothing later", {.changed = {5, 6}}, {}, {.changed = {5, 6}}},
        {"added then removed", {.added = {{8, 7}}}, {.removed = {8}}, {}},
        {"added then changed", {.added = {{8, 7}}}, {.changed = {3, 8}}, {.added = {{8, 7}}, .changed = {3}}},
        {"changed then removed", {.changed = {3, 5}}, {.removed = {3}}, {.removed = {3}, .changed = {5}}},
        {"removed then added again", {.removed = {4}}, {.added = {{4, 6}}}, {.added = {{4, 6}}, .removed = {4}}},
        {"removed then added again, then removed",
         {.added = {{4, 6}}, .removed = {4}},
         {.removed = {4}},
         {.removed = {4}}},
        {"what was there and what came removed",
         {.added = {{5, 5}, {6, 6}, {7, 7}}},
         {.removed = {2, 6}},
         {.added = {{5, 4}, {7, 5}}, .removed = {2}}},
        {"more added after a removal",
         {.added = {{5, 5}}},
         {.added = {{6, 5}}, .removed = {1}},
         {.added = {{5, 4}, {6, 5}}, .removed = {1}}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        Change merged = item.first;
        merged.absorb(item.later);
        EXPECT_EQ(merged, item.together);
    }
}

// A reader that applies each notice, and one that takes them all together, have the engine's list after every
// step: adds, removals, both within one batch, and the start that replaces the list.
TEST_F(Commands, AReaderOfTheNoticesHasTheEnginesList) {
    for (std::int64_t id = 1; id <= 4; ++id) {
        store->stored.push_back(saved(id, id % 2 == 0 ? DownloadState::finished() : DownloadState::paused()));
    }
    // Made but not yet started, so that both readers follow before the start loads the list and
    // can build it from nothing but notices.
    makeManager();
    manager->setOnline(false);
    std::vector<std::int64_t> each;
    std::vector<std::int64_t> together;
    DownloadManager::Change gathered;
    MarblethCore::Subscription following = manager->onChange([&](const DownloadManager::Change& change) {
        follow(each, change);
        gathered.absorb(change);
        // A running download is named in every notice, never as changed and added at once.
        for (const DownloadManager::Change::Added& added : change.added) {
            EXPECT_FALSE(std::ranges::binary_search(change.changed, added.id));
        }
    });
    // Compares both readers with the manager's list. `each` has already applied every notice as it
    // came; `together` catches up here in one go, from all that was gathered since the last check.
    const auto inStep = [&](const char* after) {
        SCOPED_TRACE(after);
        std::vector<std::int64_t> engine;
        for (const Download& download : manager->downloads()) {
            engine.push_back(download.id());
        }
        EXPECT_EQ(each, engine);
        // Hands the gathered change over and leaves an empty one behind, so that the next check
        // applies only what came after this one.
        follow(together, std::exchange(gathered, {}));
        EXPECT_EQ(together, engine);
    };
    manager->start();
    inStep("the start");
    manager->add(link(5), folder);
    manager->add(link(6), folder);
    inStep("two added");
    manager->remove(2);
    manager->remove(6);
    inStep("an old one and a new one removed");
    {
        // Puts three kinds of change into one batch: 1 goes that was there before, 7 comes and
        // goes, and 8 is paused after being added, which the subscriber checks is not told as a
        // change too. The list goes from 1, 3, 4, 5 to 3, 4, 5, 8, 9.
        DownloadManager::Batch batch(*manager);
        manager->add(link(7), folder); // 7
        manager->add(link(8), folder); // 8
        manager->remove(1);
        manager->remove(7);
        manager->pause(8);
        manager->add(link(9), folder); // 9
    }
    inStep("a batch of adds and removals");
    manager->remove(5);
    // Whatever the store hands back replaces the list: the notice removes every download and adds the loaded ones.
    manager->start();
    inStep("started again");
    manager->setOnline(true);
    inStep("online");
    check();
}

} // namespace
} // namespace EngineTesting
