// Self-tests of the engine's test doubles: scenarios are only as good as the server and clock they run on.

#include "RillvaneEngine/DurableProgress.h"
#include "support/Engine/Invariants.h"
#include "support/Engine/LiveState.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/MemoryFileStore.h"
#include "support/Engine/Printers.h"
#include "support/Engine/Recorders.h"
#include "support/Engine/ScriptedTransport.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using RillvaneCore::Checksum;
using RillvaneCore::DuplicateNaming;
using RillvaneEngine::FileError;
using RillvaneEngine::FileFailure;
using RillvaneEngine::TransferEvent;
using Kind = RillvaneEngine::TransferError::Kind;
using RillvaneEngine::TransferRequest;
using TestSupport::Answer;
using TestSupport::ManualScheduler;
using TestSupport::MemoryFileStore;
using TestSupport::Resource;
using TestSupport::ScriptedTransfer;
using TestSupport::ScriptedTransport;
namespace Events = RillvaneEngine::TransferEvents;
using std::nullopt;

// Dereferences the parse result unchecked, so the text must be a link that parses. The callers
// pass literals only.
System::Url url(const std::string& text) {
    return *System::Url::parse(text);
}

// The link that tests both serve and ask for. The server looks resources up by link, so a request
// for another link gets a 404.
const System::Url fileURL = url("https://example.com/file.bin");
const System::Url folder = System::Url::file("/downloads", true);

// ---- Manual scheduler ----

TEST(ManualScheduler, RunsWorkByDueTimeAndEqualTimesInOrder) {
    // The clock starts at 0, so the four delays below are also the absolute due times.
    ManualScheduler scheduler(0);
    std::vector<std::string> ran;
    // The name is captured by value because the parameter is gone once note returns, while ran is
    // captured by reference so that all the work adds to the one list.
    auto note = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    scheduler.after(2, note("two"));
    scheduler.after(1, note("one-a"));
    scheduler.after(1, note("one-b"));
    scheduler.after(0, note("now"));
    // Moves the clock from 0 to 1.5. Work due at 0, 1 and 1 runs, the tied pair in the order it
    // was queued, and the work due at 2 stays as the one pending item.
    scheduler.advance(1.5);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "one-a", "one-b"}));
    EXPECT_DOUBLE_EQ(scheduler.now(), 1.5);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // Lands exactly on 2, which shows that work due at the very time the clock reaches is run and
    // not left for the next call.
    scheduler.advance(0.5);
    EXPECT_EQ(ran.back(), "two");
}

// An advance has to stop at each due time on its way. Code under test that reads the clock inside
// its callback then sees the moment it asked for, not the end of the advance.
TEST(ManualScheduler, RunsWorkWithTheClockAtItsDueTime) {
    ManualScheduler scheduler(10);
    std::vector<double> seen;
    scheduler.after(0.5, [&] {
        seen.push_back(scheduler.now());
        // Queued while the clock stands at 10.5, so it is due at 11 and still falls within the
        // same advance to 13. Had the clock jumped straight to 13, the first entry would be 13 and
        // this work would be due only at 13.5.
        scheduler.after(0.5, [&] { seen.push_back(scheduler.now()); });
    });
    scheduler.advance(3);
    EXPECT_EQ(seen, (std::vector<double>{10.5, 11}));
    EXPECT_DOUBLE_EQ(scheduler.now(), 13);
}

TEST(ManualScheduler, NeverRunsCancelledWork) {
    ManualScheduler scheduler;
    // The two callbacks add 1 and 10, so the total tells which of them ran: 10 means the kept one
    // alone, 11 would mean both.
    int runs = 0;
    auto handle = scheduler.after(1, [&] { ++runs; });
    auto kept = scheduler.after(1, [&] { runs += 10; });
    // Cancelled work leaves the pending count at once, not when its due time comes.
    handle->cancel();
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    kept.reset(); // dropping a handle does not cancel
    scheduler.advance(2);
    EXPECT_EQ(runs, 10);
    handle->cancel(); // after the fact: nothing happens
}

TEST(ManualScheduler, RunsWhatIsDueNowIncludingWorkItQueues) {
    ManualScheduler scheduler;
    std::vector<int> ran;
    scheduler.post([&] {
        ran.push_back(1);
        scheduler.post([&] { ran.push_back(2); });
    });
    // A negative delay counts as due now but gains no lead over work queued earlier. The result is
    // 1, 3, 2, because the nested post joins the queue only when the first callback runs, behind
    // this one.
    scheduler.after(-3, [&] { ran.push_back(3); });
    scheduler.after(0.25, [&] { ran.push_back(4); });
    scheduler.runPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
    // The delays are recorded as asked for, so -3 is not clamped to 0, and calls to post leave no
    // entry.
    EXPECT_EQ(scheduler.delays(), (std::vector<double>{-3, 0.25}));
    // Unlike runPending, this moves the clock on to work that is still waiting, here the callback
    // due after 0.25.
    EXPECT_EQ(scheduler.runUntilIdle(), 0.25);
    EXPECT_EQ(ran.back(), 4);
}

// ---- Virtual server ----

struct ServerCase {
    // Shown by PrintTo when a case fails. It has no effect on what is served or expected.
    std::string name;
    Resource resource;
    TransferRequest request;
    int status;
    // An absent value requires that the reply has no such header at all, which is what a 200 with
    // the whole file must look like here.
    std::optional<std::string> contentRange;
    std::optional<std::string> contentLength;
    // Offset within the resource of the first body byte. It is 0 whenever the server falls back to
    // the whole file, whatever offset was asked for.
    std::int64_t bodyFrom;
    std::int64_t bodyLength;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.name;
}

class VirtualServerAnswers : public testing::TestWithParam<ServerCase> {};

// Each case gets a fresh server that holds one resource, so no case depends on another. The header
// checks compare optionals, so a header that should be absent fails the case when it is present.
TEST_P(VirtualServerAnswers, AsAnHTTPServerWould) {
    const ServerCase& c = GetParam();
    TestSupport::VirtualServer server;
    server.serve(fileURL, c.resource);
    TestSupport::Reply reply = server.answer(c.request);
    EXPECT_EQ(reply.response.status, c.status);
    EXPECT_EQ(reply.response["content-range"], c.contentRange);
    EXPECT_EQ(reply.response["content-length"], c.contentLength);
    EXPECT_EQ(reply.bodyFrom, c.bodyFrom);
    EXPECT_EQ(reply.bodyLength, c.bodyLength);
}

Resource sized(std::int64_t size, bool ranges = true) {
    Resource resource;
    resource.size = size;
    resource.ranges = ranges;
    // The quotes are part of the tag. The If-Range cases send this exact text, or the exact date
    // below, so a change to either value must be made in those cases too.
    resource.etag = "\"v1\"";
    resource.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    return resource;
}

// Clears the date so that the weak tag is the resource's only validator. The case using it then
// shows that identical weak tags still do not count as a match.
Resource weakTagged() {
    Resource resource = sized(1000);
    resource.etag = "W/\"v1\"";
    resource.lastModified = nullopt;
    return resource;
}

// The end of a range is inclusive: 100 to 199 is 100 bytes, and 900 to 5000 is clipped to 999,
// again 100 bytes. A start equal to the size is already past the end, so 1000 of 1000 gives 416,
// and so does 0 of an empty file. A server without ranges, a backwards range or a failed If-Range
// gives 200 with the whole file from 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualServerAnswers,
    testing::ValuesIn(std::vector<ServerCase>{
        {"ProbeFromZero",
         sized(1000),
         {.url = fileURL, .from = 0, .label = "p"},
         206,
         "bytes 0-999/1000",
         "1000",
         0,
         1000},
        {"Range",
         sized(1000),
         {.url = fileURL, .from = 100, .to = 199, .label = "p"},
         206,
         "bytes 100-199/1000",
         "100",
         100,
         100},
        {"RangePastTheEndIsClipped",
         sized(1000),
         {.url = fileURL, .from = 900, .to = 5000, .label = "p"},
         206,
         "bytes 900-999/1000",
         "100",
         900,
         100},
        {"FromPastTheEnd", sized(1000), {.url = fileURL, .from = 1000, .label = "p"}, 416, "bytes */1000", "0", 0, 0},
        {"EmptyFile", sized(0), {.url = fileURL, .from = 0, .label = "p"}, 416, "bytes */0", "0", 0, 0},
        {"NoRanges", sized(1000, false), {.url = fileURL, .from = 500, .label = "p"}, 200, nullopt, "1000", 0, 1000},
        {"NoRangeAsked", sized(1000), {.url = fileURL, .label = "p"}, 200, nullopt, "1000", 0, 1000},
        {"BackwardsRangeIsIgnored",
         sized(1000),
         {.url = fileURL, .from = 500, .to = 100, .label = "p"},
         200,
         nullopt,
         "1000",
         0,
         1000},
        {"IfRangeMatchingETag",
         sized(1000),
         {.url = fileURL, .from = 10, .ifRange = "\"v1\"", .label = "p"},
         206,
         "bytes 10-999/1000",
         "990",
         10,
         990},
        {"IfRangeMatchingDate",
         sized(1000),
         {.url = fileURL, .from = 10, .ifRange = "Wed, 21 Oct 2015 07:28:00 GMT", .label = "p"},
         206,
         "bytes 10-999/1000",
         "990",
         10,
         990},
        {"IfRangeChangedSendsTheWholeFile",
         sized(1000),
         {.url = fileURL, .from = 10, .ifRange = "\"v0\"", .label = "p"},
         200,
         nullopt,
         "1000",
         0,
         1000},
        {"IfRangeWeakTagNeverMatches",
         weakTagged(),
         {.url = fileURL, .from = 10, .ifRange = "W/\"v1\"", .label = "p"},
         200,
         nullopt,
         "1000",
         0,
         1000},
    }));

// The server has nothing registered, so any link is unknown to it. The body length must be 0 so
// that no bytes follow the 404.
TEST(VirtualServer, AnswersUnknownLinksWithNotFound) {
    TestSupport::VirtualServer server;
    auto reply = server.answer({.url = url("https://example.com/missing"), .from = 0, .label = "p"});
    EXPECT_EQ(reply.response.status, 404);
    EXPECT_EQ(reply.bodyLength, 0);
}

TEST(VirtualServer, SendsTheResourcesHeadersAndFinalLink) {
    TestSupport::VirtualServer server;
    Resource resource = sized(10);
    resource.disposition = "attachment; filename=\"report.pdf\"";
    resource.contentType = "application/pdf";
    // The request still goes to fileURL. The response must carry this other link, as it would
    // after a redirect.
    resource.finalUrl = url("https://cdn.example.com/report.pdf");
    resource.extraHeaders = {{"Retry-After", "5"}};
    server.serve(fileURL, resource);
    auto response = server.answer({.url = fileURL, .from = 0, .label = "p"}).response;
    EXPECT_EQ(response.url, url("https://cdn.example.com/report.pdf"));
    EXPECT_EQ(response["content-disposition"], "attachment; filename=\"report.pdf\"");
    EXPECT_EQ(response["content-type"], "application/pdf");
    EXPECT_EQ(response["accept-ranges"], "bytes");
    EXPECT_EQ(response.validators().etag, "\"v1\"");
    // The header was set as Retry-After and is looked up in lower case, so the lookup must not
    // depend on case.
    EXPECT_EQ(response["retry-after"], "5");
}

// A body byte depends on the seed and its absolute offset, not on where the slice begins: 20 bytes
// from offset 40 equal bytes 40 to 59 of the whole. The range tests rely on this to check one part
// of a file without building the rest.
TEST(VirtualServer, MakesTheSameBodyFromTheSameSeed) {
    auto whole = TestSupport::bodyBytes(7, 0, 100);
    auto slice = TestSupport::bodyBytes(7, 40, 20);
    EXPECT_TRUE(std::equal(slice.begin(), slice.end(), whole.begin() + 40));
    EXPECT_NE(TestSupport::bodyBytes(8, 0, 100), whole);
}

// ---- Scripted transport ----

class ScriptedTransportTest : public testing::Test {
protected:
    ScriptedTransportTest() {
        Resource resource = sized(1000);
        // The tests that check written bytes rebuild the expected body with this same seed.
        resource.seed = 42;
        transport->server().serve(fileURL, resource);
        // By default the clock moves no body bytes. A test either calls pump for an exact count or
        // sets a rate itself before accepting the body.
        transport->flow().bytesPerStep = 0;
    }

    // Starts a request whose events land in `events`.
    std::unique_ptr<RillvaneEngine::Transfer> start(TransferRequest request) {
        // Events of all transfers started by one test land in the same list, in order of arrival.
        // The callback refers to the fixture, and the caller must keep the returned handle, since
        // dropping it silences the transfer.
        return transport->start(request, [this](TransferEvent event) { events.push_back(std::move(event)); });
    }
    // The 1000 does not pad the contents. They reach only as far as the furthest write, which is
    // why the range test finds 400 bytes.
    std::shared_ptr<RillvaneEngine::PieceFile> file() {
        return files->createNow(folder.appending("file.bin.rillvane"), 1000);
    }
    // Dereferences the contents unchecked, so file() must have been called first in the same test.
    std::vector<std::byte> written() { return *files->contents(folder.appending("file.bin.rillvane")); }

    // Must be declared before the transport and the file store, whose initialisers use it. Sharing
    // one scheduler puts network and file answers on the same clock.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(scheduler);
    std::shared_ptr<MemoryFileStore> files = std::make_shared<MemoryFileStore>(scheduler);
    std::vector<TransferEvent> events;
};

TEST_F(ScriptedTransportTest, AnswersThroughTheSchedulerNeverInsideTheCall) {
    auto transfer = start({.url = fileURL, .from = 0, .label = "download 1, probe"});
    // Nothing may arrive before start returns, because the caller does not yet hold the handle it
    // would need to accept or cancel.
    EXPECT_TRUE(events.empty());
    scheduler->runPending();
    ASSERT_EQ(events.size(), 1u);
    const auto& head = std::get<Events::Response>(events[0]).response;
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.contentRange()->total, 1000);
    EXPECT_EQ(transport->requests(),
              (std::vector<TransferRequest>{{.url = fileURL, .from = 0, .label = "download 1, probe"}}));
}

TEST_F(ScriptedTransportTest, WritesTheBodyIntoTheFileAsTheClockMoves) {
    transport->flow().bytesPerStep = 300;
    auto transfer = start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    auto piece = file();
    // Accepting the body moves no bytes by itself, so the position is still 0 until the clock
    // moves.
    transfer->accept(piece, 0, nullopt);
    EXPECT_EQ(transfer->position(), 0);
    // Exactly one step fits into 0.125, which gives 300 bytes. The following second has room for
    // the remaining steps to 600, 900 and 1000, the last one cut to 100 bytes.
    scheduler->advance(0.125);
    EXPECT_EQ(transfer->position(), 300);
    scheduler->advance(1);
    EXPECT_EQ(transfer->position(), 1000);
    EXPECT_EQ(written(), TestSupport::bodyBytes(42, 0, 1000));
    // Progress is reported after each step, the short last one included, and Finished follows as
    // an event of its own with the total.
    std::vector<TransferEvent> expected = {Events::Response{transport->last()->response()},
                                           Events::Progress{300},
                                           Events::Progress{600},
                                           Events::Progress{900},
                                           Events::Progress{1000},
                                           Events::Finished{1000}};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(transport->last()->running());
}

TEST_F(ScriptedTransportTest, WritesARangeAtTheAcceptedOffsetAndStopsAtTheEnd) {
    auto transfer = start({.url = fileURL, .from = 200, .to = 499, .label = "p"});
    scheduler->runPending();
    auto piece = file();
    // The request covers bytes 200 to 499, but the accepted end of 400 is exclusive and wins. So
    // pump delivers 200 bytes although 1000 are allowed.
    transfer->accept(piece, 200, 400);
    EXPECT_EQ(transport->last()->pump(1000), 200);
    scheduler->runPending();
    // The count is the number of bytes delivered by this transfer, not the position in the file,
    // which would be 400.
    EXPECT_EQ(std::get<Events::Finished>(events.back()).bytes, 200);
    auto bytes = written();
    ASSERT_EQ(bytes.size(), 400u);
    auto body = TestSupport::bodyBytes(42, 200, 200);
    // The body must sit at its own offset in the file. Bytes before 200 belong to no write of this
    // transfer and are not checked.
    EXPECT_TRUE(std::equal(body.begin(), body.end(), bytes.begin() + 200));
}

TEST_F(ScriptedTransportTest, FinishesAtOnceWhenTheEndIsReached) {
    auto atEnd = start({.url = fileURL, .from = 100, .label = "p"});
    scheduler->runPending();
    // Start and end are equal, so there is nothing to fetch. The transfer must still report
    // Finished, with 0 bytes, or its owner would wait forever.
    atEnd->accept(file(), 100, 100);
    scheduler->runPending();
    EXPECT_EQ(events.back(), TransferEvent(Events::Finished{0}));

    // Drops the first transfer's events, so the check at the end can only see those of the second.
    events.clear();
    auto moved = start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    moved->accept(file(), 0, nullopt);
    transport->last()->pump(250);
    moved->setEnd(500); // still ahead: nothing happens
    moved->setEnd(200); // behind the position: finished with the count
    scheduler->runPending();
    // The count is the 250 bytes already written, not the new end of 200, since an end moved
    // behind the position cannot take bytes back.
    EXPECT_EQ(events.back(), TransferEvent(Events::Finished{250}));
    // Both calls are recorded, also the one that had no effect on the transfer.
    EXPECT_EQ(transport->last()->endsSet(), (std::vector<std::int64_t>{500, 200}));
}

TEST_F(ScriptedTransportTest, CutsTheConnectionAfterTheScriptedBytes) {
    // The cut falls inside the second step: 100 bytes arrive, then 20, then the failure, which
    // carries the 120 bytes that were delivered.
    transport->script(Answer{.cutAfter = 120});
    transport->flow().bytesPerStep = 100;
    auto transfer = start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    transfer->accept(file(), 0, nullopt);
    scheduler->advance(1);
    EXPECT_EQ(events.back(), TransferEvent(Events::Failed{{ScriptedTransfer::lostMessage, false, Kind::network}, 120}));
    EXPECT_EQ(transfer->position(), 120);
    EXPECT_EQ(events.size(), 4u); // response, 100, 120, failed
}

TEST_F(ScriptedTransportTest, FollowsScriptedAnswersInOrderAfterTheHandler) {
    transport->script(Answer{.status = 503, .headers = {{"Retry-After", "120"}}});
    // A header set to nullopt is taken out of the server's reply rather than sent empty. With
    // ignoreRange the request for a range gets a 200.
    transport->script(Answer{.headers = {{"Accept-Ranges", nullopt}}, .ignoreRange = true});
    // The handler is asked first. When it returns nullopt, the next scripted answer is used, and
    // when none are left the server answers. So "special" gets 403 without using up a script, "a"
    // gets 503, "b" the 200, and "c" the server's normal 206.
    transport->handler = [](const TransferRequest& request) -> std::optional<Answer> {
        if (request.label == "special") {
            return Answer{.status = 403};
        }
        return nullopt;
    };
    // Keeps every handle alive until the events are read, because a dropped transfer sends
    // nothing.
    std::vector<std::unique_ptr<RillvaneEngine::Transfer>> kept;
    for (const char* label : {"special", "a", "b", "c"}) {
        kept.push_back(start({.url = fileURL, .from = 0, .label = label}));
    }
    scheduler->runPending();
    ASSERT_EQ(events.size(), 4u);
    // The index matches the order of the starts only because each request yields exactly one event
    // here, as no body is accepted.
    auto status = [&](std::size_t i) { return std::get<Events::Response>(events[i]).response.status; };
    EXPECT_EQ(status(0), 403);
    EXPECT_EQ(status(1), 503);
    EXPECT_EQ(std::get<Events::Response>(events[1]).response["retry-after"], "120");
    EXPECT_EQ(status(2), 200);
    EXPECT_EQ(std::get<Events::Response>(events[2]).response["accept-ranges"], nullopt);
    EXPECT_EQ(status(3), 206);
}

TEST_F(ScriptedTransportTest, FailsWithoutAnAnswerWhenScripted) {
    // No Response event precedes this failure, and its byte count is 0. Code under test must
    // therefore cope with a transfer that fails before it has seen a head.
    transport->script(Answer{.failBeforeResponse = "The request timed out."});
    auto transfer = start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    EXPECT_EQ(events,
              (std::vector<TransferEvent>{Events::Failed{{"The request timed out.", false, Kind::network}, 0}}));
}

TEST_F(ScriptedTransportTest, HoldsTheHeadUntilReleased) {
    transport->script(Answer{.hold = true});
    auto transfer = start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    // The scheduler has run all that is due, so the head is held back by the script and not merely
    // waiting for its turn.
    EXPECT_TRUE(events.empty());
    transport->last()->release();
    scheduler->runPending();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ScriptedTransportTest, SendsNothingOnceTheHandleIsDropped) {
    // The returned handle is a temporary that dies at the end of this statement, before the
    // scheduler runs. The answer is already on its way at that point and must be discarded.
    start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(transport->last()->dropped());
}

TEST_F(ScriptedTransportTest, StopsAfterCancelButInjectsLateReports) {
    transport->flow().bytesPerStep = 100;
    auto transfer = start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    transfer->accept(file(), 0, nullopt);
    scheduler->advance(0.125);
    transfer->cancel();
    // A full second would bring many more steps. The position stays at 100 and the events stay at
    // two, the response and one progress report.
    scheduler->advance(1);
    EXPECT_EQ(transfer->position(), 100);
    EXPECT_EQ(events.size(), 2u);
    // Injecting goes past the cancel on purpose. It plays a report that was already under way when
    // the transfer was cancelled, which the engine has to tolerate.
    transport->last()->inject(Events::Finished{100});
    scheduler->runPending();
    EXPECT_EQ(events.back(), TransferEvent(Events::Finished{100}));
    EXPECT_EQ(transport->cancelledCount(), 1u);
    transfer.reset();
    // Cancelling and dropping are tracked separately. The transport keeps its own record of the
    // transfer, so last() can still be asked after the handle is gone.
    EXPECT_TRUE(transport->last()->dropped());
}

TEST_F(ScriptedTransportTest, ReportsAFailedWrite) {
    auto transfer = start({.url = fileURL, .from = 0, .label = "p"});
    scheduler->runPending();
    transfer->accept(file(), 0, nullopt);
    // Set after the file was created and accepted, so the fault also reaches files that are
    // already open. The 10 pumped bytes fail to be written and are not counted, hence the 0 in the
    // event.
    files->faults().write = "No space left on device";
    transport->last()->pump(10);
    scheduler->runPending();
    EXPECT_EQ(events.back(), TransferEvent(Events::Failed{
                                 {"Couldn't write to the file: No space left on device", false, Kind::fileSystem}, 0}));
}

TEST_F(ScriptedTransportTest, RecordsSpeedLimits) {
    transport->setSpeedLimit(50000);
    transport->setSpeedLimit(nullopt);
    // Every call is kept in order, with nullopt as an entry of its own, so a test can tell a limit
    // that was lifted from one that was not touched.
    EXPECT_EQ(transport->speedLimits(), (std::vector<std::optional<std::int64_t>>{50000, nullopt}));
}

// ---- Memory file store ----

class MemoryFileStoreTest : public testing::Test {
protected:
    // Declared first because the file store's initialiser uses it.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<MemoryFileStore> files = std::make_shared<MemoryFileStore>(scheduler);
    System::Url partial = folder.appending("a.zip.rillvane");
};

TEST_F(MemoryFileStoreTest, CreatesOpensAndRemovesFiles) {
    EXPECT_FALSE(files->exists(partial));
    auto created = files->createNow(partial, 10);
    EXPECT_TRUE(files->exists(partial));
    std::vector<std::byte> bytes = {std::byte{1}, std::byte{2}};
    // Two bytes at offset 4 fill positions 4 and 5, so the contents become 6 bytes long, not the
    // 10 given at creation.
    created->write(bytes, 4);
    created->close();
    EXPECT_THROW(created->write(bytes, 0), FileError);
    EXPECT_EQ(files->contents(partial)->size(), 6u);
    auto reopened = files->open(partial);
    // Opening again must not truncate: after this write at 0, the earlier byte at position 5 is
    // still there.
    reopened->write(bytes, 0);
    EXPECT_EQ((*files->contents(partial))[0], std::byte{1});
    EXPECT_EQ((*files->contents(partial))[5], std::byte{2});
    // Only the reopened file counts, since the first handle was closed.
    EXPECT_EQ(files->openFiles().size(), 1u);
    // The file is removed while a handle to it is still open, and the name is gone all the same.
    files->remove(partial, std::nullopt);
    EXPECT_FALSE(files->exists(partial));
    // Caught by hand rather than with EXPECT_THROW so that the error can be examined. FAIL makes
    // the test fail if nothing is thrown.
    try {
        files->open(partial);
        FAIL() << "opened a missing file";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.missing());
        EXPECT_EQ(error.description(), MemoryFileStore::missingMessage);
    }
}

TEST_F(MemoryFileStoreTest, FailsAsInjected) {
    files->createError = "Permission denied";
    EXPECT_THROW(files->createNow(partial, nullopt), FileError);
    // An injected error stays in force until it is cleared, so without this line the next creation
    // would fail too.
    files->createError = nullopt;
    auto file = files->createNow(partial, nullopt);
    // The file exists at this point, so the failure can only come from the injected error, and it
    // must not be reported as a missing file.
    files->openError = "Too many open files";
    try {
        files->open(partial);
        FAIL() << "opened despite the fault";
    } catch (const FileError& error) {
        EXPECT_FALSE(error.missing());
        EXPECT_STREQ(error.what(), "Too many open files");
    }
    files->faults().sync = "Input/output error";
    EXPECT_THROW(file->sync(), FileError);
    files->freeSpace = 100;
    // An entry for a folder takes precedence over the general figure, even when it is nullopt.
    // That is how a test makes the space of one folder unknown while others report 100.
    files->freeSpaceIn[System::Url::file("/full", true)] = nullopt;
    std::vector<std::optional<std::int64_t>> spaces;
    files->availableSpace(folder, [&](std::optional<std::int64_t> space) { spaces.push_back(space); });
    files->availableSpace(System::Url::file("/full", true),
                          [&](std::optional<std::int64_t> space) { spaces.push_back(space); });
    EXPECT_TRUE(spaces.empty()) << "told later, never from inside the call";
    scheduler->runPending();
    EXPECT_EQ(spaces, (std::vector<std::optional<std::int64_t>>{100, nullopt}));
}

TEST_F(MemoryFileStoreTest, FinishesUnderAFreeNameAndRecordsTheOrigin) {
    // Takes the wanted name, which forces the hyphen scheme to pick the next free one, a-1.zip.
    files->put(folder.appending("a.zip"));
    files->put(partial, {std::byte{9}});
    RillvaneEngine::FileOrigin origin{url("https://cdn.example.com/a.zip"), url("https://example.com/")};
    std::optional<RillvaneEngine::Result<System::Url>> result;
    files->finish(partial, "a.zip", folder, DuplicateNaming::hyphen, origin, [&](auto r) { result = std::move(r); });
    EXPECT_FALSE(result);
    scheduler->runPending();
    ASSERT_TRUE(result);
    System::Url final = std::get<System::Url>(*result);
    EXPECT_EQ(final.lastPathComponent(), "a-1.zip");
    // Finishing moves the partial file rather than copying it: its old name is gone and its single
    // byte is found under the new one.
    EXPECT_FALSE(files->has(partial));
    EXPECT_EQ(files->contents(final), (std::vector<std::byte>{std::byte{9}}));
    // The origin is filed under the final name, not under the partial file's name or the name that
    // was asked for.
    EXPECT_EQ(files->origins().at(final), origin);
    EXPECT_EQ(files->finishCalls().size(), 1u);

    // Clears the first answer, so that what is read below can only come from the second call. That
    // call must fail as missing, because the partial file has already been moved.
    result.reset();
    files->finish(partial, "a.zip", folder, DuplicateNaming::hyphen, origin, [&](auto r) { result = std::move(r); });
    scheduler->runPending();
    EXPECT_EQ(std::get<FileFailure>(*result).kind, FileFailure::Kind::missing);
}

TEST_F(MemoryFileStoreTest, HoldsDeferredWorkUntilReleased) {
    // Checksums now wait for an explicit release instead of completing through the scheduler,
    // which lets a test act while one is still being worked out.
    files->deferChecksums = true;
    std::vector<std::byte> bytes = TestSupport::bodyBytes(1, 0, 64);
    files->put(partial, bytes);
    std::vector<RillvaneEngine::Result<std::string>> results;
    auto keep = [&](RillvaneEngine::Result<std::string> r) { results.push_back(std::move(r)); };
    files->checksum(partial, Checksum::Algorithm::sha1, keep);
    files->checksum(partial, Checksum::Algorithm::md5, keep);
    scheduler->runPending();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(files->heldChecksums(), 2u);
    // Releases go oldest first. This one delivers the real SHA-1 result, the next replaces the MD5
    // result with a failure, and the third returns false because nothing is held any more.
    EXPECT_TRUE(files->releaseChecksum());
    EXPECT_TRUE(files->releaseChecksum(FileFailure{"Input/output error"}));
    EXPECT_FALSE(files->releaseChecksum());
    scheduler->runPending();
    ASSERT_EQ(results.size(), 2u);
    std::string digest = std::get<std::string>(results[0]);
    EXPECT_EQ(digest, MemoryFileStore::digest(bytes, Checksum::Algorithm::sha1));
    // SHA-1 gives 20 bytes, written as 40 hex digits. In the same way SHA-256 gives 64 digits and
    // MD5 gives 32. The lengths matter because the digest must also pass Checksum::parse.
    EXPECT_EQ(digest.size(), 40u);
    EXPECT_TRUE(Checksum::parse(digest));
    EXPECT_EQ(std::get<FileFailure>(results[1]).description, "Input/output error");
    EXPECT_EQ(MemoryFileStore::digest(bytes, Checksum::Algorithm::sha256).size(), 64u);
    EXPECT_EQ(MemoryFileStore::digest(bytes, Checksum::Algorithm::md5).size(), 32u);
}

// ---- Recorders ----

TEST(RecordingDownloadStore, SyncsTheFilesBeforeKeepingTheList) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto files = std::make_shared<MemoryFileStore>(scheduler);
    auto good = files->createNow(folder.appending("a.rillvane"), nullopt);
    auto bad = files->createNow(folder.appending("b.rillvane"), nullopt);
    TestSupport::RecordingDownloadStore store;
    RillvaneCore::DownloadRecord record(1, fileURL, folder, nullopt, System::Date(std::chrono::seconds(0)));
    // The fault belongs to the store, so syncing fails for both files, whatever the variable names
    // suggest.
    files->faults().sync = "Input/output error";
    RillvaneEngine::ListChanges changes;
    changes.written = {std::make_shared<const RillvaneCore::DownloadRecord>(record)};
    store.save(std::move(changes), std::vector<std::shared_ptr<RillvaneEngine::PieceFile>>{good, bad},
               std::make_shared<RillvaneEngine::DurableProgress>());
    // An attempt counts even when it fails. One attempt on each file shows that the first failure
    // does not keep the second file from being synced, and the list is kept in spite of both.
    EXPECT_EQ(files->handedOut()[0]->syncs(), 1);
    EXPECT_EQ(files->handedOut()[1]->syncs(), 1);
    EXPECT_EQ(store.load(), std::vector<RillvaneCore::DownloadRecord>{record});
    // Reading the count resets it, so each call reports only the saves since the last one.
    EXPECT_EQ(store.takeSaveCount(), 1u);
    EXPECT_EQ(store.takeSaveCount(), 0u);
}

// ---- Invariant checks ----

TEST(Invariants, FindNothingWrongWithASoundDownload) {
    RillvaneCore::DownloadRecord record(3, fileURL, folder, nullopt, System::Date(std::chrono::seconds(0)));
    // Each piece is start, exclusive end and bytes done. The pieces are sound because each starts
    // where the one before ends, none has done more than its length (100 of 100, 50 of 100), and
    // only the last is open-ended.
    record.pieces = {{0, 100, 100}, {100, 200, 50}, {200, nullopt, 0}};
    record.state = RillvaneCore::DownloadState::downloading();
    RillvaneEngine::Download download(record);
    EXPECT_TRUE(TestSupport::invariantsHold(download));
}

TEST(Invariants, NameWhatIsWrong) {
    auto scheduler = std::make_shared<ManualScheduler>();
    ScriptedTransport transport(scheduler);
    RillvaneCore::DownloadRecord record(3, fileURL, folder, nullopt, System::Date(std::chrono::seconds(0)));
    // Piece 1 has done 150 of 100. Piece 2 starts at 120, leaving a gap after 100, and is
    // open-ended without being last. Piece 3 thus follows an open end, and its count is negative.
    record.pieces = {{0, 100, 150}, {120, nullopt, 0}, {200, 300, -1}};
    record.state = RillvaneCore::DownloadState::paused();
    RillvaneEngine::Download download(record);
    // The empty callback is fine here because the scheduler is not run in this test, so no event
    // is delivered.
    RillvaneEngine::PieceLedger::RunningTransfer running(transport.start({.url = fileURL, .label = "p"}, {}), 1, false);
    running.offset = 60;
    RillvaneEngine::PieceLedger::Transfers transfers;
    // The key 50 matches none of the piece starts 0, 120 and 200, so the transfer belongs to no
    // piece. The download is also paused, when no transfer should be running.
    transfers.emplace(50, std::move(running));
    TestSupport::LiveState live = TestSupport::liveState(download);
    // Copies the live state apart from the transfers and the connection cap. This allows faults to
    // be checked that the download would not hold by itself.
    const TestSupport::LiveState faulty{.record = live.record,
                                        .secondsLeft = live.secondsLeft,
                                        .transfers = transfers,
                                        .file = live.file,
                                        .retryPending = live.retryPending,
                                        .failures = live.failures,
                                        .connectionCap = 0,
                                        .target = live.target};
    auto faults = TestSupport::downloadFaults(faulty);
    // The check does not stop at the first fault: it lists them all in a fixed order, pieces
    // first, then transfers, then the cap. Pieces are numbered from 1 in the messages.
    EXPECT_EQ(faults, (std::vector<std::string>{
                          "download 3: piece 1 has done 150 beyond its length 100",
                          "download 3: piece 2 starts at 120 instead of 100",
                          "download 3: piece 2 is open-ended but not the last",
                          "download 3: piece 3 starts at 200 instead of open",
                          "download 3: piece 3 has done -1",
                          "download 3: the transfer under 50 serves no piece",
                          "download 3: the transfer under 50 is not at the start of a piece",
                          "download 3: the transfer under 50 was accepted but the download has no open file",
                          "download 3: 1 transfers while paused",
                          "download 3: connection cap 0",
                      }));
    // The download has neither the added transfer nor the cap of 0, which exist only in the copy.
    // The broken pieces in its own record are enough to fail the check.
    EXPECT_FALSE(TestSupport::invariantsHold(download));
}

} // namespace
