// Piece transfers: opening connections, splitting, progress, checking piece answers, ends, trimming and halting.

#include "EngineFixture.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Piece;
namespace Events = RillvaneEngine::TransferEvents;

// Shared ground for the piece tests: downloads that start from a chosen piece list, and a way to
// find the transfer that asked for a given byte.
class Pieces : public EngineTest {
protected:
    // A download resumed from saved pieces, so that its piece requests are known exactly.
    std::int64_t resumed(const Resource& served, std::vector<Piece> pieces, Config config = {}) {
        // The list has to be in the store before the manager starts, so that the manager begins
        // with this download, under id 1.
        store->stored = {interrupted(1, served, std::move(pieces))};
        startManager(config);
        return 1;
    }

    // The latest transfer asked from that offset.
    std::shared_ptr<ScriptedTransfer> transferFor(std::int64_t from) const {
        const auto& all = transport->transfers();
        // Searched from the newest back, because a retry may ask from the same offset as an
        // earlier transfer. Gives null if nothing asked from there, so the tests assert the result
        // before using it.
        for (auto transfer = all.rbegin(); transfer != all.rend(); ++transfer) {
            if ((*transfer)->request().from == from) {
                return *transfer;
            }
        }
        return nullptr;
    }
};

TEST_F(Pieces, ADownloadThatCannotResumeNeverGetsMoreThanItsProbe) {
    startManager();
    Resource served = resource(4 * MiB);
    served.ranges = false;
    const std::int64_t id = addServed(link(1), served);
    // At most 400 steps of 0.05 s, 20 s in all, so a download that never finishes fails the test
    // instead of hanging it. The count is checked after each step to catch a second transfer that
    // exists only briefly.
    for (int i = 0; i < 400 && state(id) != Case::finished; ++i) {
        run(0.05);
        EXPECT_LE(transport->transfers().size(), 1u);
    }
    EXPECT_TRUE(finishedWithBody(id, served));
}

// Each download could open four connections, eight together, so staying at four shows that the
// limit is shared by host and not applied per download.
TEST_F(Pieces, ThePerServerLimitCountsEveryDownloadOfTheHost) {
    Config config;
    config.connections = 4;
    config.connectionsPerServer = 4;
    startManager(config);
    transport->flow().bytesPerStep = 16384; // slower bodies: the limit, not the bytes, is under test
    const Resource a = resource(16 * MiB, 1);
    const Resource b = resource(16 * MiB, 2);
    const std::int64_t first = addServed(link(1, "shared.example.com"), a);
    const std::int64_t second = addServed(link(2, "shared.example.com"), b);
    for (int i = 0; i < 200; ++i) {
        run(0.05);
        ASSERT_LE(get(first).connections() + get(second).connections(), 4);
    }
    // The loop proves the limit is not passed; this proves it is reached, which a manager that
    // opened too few connections would fail.
    EXPECT_EQ(get(first).connections() + get(second).connections(), 4);
    EXPECT_FALSE(live(first).growing) << "growth stops where the server limit is reached";
}

// Starts with a file that stays in one piece, then lowers the minimum piece size to 256 KiB while
// the probe runs, so that 1.5 MiB becomes worth splitting.
TEST_F(Pieces, AFreeConnectionTakesOverTheSecondHalfOfARunningPiece) {
    startManager();
    const Resource served = resource(MiB + MiB / 2);
    const std::int64_t id = addServed(link(1), served);
    run(0.05);
    ASSERT_EQ(record(id).pieces.size(), 1u) << "too small for two pieces of a mebibyte";
    ASSERT_EQ(get(id).connections(), 1);
    // Held before the split, as the same transfer must be seen running on afterwards with an
    // earlier end.
    const auto probe = transport->transfers().front();

    retune([](Tunables& tunables) { tunables.minimumPiece = 256 * 1024; });
    Config config;
    config.connections = 7; // any change of connections fills again
    manager->apply(config);
    check();
    ASSERT_EQ(record(id).pieces.size(), 2u);
    // The cut is read from the record instead of being fixed here, since it depends on how far the
    // probe had come. What matters is that the pieces, the probe's new end and the new request
    // agree on it.
    const std::int64_t cut = record(id).pieces[1].start;
    EXPECT_EQ(record(id).pieces[0].end, cut);
    EXPECT_EQ(record(id).pieces[1], (Piece{cut, MiB + MiB / 2, 0}));
    EXPECT_EQ(probe->endsSet(), (std::vector<std::int64_t>{cut}));
    ASSERT_EQ(transport->transfers().size(), 2u);
    EXPECT_EQ(transport->transfers()[1]->request().from, cut);
    EXPECT_EQ(transport->transfers()[1]->request().label, "download 1, piece 2");
    EXPECT_TRUE(logged("transfers", "download 1: a connection takes over the second half of piece 1"));
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
}

TEST_F(Pieces, ProgressMovesOnlyAnAcceptedPieceWithinItsLength) {
    transport->flow().bytesPerStep = 0; // nothing flows unless the test says so
    // Holds back the answer to the second piece, which keeps that transfer open but not accepted.
    transport->handler = [](const RillvaneEngine::TransferRequest& request) -> std::optional<Answer> {
        if (request.from == 2 * MiB) {
            return Answer{.hold = true};
        }
        return std::nullopt;
    };
    resumed(resource(4 * MiB), {Piece{0, 2 * MiB, 1000}, Piece{2 * MiB, 4 * MiB, 0}});
    run(0.05);
    // The first piece has 1000 bytes saved, so its request starts at its next byte, 1000, and not
    // at the piece's start.
    auto first = transferFor(1000);
    auto second = transferFor(2 * MiB);
    ASSERT_TRUE(first && first->accepted());
    ASSERT_TRUE(second && !second->headDelivered());
    const std::size_t saves = store->saves().size();

    // Without an accepted offset there is no place in the file to count from, so the 500 bytes
    // must not show up in the piece.
    second->inject(Events::Progress{500});
    run(0.05);
    EXPECT_EQ(record(1).pieces[1].done, 0) << "not accepted yet";

    struct Step {
        std::int64_t bytes;
        std::int64_t done;
    };
    // Each event carries a running count from the accepted offset 1000, not an addition: 100 gives
    // 1100, 5 MiB is held to the piece's 2 MiB, and -5000 would give -4000 and is held to 0.
    for (const Step& step : {Step{100, 1100}, Step{5 * MiB, 2 * MiB}, Step{-5000, 0}}) {
        first->inject(Events::Progress{step.bytes});
        run(0.05);
        EXPECT_EQ(record(1).pieces[0].done, step.done) << step.bytes;
    }
    EXPECT_EQ(store->saves().size(), saves) << "progress alone is not saved";
}

// Failures are counted for the download as a whole: the second piece fails, and bytes arriving on
// the first one clear the count.
TEST_F(Pieces, ProgressOnAnyPieceEarnsAFreshSetOfRetries) {
    transport->flow().bytesPerStep = 0;
    resumed(resource(4 * MiB), {Piece{0, 2 * MiB, 0}, Piece{2 * MiB, 4 * MiB, 0}});
    run(0.05);
    auto first = transferFor(0);
    auto second = transferFor(2 * MiB);
    ASSERT_TRUE(first && second);
    second->fail();
    run(0.05);
    ASSERT_EQ(live(1).failures, 1);
    EXPECT_TRUE(logged("transfers", "download 1, piece 2 failed: The network connection was lost. (network)"));
    // An event that brings no bytes must not clear the count, or a server that answers but sends
    // nothing could be retried without end.
    first->inject(Events::Progress{0});
    run(0.05);
    EXPECT_EQ(live(1).failures, 1) << "no new bytes, no reset";
    first->pump(10);
    run(0.05);
    EXPECT_EQ(live(1).failures, 0);
}

// A case sets either `failure`, where the download stops for good, or `retryReason`, where the
// failure is counted and tried again.
struct AnswerCase {
    std::string name;
    Answer answer = {};                                    // for the second piece's request
    std::optional<std::string> failure = std::nullopt;     // a final failure
    std::optional<std::string> retryReason = std::nullopt; // a counted failure: the message it would end with
    bool partialDeleted = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name in its messages,
// so it has to stay in the namespace of the type.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class PieceAnswers : public Pieces, public testing::WithParamInterface<AnswerCase> {};

TEST_P(PieceAnswers, AreCheckedBeforeAnyByteIsAccepted) {
    const AnswerCase& c = GetParam();
    const Resource served = resource(4 * MiB);
    // The altered answer goes to the second piece alone, on retries too; the first is served
    // normally, so one piece is running while the other is judged.
    transport->handler = [&](const RillvaneEngine::TransferRequest& request) -> std::optional<Answer> {
        if (request.from == 2 * MiB) {
            return c.answer;
        }
        return std::nullopt;
    };
    resumed(served, {Piece{0, 2 * MiB, 0}, Piece{2 * MiB, 4 * MiB, 0}});
    // Copied now so that the test can still ask for the partial file after a final failure.
    const System::Url partial = *record(1).partial;
    run(0.05);
    auto second = transferFor(2 * MiB);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->accepted());
    EXPECT_TRUE(second->cancelled());
    if (c.failure) {
        EXPECT_EQ(record(1).state, DownloadState::failed(*c.failure));
        EXPECT_EQ(files->has(partial), !c.partialDeleted);
        if (c.partialDeleted) {
            EXPECT_TRUE(record(1).pieces.empty());
            EXPECT_TRUE(logged("downloads", "download 1: the file changed on the server"));
        }
        return;
    }
    EXPECT_EQ(state(1), Case::downloading) << "the other piece runs on";
    EXPECT_EQ(live(1).failures, 1);
    EXPECT_TRUE(logged("downloads", "download 1 tries again in 0.8 s (1 of 8)"));
    // With no attempts left, the next failure ends the download and puts its reason into the
    // state, where it can be compared. The 1 s run passes the 0.8 s wait, so the retry goes out
    // and meets the same answer.
    retune([](Tunables& tunables) { tunables.maxAttempts = 0; }); // the next counted failure is the last
    run(1);
    ASSERT_TRUE(runUntil(1, Case::failed, 5));
    EXPECT_EQ(record(1).state, DownloadState::failed(*c.retryReason));
}

const char* changedMessage = "The file changed on the server, so this download stopped.";

// The second piece starts at 2 MiB, byte 2097152 of 4194304. A range that is off or missing is
// counted and tried again, as is a busy server; a different total, size or tag, or a 416, means
// another file, so the download fails and its partial file is deleted. A header with no value
// stands for one left out of the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PieceAnswers,
    testing::ValuesIn(std::vector<AnswerCase>{
        {.name = "OneByteOff",
         .answer = {.headers = {{"Content-Range", "bytes 2097153-4194303/4194304"}}},
         .retryReason = "The server sent the wrong part of the file."},
        {.name = "NoRange",
         .answer = {.headers = {{"Content-Range", std::nullopt}}},
         .retryReason = "The server sent the wrong part of the file."},
        {.name = "OtherTotal",
         .answer = {.headers = {{"Content-Range", "bytes 2097152-4194303/5000000"}}},
         .failure = changedMessage,
         .partialDeleted = true},
        {.name = "OtherETag",
         .answer = {.headers = {{"ETag", "\"v2\""}}},
         .failure = changedMessage,
         .partialDeleted = true},
        // A whole answer while another piece runs is judged as a part would be, and so is a new version.
        {.name = "WholeFileOfAnotherVersion",
         .answer = {.headers = {{"ETag", "\"v8\""}}, .ignoreRange = true},
         .failure = changedMessage,
         .partialDeleted = true},
        {.name = "WholeFileThatNamesNoVersion",
         .answer = {.headers = {{"ETag", std::nullopt}}, .ignoreRange = true},
         .failure = changedMessage,
         .partialDeleted = true},
        {.name = "WholeFileOfAnotherSize",
         .answer = {.headers = {{"Content-Length", "5000000"}}, .ignoreRange = true},
         .failure = changedMessage,
         .partialDeleted = true},
        {.name = "NotSatisfiable", .answer = {.status = 416}, .failure = changedMessage, .partialDeleted = true},
        {.name = "Busy", .answer = {.status = 503}, .retryReason = "The server is busy (503)."},
    }),
    [](const auto& info) { return info.param.name; });

// A 404 in the middle of a download is treated as an expired link and not as a failure: the
// partial file stays, and the user is told once.
TEST_F(Pieces, ARefusedLinkMidDownloadWaitsForAFreshOne) {
    transport->handler = [](const RillvaneEngine::TransferRequest& request) -> std::optional<Answer> {
        return request.from == 2 * MiB ? std::optional(Answer{.status = 404}) : std::nullopt;
    };
    resumed(resource(4 * MiB), {Piece{0, 2 * MiB, 0}, Piece{2 * MiB, 4 * MiB, 0}});
    run(0.05);
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::linkExpired));
    EXPECT_TRUE(files->has(*record(1).partial));
    EXPECT_EQ(notifier->count(TestSupport::RecordingNotifier::Kind::linkExpired), 1u);
    EXPECT_TRUE(logged("downloads", "download 1: the link was refused mid-download"));
}

// The whole answer carries the same weak tag as before, so it does not count as a changed file.
// With the first piece still running it is not taken as the file either; the download goes on with
// a cap of one connection.
TEST_F(Pieces, AWholeFileToARangeRequestWithOnlyAWeakTagLowersTheCap) {
    Resource served = resource(4 * MiB);
    served.etag = "W/\"weak\"";
    transport->handler = [](const RillvaneEngine::TransferRequest& request) -> std::optional<Answer> {
        return request.from == 2 * MiB ? std::optional(Answer{.ignoreRange = true}) : std::nullopt;
    };
    resumed(served, {Piece{0, 2 * MiB, 0}, Piece{2 * MiB, 4 * MiB, 0}});
    EXPECT_EQ(transport->requests()[1].ifRange, std::nullopt) << "a weak tag is no If-Range";
    run(0.05);
    EXPECT_EQ(state(1), Case::downloading);
    EXPECT_EQ(live(1).connectionCap, 1);
    EXPECT_TRUE(
        logged("transfers", "download 1: the server sent the whole file to a range request; down to 1 connections"));
    // From here on requests get ordinary answers, so the second piece can be fetched in parts once
    // its turn comes.
    transport->handler = nullptr;
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
    // Bounds the index of every transfer, so a download that kept asking and being refused would
    // fail here even if it finished in the end.
    for (const auto& transfer : transport->transfers()) {
        EXPECT_LE(transfer->index(), 3u);
    }
}

// Compared with the log word for word, and used by several tests as the sign that a whole answer
// has been taken over.
const char* startsOver = "download 1: the server sends the whole file to range requests; it starts over from byte 0 on "
                         "one connection";

// A server that answers every request with the whole file after its probe said it sends parts.
struct IgnoredCase {
    std::string name;
    std::optional<std::string> etag = std::nullopt;
    std::optional<std::string> lastModified = std::nullopt;
    // Cases replace this to leave out the length or to name another version.
    Answer later = {.ignoreRange = true}; // the answer to every piece request
    // True if `later` belongs to another version, in which case the download must fail instead of
    // starting over.
    bool changed = false;
};

void PrintTo(const IgnoredCase& c, std::ostream* out) {
    *out << c.name;
}

class RangesIgnored : public Pieces, public testing::WithParamInterface<IgnoredCase> {};

// The probe's record allows several pieces, but then a piece request is answered with the whole
// file. That answer is kept and written from byte 0 instead of being thrown away for a new
// request.
TEST_P(RangesIgnored, AfterARangedProbeTheWholeAnswerBecomesTheFile) {
    const IgnoredCase& c = GetParam();
    startManager();
    Resource served = resource(4 * MiB);
    served.etag = c.etag;
    served.lastModified = c.lastModified;
    transport->handler = [&](const RillvaneEngine::TransferRequest& request) -> std::optional<Answer> {
        // Requests past byte 0 are the piece requests and get the case's answer; the probe gets a
        // plain whole file.
        return request.from.value_or(0) > 0 ? c.later : Answer{.ignoreRange = true};
    };
    const std::int64_t id = addServed(link(1), served);
    // With another tag the answer is not the same file, so nothing of it may be used: the one
    // partial file that was created is deleted and the pieces are cleared.
    if (c.changed) {
        ASSERT_TRUE(runUntil(id, Case::failed, 30));
        EXPECT_EQ(record(id).state, DownloadState::failed(changedMessage));
        ASSERT_EQ(files->creates().size(), 1u);
        EXPECT_FALSE(files->has(files->creates().front().first));
        EXPECT_TRUE(record(id).pieces.empty());
        EXPECT_GE(transport->transfers().size(), 2u) << "a piece request was answered";
        return;
    }
    run(0.05);
    ASSERT_TRUE(record(id).resumable) << "the probe said it sends parts";
    ASSERT_EQ(record(id).pieces.size(), 4u);
    const System::Url partial = *record(id).partial;

    for (int i = 0; i < 200 && !logged("transfers", startsOver); ++i) {
        run(0.05);
    }
    ASSERT_TRUE(logged("transfers", startsOver));
    EXPECT_EQ(state(id), Case::downloading);
    EXPECT_FALSE(record(id).resumable);
    // Of the cases that get this far, the one with altered headers is the one that leaves out the
    // length, so its size and its single piece's end stay open until the body ends.
    const auto length = c.later.headers.empty() ? std::optional(4 * MiB) : std::nullopt;
    EXPECT_EQ(record(id).size, length);
    EXPECT_EQ(record(id).pieces, RillvaneCore::PieceList({Piece{0, length, 0}}));
    EXPECT_EQ(live(id).connectionCap, 1);
    // Starting over opens no new request, so the latest transfer is the one whose answer was
    // taken. The check on its offset rules out the probe.
    const auto taken = transport->last();
    ASSERT_GT(taken->request().from.value_or(0), 0) << "a piece request's answer, not the probe's";
    const std::size_t requests = transport->transfers().size();

    // The partial file was emptied: it holds exactly what the whole answer has written, never more than the file.
    while (state(id) == Case::downloading) {
        run(0.05);
        // The transfer may have ended while the download still counts as downloading, so no
        // connection is expected from then on.
        ASSERT_EQ(get(id).connections(), taken->ended() ? 0 : 1);
        const auto bytes = files->contents(partial);
        if (bytes) {
            ASSERT_EQ(static_cast<std::int64_t>(bytes->size()), taken->written());
        }
    }
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
    EXPECT_EQ(taken->acceptedOffset(), 0);
    EXPECT_EQ(transport->transfers().size(), requests) << "no request after the whole answer was taken";
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(record(id).size, 4 * MiB);
    // The size is known again in all cases, also in the one whose answer had no length and whose
    // piece was open until the end.
    EXPECT_EQ(record(id).pieces, RillvaneCore::PieceList({Piece{0, 4 * MiB, 4 * MiB}}));
}

// Matching tags, weak or strong, a matching date and no validators at all lead to the same
// takeover; a differing tag alone turns the case into a failure.
INSTANTIATE_TEST_SUITE_P(Cases, RangesIgnored,
                         testing::ValuesIn(std::vector<IgnoredCase>{
                             {.name = "WithoutValidators"},
                             {.name = "WithTheSameStrongETag", .etag = "\"v7\""},
                             {.name = "WithTheSameWeakETag", .etag = "W/\"v7\""},
                             {.name = "WithTheSameLastModified", .lastModified = "Mon, 01 Jan 2024 00:00:00 GMT"},
                             // Without a length the size is learned when the body ends.
                             {.name = "WithoutALength",
                              .later = {.headers = {{"Content-Length", std::nullopt}}, .ignoreRange = true}},
                             {.name = "WithAnotherETag",
                              .etag = "\"v7\"",
                              .later = {.headers = {{"ETag", "\"v8\""}}, .ignoreRange = true},
                              .changed = true},
                         }),
                         [](const auto& info) { return info.param.name; });

// Checks the order of two steps: the list that starts over must be saved before the partial file
// is emptied. The other way round, a kill in between would leave a list claiming 100 saved bytes
// that the file no longer holds.
TEST_F(Pieces, AWholeAnswerTouchesTheFileOnlyOnceTheListNoLongerResumes) {
    Resource served = resource(2 * MiB);
    served.etag.reset();
    transport->script(Answer{.ignoreRange = true});
    resumed(served, {Piece{0, 2 * MiB, 100}});
    const System::Url partial = *record(1).partial;
    const auto before = files->contents(partial);
    // Keeps the save from completing, which freezes the download between the two steps so that
    // both can be looked at.
    store->holding = true;
    run(0.05);
    ASSERT_TRUE(logged("transfers", startsOver));
    const auto saved = store->lastSaved();
    ASSERT_TRUE(saved && saved->size() == 1u);
    EXPECT_FALSE(saved->front().resumable);
    EXPECT_EQ(saved->front().pieces, RillvaneCore::PieceList({Piece{0, 2 * MiB, 0}}));
    // A kill now finds the old list or this one: the first resumes from untouched bytes, the second starts over.
    EXPECT_EQ(files->contents(partial), before);
    EXPECT_TRUE(files->openFiles().empty());
    EXPECT_FALSE(transport->last()->accepted());

    store->holding = false;
    // Once the save is through, the transfer is accepted at byte 0 and the partial file is created
    // anew, with no size given.
    store->releaseSaved();
    run(0.05);
    EXPECT_EQ(transport->last()->acceptedOffset(), 0);
    ASSERT_FALSE(files->creates().empty());
    EXPECT_EQ(files->creates().back(), std::make_pair(partial, std::optional<std::int64_t>()));
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
    EXPECT_EQ(transport->transfers().size(), 1u) << "the whole answer was the file";
}

// The pause comes while the takeover still waits for its save. When the save then completes, the
// transfer has already been cancelled and must not be accepted into a paused download.
TEST_F(Pieces, AWholeAnswerLeftBehindByAPauseIsNeverTaken) {
    Resource served = resource(2 * MiB);
    served.etag.reset();
    transport->script(Answer{.ignoreRange = true});
    resumed(served, {Piece{0, 2 * MiB, 100}});
    store->holding = true;
    run(0.05);
    ASSERT_TRUE(logged("transfers", startsOver));
    const auto whole = transport->last();
    manager->pause(1);
    // Completes the save after the pause, so a takeover that did not check whether it is still
    // wanted would go ahead here.
    store->holding = false;
    store->releaseSaved();
    run(0.05);
    EXPECT_FALSE(whole->accepted());
    EXPECT_TRUE(whole->cancelled());
    EXPECT_EQ(state(1), Case::paused);
    // The saved list already says that the download does not resume, so it cannot go on from byte
    // 100 and has to ask the server afresh.
    manager->resume(1);
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
    EXPECT_EQ(probes(), 1u) << "a download that no longer resumes starts again with a probe";
}

// A gzip body is not the file's own bytes, so writing it would spoil the result. The answer counts
// as a failure to be retried, the saved pieces and `resumable` stay as they were, and the cap
// falls to one.
TEST_F(Pieces, AnEncodedWholeAnswerIsNeverTakenAsTheFile) {
    Resource served = resource(2 * MiB);
    served.etag.reset();
    transport->script(Answer{.headers = {{"Content-Encoding", "gzip"}}, .ignoreRange = true});
    resumed(served, {Piece{0, 2 * MiB, 100}});
    run(0.05);
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    EXPECT_TRUE(record(1).resumable);
    EXPECT_EQ(live(1).connectionCap, 1);
    EXPECT_FALSE(transport->last()->accepted());
    // The scripted answer is used up by the first request, so the retry is served normally.
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
}

TEST_F(Pieces, APieceThatEndsShortIsRetriedFromWhereItStopped) {
    const Resource served = resource(MiB + MiB / 2); // one piece, too small to split
    transport->script(Answer{.bodyLength = 1000});
    resumed(served, {Piece{0, MiB + MiB / 2, 0}});
    // Shorter than the 0.8 s before a first retry, so the waiting state can still be seen.
    run(0.2);
    EXPECT_EQ(record(1).pieces[0].done, 1000);
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    ASSERT_TRUE(runUntil(1, Case::finished));
    // The 1000 bytes that arrived are kept, and the second request starts right after them.
    EXPECT_EQ(transport->requests()[1].from, 1000);
    EXPECT_TRUE(finishedWithBody(1, served));
}

// A transfer whose answer is held back reports its end without having been accepted. No byte was
// counted, so its piece is short by all of its length and the end is treated as a failure.
TEST_F(Pieces, AFinishedReportBeforeAcceptanceEndsThePieceShort) {
    const Resource served = resource(4 * MiB);
    transport->handler = [](const RillvaneEngine::TransferRequest& request) -> std::optional<Answer> {
        return request.from == 2 * MiB ? std::optional(Answer{.hold = true}) : std::nullopt;
    };
    resumed(served, {Piece{0, 2 * MiB, 0}, Piece{2 * MiB, 4 * MiB, 0}});
    auto second = transferFor(2 * MiB);
    ASSERT_TRUE(second);
    second->inject(Events::Finished{0});
    run(0.05);
    // The first piece's connection is left; the second was given back when its transfer ended.
    EXPECT_EQ(get(1).connections(), 1);
    EXPECT_EQ(live(1).failures, 1) << "closed early";
    EXPECT_TRUE(logged("downloads", "download 1 tries again in 0.8 s (1 of 8)"));
}

// With neither ranges nor a length the file's size is unknown, so the one piece stays open. The
// 300000 bytes received then become both the piece's end and the record's size.
TEST_F(Pieces, AnOpenEndedPieceLearnsTheSizeWhenItFinishes) {
    startManager();
    Resource served = resource(300000);
    served.ranges = false;
    served.sendLength = false;
    const std::int64_t id = addServed(link(1), served);
    run(0.05);
    ASSERT_EQ(record(id).pieces[0].end, std::nullopt);
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_EQ(record(id).size, 300000);
    EXPECT_EQ(record(id).pieces[0], (Piece{0, 300000, 300000}));
    EXPECT_TRUE(finishedWithBody(id, served));
}

// Pausing must take the count from the transfer itself: the 70000 bytes are in the file, but no
// event has told the download about them yet.
TEST_F(Pieces, HaltingKeepsWhatTheTransfersWroteWithinEachPiece) {
    transport->flow().bytesPerStep = 0;
    resumed(resource(4 * MiB), {Piece{0, 2 * MiB, 0}, Piece{2 * MiB, 4 * MiB, 0}});
    run(0.05);
    auto first = transferFor(0);
    ASSERT_TRUE(first);
    first->pump(70000); // written, its progress event not delivered yet
    manager->pause(1);
    check();
    EXPECT_EQ(record(1).pieces[0].done, 70000);
    EXPECT_EQ(record(1).pieces[1].done, 0);
    // The stored list has to hold the same count as the record, or a restart would fetch these
    // bytes again.
    EXPECT_EQ(store->lastSaved()->front().pieces[0].done, 70000);
    EXPECT_TRUE(files->openFiles().empty());
    ASSERT_FALSE(files->handedOut().empty());
    // The file is synced as well as closed, so that the saved count does not run ahead of what the
    // disk holds.
    EXPECT_GE(files->handedOut().back()->syncs(), 1);
}

// A pause lets go of the transfers, but events already on their way can still arrive. They must
// find no transfer to belong to.
TEST_F(Pieces, LateEventsOfAForgottenTransferChangeNothing) {
    transport->flow().bytesPerStep = 0;
    resumed(resource(4 * MiB), {Piece{0, 2 * MiB, 0}, Piece{2 * MiB, 4 * MiB, 0}});
    run(0.05);
    auto first = transferFor(0);
    manager->pause(1);
    // Taken after the pause, so the comparison covers the whole record and not just its pieces.
    const DownloadRecord before = record(1);
    first->inject(Events::Progress{50000});
    // If it were still listened to, this event would both move the piece to 50000 bytes and count
    // a failure.
    first->inject(Events::Failed{{"late"}, 50000});
    run(0.5);
    EXPECT_EQ(record(1), before);
    EXPECT_EQ(live(1).failures, 0);
}

} // namespace
} // namespace EngineTesting
