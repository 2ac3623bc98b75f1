// Transient failures and their retries, HTTP refusals of the probe and of pieces, changed files and expired links.

#include "EngineFixture.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Piece;
using RillvaneEngine::TransferRequest;
using Kind = TestSupport::RecordingNotifier::Kind;
namespace Events = RillvaneEngine::TransferEvents;

const char* changedMessage = "The file changed on the server, so this download stopped.";

class Failures : public EngineTest {
protected:
    // A download loaded with saved pieces and begun from its partial file, so that its piece requests are known.
    std::int64_t resumed(const Resource& served, std::vector<Piece> pieces) {
        store->stored = {interrupted(1, served, std::move(pieces))};
        startManager();
        return 1;
    }

    // The "tries again" lines, in order.
    std::vector<std::string> retryLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log.messages("downloads")) {
            if (line.find(" tries again in ") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::shared_ptr<ScriptedTransfer> transferFor(std::int64_t from) const {
        const auto& all = transport->transfers();
        for (auto transfer = all.rbegin(); transfer != all.rend(); ++transfer) {
            if ((*transfer)->request().from == from) {
                return *transfer;
            }
        }
        return nullptr;
    }
};

// ---- Counting and backing off ----

TEST_F(Failures, RetriesBackOffWithJitterUntilTheNinthFailureIsFinal) {
    struct Rung {
        double random;
        double delay; // min(2^(n-1), 60) s × (0.5 + 0.5 × random)
        const char* shown;
    };
    const std::vector<Rung> ladder = {
        {0.0, 0.5, "0.5"}, {0.5, 1.5, "1.5"}, {0.25, 2.5, "2.5"}, {0.75, 7, "7.0"},
        {0.5, 12, "12.0"}, {0.0, 16, "16.0"}, {0.5, 45, "45.0"},  {0.9, 57, "57.0"},
    };
    startManager();
    std::vector<double> asked;
    transport->handler = [&](const TransferRequest&) -> std::optional<Answer> {
        asked.push_back(scheduler->now());
        // The jitter is drawn when this attempt's failure arrives.
        randomValue = asked.size() <= ladder.size() ? ladder[asked.size() - 1].random : 0.5;
        return Answer{.failBeforeResponse = "failure " + std::to_string(asked.size())};
    };
    const std::int64_t id = addServed(link(1), resource(MiB));
    ASSERT_TRUE(runUntil(id, Case::failed, 300));

    ASSERT_EQ(asked.size(), 9u) << "the first try and eight retries";
    const auto lines = retryLines();
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t n = 0; n < ladder.size(); ++n) {
        EXPECT_DOUBLE_EQ(asked[n + 1] - asked[n], ladder[n].delay) << "retry " << n + 1;
        EXPECT_EQ(lines[n], "download 1 tries again in " + std::string(ladder[n].shown) + " s (" +
                                std::to_string(n + 1) + " of 8)");
    }
    EXPECT_EQ(record(id).state, DownloadState::failed("failure 9")) << "the last failure's message";
    EXPECT_TRUE(logged("downloads", "download 1 failed: failure 9"));
    ASSERT_EQ(notifier->count(Kind::failed), 1u);
    EXPECT_EQ(notifier->notes.back().reason, "failure 9");
    EXPECT_EQ(notifier->notes.back().record.state, DownloadState::failed("failure 9"));
    EXPECT_FALSE(live(id).retryPending);
    run(120);
    EXPECT_EQ(asked.size(), 9u) << "nothing more is tried";
}

TEST_F(Failures, ProgressBetweenFailuresEarnsFreshRetries) {
    const Resource served = resource(MiB + MiB / 2); // one piece, too small to split
    transport->handler = [](const TransferRequest&) -> std::optional<Answer> { return Answer{.cutAfter = 100'000}; };
    resumed(served, {Piece{0, served.size, 0}});
    ASSERT_TRUE(runUntil(1, Case::finished, 300));
    const auto lines = retryLines();
    EXPECT_GT(lines.size(), 9u) << "more drops than the limit, none of them final";
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with(" s (1 of 8)")) << line;
    }
    EXPECT_TRUE(finishedWithBody(1, served));
}

TEST_F(Failures, ConnectionsThatDropTogetherCountOnceAndSetOneTimer) {
    transport->flow().bytesPerStep = 0;
    const Resource served = resource(3 * MiB);
    store->stored = {interrupted(1, served, {Piece{0, MiB, 0}, Piece{MiB, 2 * MiB, 0}, Piece{2 * MiB, 3 * MiB, 0}})};
    tunables.startingConnections = 3;
    makeManager();
    manager->start();
    run(0.05);
    auto running = transport->running();
    ASSERT_EQ(running.size(), 3u);
    const std::size_t timers = scheduler->delays().size();

    for (const auto& transfer : running) {
        transfer->fail();
    }
    run(0.05);
    EXPECT_EQ(live(1).failures, 1);
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    EXPECT_EQ(retryLines(), std::vector<std::string>{"download 1 tries again in 0.8 s (1 of 8)"});
    const auto& delays = scheduler->delays();
    EXPECT_EQ(std::count(delays.begin() + static_cast<std::ptrdiff_t>(timers), delays.end(), 0.75), 1)
        << "one retry timer";
    EXPECT_TRUE(files->openFiles().size() == 1u) << "a resumable download keeps its file while it waits";

    transport->flow().bytesPerStep = 65536;
    run(0.8);
    EXPECT_EQ(state(1), Case::downloading) << "back without a new probe";
    EXPECT_EQ(probes(), 0u);
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
}

TEST_F(Failures, AFailureAfterTheLastByteFinishesWhenTheTimerFires) {
    transport->flow().bytesPerStep = 0;
    const Resource served = resource(300'000);
    const DownloadRecord made = interrupted(1, served, {Piece{0, served.size, 0}});
    files->put(*made.partial, served.bytes()); // every byte is on disk already
    store->stored = {made};
    startManager();
    run(0.05);
    auto only = transferFor(0);
    ASSERT_TRUE(only && only->accepted());
    only->inject(Events::Failed{{"The network connection was lost."}, served.size});
    run(0.05);
    ASSERT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    EXPECT_TRUE(record(1).pieces.allComplete());
    ASSERT_TRUE(runUntil(1, Case::finished, 5)) << "nothing is left to fetch";
    EXPECT_TRUE(finishedWithBody(1, served));
}

TEST_F(Failures, AFailureWaitingCantMendFailsAtOnceKeepingThePartialFile) {
    transport->flow().bytesPerStep = 0;
    resumed(resource(MiB), {Piece{0, MiB, 0}});
    run(0.05);
    auto only = transferFor(0);
    ASSERT_TRUE(only && only->accepted());
    const std::string untrusted = "The server's certificate isn't trusted, so nothing was downloaded.";
    only->inject(Events::Failed{{untrusted, true}, 0});
    run(0.05);
    EXPECT_EQ(record(1).state, DownloadState::failed(untrusted));
    EXPECT_FALSE(live(1).retryPending) << "no retry for what waiting can't mend";
    EXPECT_TRUE(record(1).partial.has_value()) << "the bytes so far stay for a try with a fresh link";
    const std::size_t started = transport->transfers().size();
    run(200);
    EXPECT_EQ(transport->transfers().size(), started);
}

TEST_F(Failures, TheLogNamesEachFailuresKindAndEveryKindCountsAlike) {
    using TransferKind = RillvaneEngine::TransferError::Kind;
    struct Case {
        TransferKind kind;
        std::string named;
    };
    const std::vector<Case> cases = {
        {TransferKind::network, "network"},         {TransferKind::server, "server"},
        {TransferKind::certificate, "certificate"}, {TransferKind::link, "link"},
        {TransferKind::fileSystem, "file system"},  {TransferKind::other, "other"},
    };
    transport->flow().bytesPerStep = 0;
    resumed(resource(MiB), {Piece{0, MiB, 0}});
    run(0.05);
    int counted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        auto only = transferFor(0);
        ASSERT_TRUE(only && only->accepted());
        const std::string message = "Failure " + std::to_string(counted + 1) + ".";
        only->inject(Events::Failed{{message, false, c.kind}, 0});
        run(0.05);
        EXPECT_TRUE(logged("transfers", "download 1, piece 1 failed: " + message + " (" + c.named + ")"));
        EXPECT_EQ(live(1).failures, ++counted) << "counted whatever its kind";
        EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
        run(65); // past the longest back-off of these attempts
    }
    EXPECT_EQ(retryLines().size(), cases.size());
}

// A transfer that writes a few bytes and then fails as a faulty answer (a body past its span, say) keeps those
// bytes, but they earn no fresh retries: a server that always answers so ends the download after the ninth, where
// a connection that drops after each few bytes goes on.
TEST_F(Failures, TheBytesOfAFaultyAnswerEarnNoFreshRetries) {
    using TransferKind = RillvaneEngine::TransferError::Kind;
    const std::string wrongPart = "The server sent the wrong part of the file.";
    transport->flow().bytesPerStep = 0;
    resumed(resource(MiB), {Piece{0, MiB, 0}});
    run(0.05);
    for (int attempt = 1; attempt <= 9; ++attempt) {
        SCOPED_TRACE(attempt);
        auto only = transferFor((attempt - 1) * 10);
        ASSERT_TRUE(only && only->accepted());
        only->inject(Events::Failed{{wrongPart, false, TransferKind::server}, 10});
        run(0.05);
        EXPECT_EQ(record(1).pieces.front().done, attempt * 10) << "the bytes within the span are kept";
        if (attempt < 9) {
            EXPECT_EQ(live(1).failures, attempt);
            EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
            run(65); // past the longest back-off
        }
    }
    EXPECT_EQ(record(1).state, DownloadState::failed(wrongPart));
    EXPECT_TRUE(record(1).partial.has_value()) << "what came stays for a later try";
}

TEST_F(Failures, ADownloadThatCannotResumeStartsOverWithANewProbe) {
    startManager();
    Resource served = resource(2 * MiB);
    served.ranges = false;
    transport->script(Answer{.cutAfter = 500'000});
    const std::int64_t id = addServed(link(1), served);
    ASSERT_TRUE(runUntil(id, Case::waiting, 5));
    ASSERT_EQ(record(id).state, DownloadState::waiting(Wait::retrying));
    EXPECT_TRUE(record(id).pieces.empty()) << "its bytes are of no use without ranges";
    EXPECT_TRUE(files->openFiles().empty());
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_EQ(probes(), 2u);
    EXPECT_TRUE(finishedWithBody(id, served));
}

// A download that can't resume starts every try from byte 0, so the bytes it fetches again are no progress: only
// getting further than any try before earns fresh retries, and a server that keeps breaking off short of that ends
// the download with where it breaks off.
struct BreakingOff {
    const char* name;
    std::vector<std::int64_t> cuts; // where each try breaks off, the last repeated; none past the list when `finishes`
    bool finishes;
    std::size_t tries;
    std::string failure;
};

class BreakingOffTries : public Failures, public testing::WithParamInterface<BreakingOff> {};

TEST_P(BreakingOffTries, CountOnlyGettingFurtherAsProgress) {
    const BreakingOff& example = GetParam();
    tunables.backoff = RillvaneCore::Backoff{0.25, 0.25};
    startManager();
    Resource served = resource(2'100'000);
    served.ranges = false;
    std::size_t tries = 0;
    transport->handler = [&](const TransferRequest&) -> std::optional<Answer> {
        const std::size_t at = tries++;
        if (example.finishes && at >= example.cuts.size()) {
            return std::nullopt;
        }
        return Answer{.cutAfter = example.cuts[std::min(at, example.cuts.size() - 1)]};
    };
    const std::int64_t id = addServed(link(1), served);
    ASSERT_TRUE(runUntil(id, example.finishes ? Case::finished : Case::failed, 120));
    EXPECT_EQ(tries, example.tries);
    if (example.finishes) {
        EXPECT_TRUE(finishedWithBody(id, served));
    } else {
        EXPECT_EQ(record(id).state, DownloadState::failed(example.failure));
        EXPECT_EQ(notifier->notes.back().reason, example.failure);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BreakingOffTries,
    testing::Values(BreakingOff{"AtTheSamePoint",
                                {1'050'000},
                                false,
                                9,
                                "The server keeps breaking off at 1.1 MB of 2.1 MB and can't resume: try again later."},
                    BreakingOff{"EarlierAfterAFirstLongTry",
                                {1'500'000, 1'000'000},
                                false,
                                9,
                                "The server keeps breaking off at 1.5 MB of 2.1 MB and can't resume: try again later."},
                    BreakingOff{"AlwaysBeforeTheFirstByte", {0}, false, 9, ScriptedTransfer::lostMessage},
                    BreakingOff{"FurtherEachTime",
                                {200'000, 400'000, 600'000, 800'000, 1'000'000, 1'200'000, 1'400'000, 1'600'000,
                                 1'800'000, 2'000'000},
                                true,
                                11,
                                ""}),
    [](const testing::TestParamInfo<BreakingOff>& info) { return std::string(info.param.name); });

TEST_F(Failures, PausingDuringAPendingRetryFiresNothing) {
    transport->flow().bytesPerStep = 0;
    resumed(resource(MiB), {Piece{0, MiB, 0}});
    run(0.05);
    transferFor(0)->fail();
    run(0.05);
    ASSERT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    ASSERT_TRUE(live(1).retryPending);
    const std::size_t started = transport->transfers().size();

    manager->pause(1);
    check();
    EXPECT_EQ(state(1), Case::paused);
    EXPECT_FALSE(live(1).retryPending);
    EXPECT_TRUE(files->openFiles().empty());
    run(90);
    EXPECT_EQ(transport->transfers().size(), started);
    EXPECT_EQ(state(1), Case::paused);

    // Resumed, it fails again, and is paused and resumed at once: the timer of that failure is gone with the pause,
    // so when the resumed transfer fails before that timer's time, only the later failure's timer retries.
    manager->resume(1);
    run(0.05);
    transferFor(0)->fail();
    run(0.05);
    ASSERT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    manager->pause(1);
    manager->resume(1);
    run(0.25);
    ASSERT_EQ(state(1), Case::downloading);
    transferFor(0)->fail();
    run(0.05);
    ASSERT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    const std::size_t retried = transport->transfers().size();
    run(0.5); // past the cancelled timer's time, short of the later one's
    EXPECT_EQ(transport->transfers().size(), retried);
    run(0.5);
    EXPECT_EQ(state(1), Case::downloading);
    EXPECT_GT(transport->transfers().size(), retried);
}

TEST_F(Failures, StopCancelsEveryPendingRetry) {
    Config config;
    config.simultaneous = 3;
    transport->flow().bytesPerStep = 0;
    const Resource first = resource(2 * MiB, 1);
    const Resource second = resource(MiB, 2);
    store->stored = {interrupted(1, first, {Piece{0, MiB, 0}, Piece{MiB, 2 * MiB, 0}}),
                     interrupted(2, second, {Piece{0, MiB, 0}})};
    startManager(config);
    transport->server().serve(link(3), resource(MiB, 3));
    transport->script(Answer{.status = 503});
    manager->add(link(3), folder);
    run(0.05);
    for (const auto& transfer : transport->running()) {
        if (transfer->request().url == link(1) && transfer->request().from == MiB) {
            transfer->fail(); // download 1 retries with its first piece still running
        }
        if (transfer->request().url == link(2)) {
            transfer->fail(); // download 2 waits to retry with its file open
        }
    }
    run(0.05);
    ASSERT_EQ(state(1), Case::downloading);
    ASSERT_EQ(record(2).state, DownloadState::waiting(Wait::retrying));
    ASSERT_EQ(record(3).state, DownloadState::waiting(Wait::retrying)) << "a busy probe, no file yet";
    for (std::int64_t id : {1, 2, 3}) {
        ASSERT_TRUE(live(id).retryPending) << id;
    }

    manager->stop();
    for (std::int64_t id : {1, 2, 3}) {
        EXPECT_FALSE(live(id).retryPending) << id;
    }
    const std::size_t started = transport->transfers().size();
    const std::size_t saves = store->saves().size();
    scheduler->advance(120);
    EXPECT_EQ(transport->transfers().size(), started);
    EXPECT_EQ(store->saves().size(), saves) << "nothing happens after the last save";
}

// ---- A back-off cut short, and said ----

// Pieces waiting out a back-off after a lost connection are asked for again as soon as a connection to their server
// works: the download's own other piece finishing, or another download's first bytes from the same server.
TEST_F(Failures, ABackOffEndsWhenTheDownloadsOtherPieceFinishes) {
    tunables.backoff = RillvaneCore::Backoff{20, 60};
    transport->flow().bytesPerStep = 0;
    resumed(resource(2 * MiB), {Piece{0, MiB, 0}, Piece{MiB, 2 * MiB, MiB - 1000}});
    run(0.05);
    ASSERT_EQ(get(1).connections(), 2);
    transferFor(0)->fail();
    run(0.05);
    ASSERT_TRUE(live(1).retryPending);
    const std::size_t started = transport->transfers().size();
    transferFor(MiB + MiB - 1000)->pump(1000);
    run(0.05);
    EXPECT_FALSE(live(1).retryPending);
    ASSERT_EQ(transport->transfers().size(), started + 1) << "the first piece is asked for again at once";
    EXPECT_EQ(transport->transfers().back()->request().from, 0);
    EXPECT_TRUE(logged("downloads", "download 1 tries again now"));
}

TEST_F(Failures, ABackOffEndsWhenAnotherDownloadGetsBytesFromTheSameServer) {
    tunables.backoff = RillvaneCore::Backoff{20, 60};
    constexpr std::string_view host = "one.example.com";
    DownloadRecord first = interrupted(1, resource(MiB, 1), {Piece{0, MiB, 0}});
    first.url = link(1, host);
    transport->server().serve(first.url, resource(MiB, 1));
    transport->script(Answer{.cutAfter = 0});
    store->stored = {first};
    startManager();
    run(0.25);
    ASSERT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    const std::int64_t other = addServed(link(2, "two.example.com"), resource(MiB, 2));
    run(0.5);
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::retrying)) << "another server's bytes say nothing of it";
    addServed(link(3, host), resource(MiB, 3));
    run(0.5);
    EXPECT_NE(record(1).state, DownloadState::waiting(Wait::retrying)) << "its server answers again";
    EXPECT_TRUE(runUntil(1, Case::finished, 30));
    EXPECT_TRUE(runUntil(other, Case::finished, 30));
}

// A busy server's wait is kept however the other connections fare, and a download left on no connection meanwhile
// says when it tries again, counting down.
TEST_F(Failures, ABusyServersWaitIsKeptAndSaidWhileNoConnectionRuns) {
    tunables.backoff = RillvaneCore::Backoff{20, 60};
    transport->flow().bytesPerStep = 0;
    transport->handler = [refused = false](const TransferRequest& request) mutable {
        const bool refuse = request.from == 0 && !std::exchange(refused, true);
        return refuse ? std::optional(Answer{.status = 503}) : std::nullopt;
    };
    resumed(resource(2 * MiB), {Piece{0, MiB, 0}, Piece{MiB, 2 * MiB, MiB - 1000}});
    run(0.05);
    transferFor(MiB + MiB - 1000)->pump(1000);
    run(0.05);
    ASSERT_EQ(state(1), Case::downloading);
    ASSERT_EQ(get(1).connections(), 0);
    EXPECT_EQ(views().view(1)->waitingFor, std::nullopt);
    const auto first = views().view(1)->retryIn;
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 15) << "20 s at half jitter, less the 0.1 s gone";
    run(5);
    EXPECT_EQ(views().view(1)->retryIn, *first - 5);
    transport->flow().bytesPerStep = 65536;
    ASSERT_TRUE(runUntil(1, Case::finished, 60));
    EXPECT_TRUE(finishedWithBody(1, resource(2 * MiB)));
}

// A server without ranges whose tries break off: the sentence names the furthest any try got, also where that try's
// bytes came in an answer that proved faulty and earned no fresh retries.
TEST_F(Failures, TheBreakingOffSentenceNamesTheFurthestAnyTryGot) {
    tunables.backoff = RillvaneCore::Backoff{0.25, 0.25};
    transport->flow().bytesPerStep = 0;
    startManager();
    Resource served = resource(2'100'000);
    served.ranges = false;
    const std::int64_t id = addServed(link(1), served);
    run(0.05);
    for (int tries = 0; tries < 20 && state(id) != Case::failed; ++tries) {
        auto running = transport->running();
        if (running.empty()) {
            run(0.05);
            continue;
        }
        if (tries == 0) {
            // Further than any try after, the bytes told only as its answer turns out faulty.
            running.front()->inject(Events::Failed{
                {"The server sent more than it said.", false, RillvaneEngine::TransferError::Kind::server}, 1'500'000});
        } else {
            running.front()->pump(1'000'000);
            run(0.05);
            running.front()->fail();
        }
        run(0.5);
    }
    ASSERT_EQ(state(id), Case::failed);
    EXPECT_EQ(record(id).state,
              DownloadState::failed("The server keeps breaking off at 1.5 MB of 2.1 MB and can't resume: try again "
                                    "later."));
}

// ---- Refusals ----

enum class Outcome { fail, linkExpired, changed, retry };

struct RefusalCase {
    int status;
    bool probing;
    Outcome outcome;
    std::string message = {}; // the failed state's text; for a retry, once retries run out
    bool halves = false;      // a retry that halves the connection cap first
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.status << (c.probing ? " to the probe" : " to a piece");
}

class Refusals : public Failures, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AreJudgedByStatusAndByWhetherTheProbeOrAPieceAsked) {
    const RefusalCase& c = GetParam();
    constexpr std::int64_t half = 256 * 1024; // where the refused second piece starts
    std::int64_t id = 1;
    std::optional<System::Url> partial;
    if (c.probing) {
        transport->handler = [&](const TransferRequest&) -> std::optional<Answer> {
            return Answer{.status = c.status};
        };
        startManager();
        id = addServed(link(1), resource(64 * 1024));
    } else {
        transport->flow().bytesPerStep = 0; // the other piece makes no progress, which would earn fresh retries
        transport->handler = [&](const TransferRequest& request) -> std::optional<Answer> {
            return request.from == half ? std::optional(Answer{.status = c.status}) : std::nullopt;
        };
        resumed(resource(2 * half), {Piece{0, half, 0}, Piece{half, 2 * half, 0}});
        partial = record(id).partial;
    }
    run(0.05);
    const auto refused = c.probing ? transport->transfers().front() : transferFor(half);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->cancelled());
    EXPECT_FALSE(refused->accepted());

    switch (c.outcome) {
    case Outcome::fail:
        EXPECT_EQ(record(id).state, DownloadState::failed(c.message));
        EXPECT_TRUE(logged("downloads", "download 1 failed: " + c.message));
        EXPECT_EQ(notifier->count(Kind::failed), 1u);
        if (partial) {
            EXPECT_TRUE(files->has(*partial)) << "nothing is deleted";
            EXPECT_EQ(record(id).partial, partial);
        }
        break;
    case Outcome::linkExpired:
        EXPECT_EQ(record(id).state, DownloadState::waiting(Wait::linkExpired));
        EXPECT_TRUE(logged("downloads", "download 1: the link was refused mid-download"));
        EXPECT_EQ(notifier->count(Kind::linkExpired), 1u);
        EXPECT_EQ(notifier->notes.back().record.state, DownloadState::waiting(Wait::linkExpired));
        EXPECT_TRUE(files->has(*partial));
        EXPECT_EQ(record(id).pieces.size(), 2u);
        EXPECT_NE(record(id).validators, std::nullopt);
        EXPECT_EQ(get(id).connections(), 0);
        run(120);
        EXPECT_EQ(record(id).state, DownloadState::waiting(Wait::linkExpired)) << "no timer moves it";
        break;
    case Outcome::changed:
        EXPECT_EQ(record(id).state, DownloadState::failed(changedMessage));
        EXPECT_TRUE(logged("downloads", "download 1: the file changed on the server"));
        EXPECT_FALSE(files->has(*partial));
        EXPECT_EQ(record(id).partial, std::nullopt);
        EXPECT_TRUE(record(id).pieces.empty());
        EXPECT_EQ(notifier->count(Kind::failed), 1u);
        break;
    case Outcome::retry: {
        EXPECT_EQ(live(id).failures, 1);
        EXPECT_TRUE(live(id).retryPending);
        EXPECT_EQ(record(id).state, c.probing ? DownloadState::waiting(Wait::retrying) : DownloadState::downloading())
            << "a piece's refusal leaves the other piece running";
        EXPECT_EQ(live(id).connectionCap, c.halves ? 4 : RillvaneEngine::DownloadJob::noCap)
            << "8 connections configured";
        EXPECT_TRUE(logged("downloads", "download 1 tries again in 0.8 s (1 of 8)"));
        retune([](Tunables& tunables) { tunables.maxAttempts = 1; }); // the retry's refusal is the last
        ASSERT_TRUE(runUntil(id, Case::failed, 5));
        EXPECT_EQ(record(id).state, DownloadState::failed(c.message));
        EXPECT_EQ(live(id).connectionCap, c.halves ? 2 : RillvaneEngine::DownloadJob::noCap);
        break;
    }
    }
}

std::vector<RefusalCase> refusalCases() {
    std::vector<RefusalCase> cases;
    for (bool probing : {true, false}) {
        for (int status : {401, 403}) {
            cases.push_back(probing
                                ? RefusalCase{status, true, Outcome::fail,
                                              "The server refused to send the file (" + std::to_string(status) + ")."}
                                : RefusalCase{status, false, Outcome::linkExpired});
        }
        for (int status : {404, 410}) {
            cases.push_back(probing
                                ? RefusalCase{status, true, Outcome::fail,
                                              "The server says the file isn't there (" + std::to_string(status) + ")."}
                                : RefusalCase{status, false, Outcome::linkExpired});
        }
        cases.push_back(probing ? RefusalCase{416, true, Outcome::fail, "The server can't send this file (416)."}
                                : RefusalCase{416, false, Outcome::changed});
        for (int status : {429, 503}) {
            cases.push_back(
                {status, probing, Outcome::retry, "The server is busy (" + std::to_string(status) + ").", true});
        }
        for (int status : {408, 425, 500, 502, 599}) {
            cases.push_back({status, probing, Outcome::retry, "The server is busy (" + std::to_string(status) + ")."});
        }
        for (int status : {100, 204, 302, 304, 400, 418, 600}) {
            cases.push_back({status, probing, Outcome::fail,
                             "The server answered " + std::to_string(status) + " instead of sending the file."});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, testing::ValuesIn(refusalCases()), [](const auto& info) {
    return (info.param.probing ? "Probe" : "Piece") + std::to_string(info.param.status);
});

TEST_F(Failures, EveryBusyAnswerHalvesTheCapDownToOne) {
    Config config;
    config.connections = 16;
    transport->handler = [](const TransferRequest&) -> std::optional<Answer> {
        return Answer{.status = 429, .headers = {{"Retry-After", "1"}}};
    };
    startManager(config);
    const std::int64_t id = addServed(link(1), resource(MiB));
    std::vector<int> caps;
    for (int n = 0; n < 6; ++n) {
        run(n == 0 ? 0.05 : 1.0);
        caps.push_back(live(id).connectionCap);
    }
    EXPECT_EQ(caps, (std::vector<int>{8, 4, 2, 1, 1, 1}));
}

// ---- Retry-After ----

struct RetryAfterCase {
    std::string name;
    std::optional<std::string> value; // absent: no header
    double delay;
    std::string shown;
};

void PrintTo(const RetryAfterCase& c, std::ostream* out) {
    *out << c.name;
}

class RetryAfter : public Failures, public testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryAfter, SetsTheWaitOrLeavesItToTheBackOff) {
    const RetryAfterCase& c = GetParam();
    std::vector<double> asked;
    transport->handler = [&](const TransferRequest&) -> std::optional<Answer> {
        asked.push_back(scheduler->now());
        if (asked.size() > 1) {
            return std::nullopt;
        }
        Answer busy{.status = 503};
        if (c.value) {
            busy.headers.emplace_back("Retry-After", *c.value);
        }
        return busy;
    };
    startManager();
    const std::int64_t id = addServed(link(1), resource(1000));
    run(0.05);
    EXPECT_EQ(retryLines(), std::vector<std::string>{"download 1 tries again in " + c.shown + " s (1 of 8)"});
    run(c.delay - 0.1, 1.0);
    EXPECT_EQ(asked.size(), 1u) << "not tried before the wait is over";
    ASSERT_TRUE(runUntil(id, Case::finished, 1));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_DOUBLE_EQ(asked[1] - asked[0], c.delay);
}

// The fixture's date.
const System::Date retryAfterToday = System::Date(std::chrono::milliseconds(1'800'000'000'000));

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfter,
    testing::ValuesIn(std::vector<RetryAfterCase>{
        {"NoHeader", std::nullopt, 0.75, "0.8"},
        {"Seconds", "120", 120, "120.0"},
        {"FractionOfASecond", "2.5", 2.5, "2.5"},
        {"ADateAhead", System::Dates::httpDate(retryAfterToday + std::chrono::seconds(90)), 90, "90.0"},
        {"ADatePassed", System::Dates::httpDate(retryAfterToday - std::chrono::seconds(90)), 0.75, "0.8"},
        {"Zero", "0", 0.75, "0.8"},
        {"Negative", "-5", 0.75, "0.8"},
        {"NoNumberOrDate", "soon", 0.75, "0.8"},
        {"LongerThanAnHourIsAnHour", "7200", 3600, "3600.0"},
        {"ADateFarAheadIsAnHour", System::Dates::httpDate(retryAfterToday + std::chrono::hours(24 * 400)), 3600,
         "3600.0"},
        {"YearsIsAnHour", "100000000", 3600, "3600.0"},
    }),
    [](const auto& info) { return info.param.name; });

// ---- Changed files and expired links ----

struct ChangeCase {
    std::string name;
    std::function<void(Resource&, int version)> make; // the server's copy in each version
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class ChangedFiles : public Failures, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFiles, StopTheDownloadAndThrowItsBytesAway) {
    tunables.minimumPiece = 256 * 1024;
    startManager();
    Resource served = resource(MiB);
    GetParam().make(served, 1);
    const std::int64_t id = addServed(link(1), served);
    run(0.5);
    ASSERT_EQ(state(id), Case::downloading);
    const System::Url partial = *record(id).partial;
    GetParam().make(*transport->server().resource(link(1)), 2);
    // The connections drop; the retry's piece requests meet the new version.
    for (const auto& transfer : transport->running()) {
        transfer->fail();
    }
    ASSERT_TRUE(runUntil(id, Case::failed, 5));
    EXPECT_EQ(record(id).state, DownloadState::failed(changedMessage));
    EXPECT_TRUE(logged("downloads", "download 1: the file changed on the server"));
    EXPECT_FALSE(files->has(partial));
    EXPECT_EQ(record(id).partial, std::nullopt);
    EXPECT_TRUE(record(id).pieces.empty());
    EXPECT_EQ(notifier->count(Kind::failed), 1u);
    EXPECT_TRUE(files->openFiles().empty());
    EXPECT_EQ(get(id).connections(), 0);

    manager->resume(id);
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, *transport->server().resource(link(1))));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedFiles,
                         testing::ValuesIn(std::vector<ChangeCase>{
                             {"AnotherStrongTag", // a full answer to the If-Range request
                              [](Resource& served, int version) {
                                  served.etag = "\"v" + std::to_string(version) + "\"";
                                  served.seed = static_cast<std::uint64_t>(version);
                              }},
                             {"AnotherWeakTag", // no If-Range: a part under another tag
                              [](Resource& served, int version) {
                                  served.etag = "W/\"w" + std::to_string(version) + "\"";
                                  served.seed = static_cast<std::uint64_t>(version);
                              }},
                             {"AnotherSizeUnderTheSameTag",
                              [](Resource& served, int version) { served.size = MiB + 1000 * version; }},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(Failures, APartThatStartsOneByteOffIsRetriedNotTakenForAChange) {
    const Resource served = resource(2 * MiB);
    bool offered = false;
    transport->handler = [&](const TransferRequest& request) -> std::optional<Answer> {
        if (request.from != MiB || offered) {
            return std::nullopt;
        }
        offered = true;
        return Answer{.headers = {{"Content-Range", "bytes 1048577-2097151/2097152"}}, .bodyFrom = MiB + 1};
    };
    resumed(served, {Piece{0, MiB, 0}, Piece{MiB, 2 * MiB, 0}});
    run(0.05);
    EXPECT_EQ(state(1), Case::downloading);
    EXPECT_EQ(live(1).failures, 1);
    EXPECT_TRUE(logged("downloads", "download 1 tries again in 0.8 s (1 of 8)"));
    EXPECT_FALSE(logged("downloads", "download 1: the file changed on the server"));
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
}

TEST_F(Failures, AnExpiredLinkWaitsAndAFreshOneGoesOnFromTheSavedBytes) {
    startManager();
    const Resource served = resource(4 * MiB);
    const std::int64_t id = addServed(link(1), served);
    run(1);
    ASSERT_EQ(state(id), Case::downloading);
    // The link stops working: every later request is refused.
    transport->handler = [](const TransferRequest& request) -> std::optional<Answer> {
        return request.url == link(1) ? std::optional(Answer{.status = 403}) : std::nullopt;
    };
    for (const auto& transfer : transport->running()) {
        transfer->fail();
    }
    run(1); // the retry's requests are refused
    ASSERT_EQ(record(id).state, DownloadState::waiting(Wait::linkExpired));
    EXPECT_EQ(notifier->count(Kind::linkExpired), 1u);
    const std::int64_t kept = record(id).doneBytes();
    EXPECT_GT(kept, 0);
    EXPECT_EQ(store->lastSaved()->front().doneBytes(), kept);
    EXPECT_TRUE(files->has(*record(id).partial));
    EXPECT_TRUE(files->openFiles().empty());

    const System::Url fresh = url("https://mirror.example.net/file1.bin");
    transport->server().serve(fresh, served);
    const std::size_t before = transport->transfers().size();
    manager->updateLink(id, fresh);
    check();
    EXPECT_EQ(state(id), Case::downloading);
    EXPECT_TRUE(logged("downloads", "download 1 picks up at " + std::to_string(kept) + " of 4194304 bytes"));
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
    EXPECT_EQ(probes(), 1u) << "no second probe";
    for (std::size_t i = before; i < transport->transfers().size(); ++i) {
        EXPECT_EQ(transport->transfers()[i]->request().url, fresh);
        EXPECT_GT(*transport->transfers()[i]->request().from, 0);
    }
}

TEST_F(Failures, LateReportsAfterAFailureChangeNothing) {
    transport->flow().bytesPerStep = 0;
    transport->handler = [](const TransferRequest& request) -> std::optional<Answer> {
        return request.from == MiB ? std::optional(Answer{.status = 302}) : std::nullopt;
    };
    resumed(resource(2 * MiB), {Piece{0, MiB, 0}, Piece{MiB, 2 * MiB, 0}});
    auto first = transferFor(0);
    run(0.05);
    ASSERT_EQ(state(1), Case::failed);
    const DownloadRecord before = record(1);
    first->inject(Events::Failed{{"late"}, 5000});
    first->inject(Events::Progress{5000});
    run(60);
    EXPECT_EQ(record(1), before);
    EXPECT_EQ(live(1).failures, 0);
    EXPECT_EQ(notifier->count(Kind::failed), 1u);
}

} // namespace
} // namespace EngineTesting
