// Verification and finishing: the digest of the partial file, the move to a free final name, the end state, and
// checksums given or changed at any time.

#include "EngineFixture.h"
#include "RillvaneCore/FileName.h"

#include <cctype>

namespace EngineTesting {
namespace {

using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using RillvaneCore::DuplicateNaming;
using RillvaneCore::Piece;
using RillvaneEngine::FileFailure;
using Algorithm = RillvaneCore::Checksum::Algorithm;
using Kind = TestSupport::RecordingNotifier::Kind;

// The cast to unsigned char is needed because std::toupper is undefined for a negative value other
// than EOF, and plain char may be signed. The text is taken by value, so the caller's digest keeps
// its own letters.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The result is compared for equality with failure states, log lines and notification reasons, so
// each character counts. The folder's name is written out here, which ties the sentence to a
// fixture folder whose last component is "downloads". For "SHA-1" it begins "Its SHA-1 doesn't
// match the one given".
std::string mismatchMessage(std::string_view algorithm) {
    return "Its " + std::string(algorithm) +
           " doesn't match the one given, so it may not be the file you meant to get. It's in downloads; don't open "
           "it unless you know why.";
}

// Shared ground for the tests below. A test usually sets what the file store holds back or fails,
// calls begin(), runs until the state it wants to interfere with, then releases the held digest or
// move and looks at the record, the store, the log and the notifications. Because begin() starts
// the manager, settings that must be in force from the first moment go before it.
class Finishing : public EngineTest {
protected:
    // Must stay the same resource as the one rightSha256 is computed from further down. With
    // another size there, the checksum called right would no longer match these bytes.
    const Resource served = resource(300'000);
    std::vector<Case> path; // every state the download passed through, without repeats

    std::string digest(Algorithm algorithm) const {
        return TestSupport::MemoryFileStore::digest(served.bytes(), algorithm);
    }
    // Computes the digest from the served bytes themselves, so it matches whatever their content
    // is.
    Checksum right(Algorithm algorithm = Algorithm::sha256) const { return Checksum(algorithm, digest(algorithm)); }
    // Builds a well-formed checksum that differs from the real one: the length fits the algorithm
    // and 'e' is a valid hex digit. A SHA-256 has 256 bits at 4 bits a digit, hence 64 digits;
    // SHA-1 has 160 bits, hence 40; MD5 has 128, hence 32. The mismatch therefore comes from the
    // value and not from a malformed text.
    static Checksum wrong(Algorithm algorithm = Algorithm::sha256) {
        return Checksum(algorithm, std::string(algorithm == Algorithm::sha256 ? 64
                                               : algorithm == Algorithm::sha1 ? 40
                                                                              : 32,
                                               'e'));
    }

    // Starts a manager and adds a download of `served` with the checksum, following its states.
    std::int64_t begin(std::optional<Checksum> checksum, Config config = {}) {
        startManager(config);
        transport->server().serve(link(1), served);
        // Subscribed before the download is added, so that the first state it takes is already
        // recorded in the path. The callback captures this fixture and looks up id 1 alone, so the
        // path follows the first download even when a test adds others.
        changing = manager->onChange([this] {
            ++changes;
            if (const Download* found = manager->download(1)) {
                const Case now = found->record().state.which();
                // Many changes arrive within one state, for example while bytes come in. Comparing
                // with the last entry keeps one entry for a stretch of the same state, while a
                // return to an earlier state would still show up as a new entry.
                if (path.empty() || path.back() != now) {
                    path.push_back(now);
                }
            }
        });
        const std::int64_t id = manager->add(link(1), folder, std::nullopt, checksum).id();
        check();
        return id;
    }

    System::Url finalFile(const std::string& name = "file1.bin") const { return folder.appending(name); }
    System::Url partialFile() const { return folder.appending("file1.bin.rillvane"); }
};

// ---- Verification ----

struct VerdictCase {
    // Becomes the last part of the test's name through the generator at the instantiation, so it
    // has to be unique in the suite and free of spaces and punctuation.
    std::string name;
    Algorithm algorithm;
    bool matching;
    // Gives the checksum in capital letters. It is left out of the rows that don't need it and is
    // then false.
    bool capitals = false;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as raw bytes instead of its name.
void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

class Verdicts : public Finishing, public testing::WithParamInterface<VerdictCase> {};

// The expected text is the true digest or the row of 'e's, and the rest follows from that one
// choice. For "Sha1Differs" the download gets 40 'e's, passes through verifying and finishing like
// a matching one, and ends failed with the file under its final name.
TEST_P(Verdicts, DecideTheEndStateButTheFileIsMovedEitherWay) {
    const VerdictCase& c = GetParam();
    const std::string expected = c.matching ? digest(c.algorithm) : wrong(c.algorithm).hex;
    const std::int64_t id = begin(Checksum(c.algorithm, c.capitals ? upper(expected) : expected));
    ASSERT_TRUE(runUntil(id, c.matching ? Case::finished : Case::failed));

    // Finishing stands before failed as well: a mismatch is remembered while the move goes on, and
    // decides only the last state.
    EXPECT_EQ(path, (std::vector<Case>{Case::starting, Case::downloading, Case::verifying, Case::finishing,
                                       c.matching ? Case::finished : Case::failed}));
    ASSERT_EQ(files->checksumCalls().size(), 1u);
    EXPECT_EQ(files->checksumCalls()[0].file, partialFile()) << "the partial file is checked before the move";
    EXPECT_EQ(files->checksumCalls()[0].algorithm, c.algorithm);
    const std::string name(c.algorithm.name());
    const DownloadRecord& done = record(id);
    EXPECT_EQ(done.file, finalFile()) << "in place whatever the verdict";
    EXPECT_EQ(done.name, "file1.bin");
    EXPECT_EQ(done.partial, std::nullopt);
    EXPECT_EQ(done.completed, today);
    EXPECT_FALSE(files->has(partialFile()));
    EXPECT_EQ(files->contents(finalFile()), served.bytes());
    if (c.matching) {
        EXPECT_EQ(done.checksumResult, ChecksumResult::matches());
        EXPECT_TRUE(logged("downloads", "download 1: matches its " + name));
        EXPECT_TRUE(logged("downloads", "download 1 finished"));
        ASSERT_EQ(notifier->count(Kind::finished), 1u);
        EXPECT_EQ(notifier->notes.back().record.state, DownloadState::finished());
        EXPECT_EQ(notifier->notes.back().record.file, finalFile());
    } else {
        // The verdict carries the digest computed from the file, not the one that was given, so
        // both can be told apart later: the given one stays in the record's checksum.
        EXPECT_EQ(done.checksumResult, ChecksumResult::differs(digest(c.algorithm)));
        EXPECT_EQ(done.state, DownloadState::failed(mismatchMessage(name)));
        EXPECT_TRUE(logged("downloads", "download 1: doesn't match its " + name));
        EXPECT_TRUE(logged("downloads", "download 1 failed: " + mismatchMessage(name)));
        // Asserted rather than expected, because back() on an empty list of notes below would be
        // undefined.
        ASSERT_EQ(notifier->count(Kind::failed), 1u);
        EXPECT_EQ(notifier->count(Kind::finished), 0u);
        EXPECT_EQ(notifier->notes.back().reason, mismatchMessage(name));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Verdicts,
                         testing::ValuesIn(std::vector<VerdictCase>{
                             {"Sha256Matches", Algorithm::sha256, true},
                             {"Sha1Matches", Algorithm::sha1, true},
                             {"Md5Matches", Algorithm::md5, true},
                             {"CapitalsStillMatch", Algorithm::sha256, true, true},
                             {"Sha256Differs", Algorithm::sha256, false},
                             {"Sha1Differs", Algorithm::sha1, false},
                             {"Md5Differs", Algorithm::md5, false},
                         }),
                         [](const auto& info) { return info.param.name; });

// Without a checksum the path goes from downloading straight to finishing, and the store is never
// asked for a digest. The missing result has to stay distinct from a match, which is why it is
// compared with nullopt.
TEST_F(Finishing, WithoutAChecksumTheDownloadIsNeverVerifying) {
    const std::int64_t id = begin(std::nullopt);
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_EQ(path, (std::vector<Case>{Case::starting, Case::downloading, Case::finishing, Case::finished}));
    EXPECT_TRUE(files->checksumCalls().empty());
    EXPECT_EQ(record(id).checksumResult, std::nullopt);
    EXPECT_TRUE(finishedWithBody(id, served));
}

// Sets the scene by hand instead of through begin(), which serves the plain resource and passes no
// referrer. The link asked for and the link after redirection differ here, so the test can tell
// which of them reaches the store.
TEST_F(Finishing, TheMoveRecordsTheFinalLinkAndTheReferrer) {
    Resource redirected = served;
    redirected.finalUrl = url("https://cdn.example.net/real/file1.bin");
    startManager();
    transport->server().serve(link(1), redirected);
    const std::int64_t id = manager->add(link(1), folder, url("https://site.example/page")).id();
    ASSERT_TRUE(runUntil(id, Case::finished));
    ASSERT_EQ(files->finishCalls().size(), 1u);
    const auto& call = files->finishCalls()[0];
    EXPECT_EQ(call.partial, partialFile());
    EXPECT_EQ(call.name, "file1.bin");
    EXPECT_EQ(call.folder, folder);
    EXPECT_EQ(call.origin.url, url("https://cdn.example.net/real/file1.bin"));
    EXPECT_EQ(call.origin.referrer, url("https://site.example/page"));
}

TEST_F(Finishing, ATakenNameGivesTheNumberedNameOfTheStyleInForce) {
    // Holding the move opens a gap between asking for it and carrying it out. Both the taken names
    // and the new settings are put into that gap.
    files->deferFinishes = true;
    const std::int64_t id = begin(std::nullopt);
    ASSERT_TRUE(runUntil(id, Case::finishing));
    files->put(finalFile(), {}); // someone saved a file of that name meanwhile
    // Occupies the name that the hyphen style would give as well, so the folder holds one name of
    // each kind before the move is let go.
    files->put(finalFile(DuplicateNaming(DuplicateNaming::hyphen).example("file1.bin")), {});
    Config config;
    config.duplicateNames = DuplicateNaming::hyphen;
    manager->apply(config);
    ASSERT_EQ(files->finishCalls().size(), 1u);
    EXPECT_EQ(files->finishCalls()[0].naming, DuplicateNaming::spaceParentheses) << "read when the move was asked";
    files->releaseFinish();
    run(0.05);

    // The expected name is computed with the program's own naming function, told that exactly the
    // two names put above are taken. Its style is the one from before the new settings, since the
    // move had already been asked for with it.
    const std::string numbered =
        RillvaneCore::FileName::unique("file1.bin", DuplicateNaming::spaceParentheses, [&](const std::string& name) {
            return name == "file1.bin" || name == DuplicateNaming(DuplicateNaming::hyphen).example("file1.bin");
        });
    // Guards the expectation itself: if the naming function handed back the plain name, the
    // comparisons below would no longer show that a number was added.
    EXPECT_NE(numbered, "file1.bin");
    EXPECT_EQ(record(id).name, numbered);
    EXPECT_EQ(record(id).file, finalFile(numbered));
    EXPECT_TRUE(finishedWithBody(id, served));
    EXPECT_EQ(files->contents(finalFile()), std::vector<std::byte>{}) << "the other file is left alone";
}

// ---- Failures ----

struct FinishFaultCase {
    std::string name;
    // Selects which store operation is made to fail: the digest when true, the move when false.
    bool checksumFails;
    std::string message;
};

void PrintTo(const FinishFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class FinishFaults : public Finishing, public testing::WithParamInterface<FinishFaultCase> {};

// Both rows give a matching checksum. With a failing digest the run stops before the move, so no
// move is asked for; with a failing move the check has passed first, so exactly one is. In
// contrast to a mismatch, which leaves a final file and no partial one, these failures leave the
// partial file and no final one.
TEST_P(FinishFaults, FailTheDownloadAndKeepThePartialFile) {
    const FinishFaultCase& c = GetParam();
    if (c.checksumFails) {
        files->checksumError = "Input/output error";
    } else {
        files->finishError = "Permission denied";
    }
    const std::int64_t id = begin(right());
    ASSERT_TRUE(runUntil(id, Case::failed));
    EXPECT_EQ(record(id).state, DownloadState::failed(c.message));
    EXPECT_TRUE(logged("downloads", "download 1 failed: " + c.message));
    EXPECT_EQ(notifier->count(Kind::failed), 1u);
    EXPECT_EQ(record(id).partial, partialFile());
    EXPECT_TRUE(files->has(partialFile()));
    EXPECT_EQ(record(id).file, std::nullopt);
    EXPECT_EQ(files->finishCalls().size(), c.checksumFails ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishFaults,
                         testing::ValuesIn(std::vector<FinishFaultCase>{
                             {"TheDigestCannotBeComputed", true,
                              "Couldn't read the file back to check it: Input/output error"},
                             {"TheMoveFails", false, "Couldn't move the file into place: Permission denied"},
                         }),
                         [](const auto& info) { return info.param.name; });

// The store finds another file where the partial file was when it comes to check or move it: that file is left
// alone, and the download starts over under a name of its own rather than failing.
class ReplacedBeforeTheMove : public Finishing, public testing::WithParamInterface<bool> {};

// The parameter chooses the moment: true holds the digest, false holds the move. The second case
// gives no checksum, so the download reaches finishing without a check in between.
TEST_P(ReplacedBeforeTheMove, StartsOverUnderANameOfItsOwn) {
    const bool checking = GetParam();
    files->deferChecksums = checking;
    files->deferFinishes = !checking;
    const std::int64_t id = begin(checking ? std::optional(right()) : std::nullopt);
    ASSERT_TRUE(runUntil(id, checking ? Case::verifying : Case::finishing));
    // Cleared before the held answer is released, because the download starts over and goes
    // through its check and move a second time. Left on, they would hold that second pass too and
    // it would never reach finished.
    files->deferChecksums = false;
    files->deferFinishes = false;
    // The kind is what sets this apart from the plain errors of the previous suite. Those fail the
    // download, while this one makes it start over.
    const FileFailure replaced{"Another file was put in its place.", FileFailure::Kind::replaced};
    ASSERT_TRUE(checking ? files->releaseChecksum(RillvaneEngine::Result<std::string>(replaced))
                         : files->releaseFinish(RillvaneEngine::Result<System::Url>(replaced)));
    ASSERT_TRUE(runUntil(id, Case::finished));
    // The name file1.bin is free, but its partial name is still occupied by the other file. The
    // new attempt therefore takes the numbered name for the whole download, partial file included.
    EXPECT_EQ(record(id).file, finalFile("file1 (1).bin"));
    EXPECT_TRUE(finishedWithBody(id, served));
    EXPECT_TRUE(files->has(partialFile())) << "the file in its place is left alone";
    EXPECT_TRUE(files->removalsExpected().empty());
    EXPECT_TRUE(logged("downloads", "download 1: another file is where its unfinished file was, so it starts over "
                                    "from byte 0 and leaves that file alone"));
    EXPECT_EQ(notifier->count(Kind::failed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedBeforeTheMove, testing::Bool(),
                         [](const auto& info) { return info.param ? "BeforeItsCheck" : "BeforeItsMove"; });

TEST_F(Finishing, ARecordWithoutANameFailsWithoutAskingThePorts) {
    const Resource small = resource(1000);
    // All 1000 bytes are accounted for, so the manager has nothing to fetch and goes on to the end
    // at once. The name is then taken away, which leaves it unable to say which file to check or
    // move.
    DownloadRecord made = interrupted(1, small, {Piece{0, 1000, 1000}});
    made.name.reset();
    made.checksum = right();
    // The list must be in the store before the manager starts, since it is read at the start. The
    // failure is visible right after that, without running the clock.
    store->stored = {made};
    startManager();
    EXPECT_EQ(record(1).state, DownloadState::failed("The unfinished file went missing."));
    EXPECT_TRUE(logged("downloads", "download 1 failed: The unfinished file went missing."));
    EXPECT_TRUE(files->checksumCalls().empty());
    EXPECT_TRUE(files->finishCalls().empty());
    EXPECT_TRUE(files->openFiles().empty());
}

// With one slot, the second download can only start when the first gives its slot up. Holding the
// digest keeps the first in verifying for as long as the test likes, and the second has to stay
// queued all that time.
TEST_F(Finishing, AFinishedDownloadFreesItsSlotButVerifyingHoldsIt) {
    Config config;
    config.simultaneous = 1;
    files->deferChecksums = true;
    const std::int64_t id = begin(right(), config);
    transport->server().serve(link(2), resource(1000, 2));
    const std::int64_t next = manager->add(link(2), folder).id();
    ASSERT_TRUE(runUntil(id, Case::verifying));
    run(1);
    EXPECT_EQ(state(next), Case::queued);
    EXPECT_TRUE(power->awake()) << "verifying is active";
    files->releaseChecksum();
    ASSERT_TRUE(runUntil(id, Case::finished, 1));
    // Only leaving the queue is required. How far the second download has come by then depends on
    // timing, so no particular state is named.
    EXPECT_NE(state(next), Case::queued);
}

// ---- A run that ended while the file was being moved ----

struct MovedBeforeSavingCase {
    std::string name;
    bool partialLeft;                  // the run ended before the move
    std::vector<std::string> inFolder; // final names present at the restart
    std::optional<std::string> other;  // one of them, the file of another finished download
    bool verdictSaved; // saved finishing, with the verdict of the verification before the move; else saved verifying
    std::optional<std::string> file; // where the download ends up finished; absent: it starts over
    // The one digest is computed from the file under its final name, not from the partial file.
    bool checkedInPlace = false;
};

void PrintTo(const MovedBeforeSavingCase& c, std::ostream* out) {
    *out << c.name;
}

class MovedBeforeSaving : public Finishing, public testing::WithParamInterface<MovedBeforeSavingCase> {};

// Recreates what a run leaves behind when it ends around the move: a saved record with all its
// bytes, and a folder that may be ahead of it. In "UnderANumberedName" both file1.bin and file1
// (1).bin exist, but download 2 owns the first, so download 1 is finished from the second.
TEST_P(MovedBeforeSaving, IsFinishedFromTheMovedFileNotFetchedAgain) {
    const MovedBeforeSavingCase& c = GetParam();
    const auto size = served.size;
    DownloadRecord made = interrupted(1, served, {Piece{0, size, size}},
                                      c.verdictSaved ? DownloadState::finishing() : DownloadState::verifying());
    made.checksum = right();
    if (c.verdictSaved) {
        made.checksumResult = ChecksumResult::matches();
    }
    // The record comes with its partial file in the store. Removing that file imitates a move that
    // was carried out but not saved.
    if (!c.partialLeft) {
        files->remove(*made.partial, std::nullopt);
    }
    for (const auto& name : c.inFolder) {
        files->put(finalFile(name), served.bytes());
    }
    store->stored = {made};
    // A second, finished record lays claim to one of the files. That is what lets the manager tell
    // another download's file from its own, as the contents are the same in both.
    if (c.other) {
        DownloadRecord finished = saved(2, DownloadState::finished());
        finished.name = *c.other;
        finished.file = finalFile(*c.other);
        store->stored.push_back(finished);
    }
    startManager();
    run(1);
    check();

    // The two rows without an outcome have no file of their own to finish from, so a new partial
    // file and new transfers are the proof. The rest of the test speaks of a finished download and
    // doesn't apply.
    if (!c.file) {
        EXPECT_EQ(files->creates().size(), 1u) << "a fresh probe and partial file";
        EXPECT_FALSE(transport->transfers().empty());
        return;
    }
    ASSERT_EQ(state(1), Case::finished);
    EXPECT_EQ(record(1).file, finalFile(*c.file));
    EXPECT_EQ(record(1).name, *c.file);
    EXPECT_EQ(record(1).partial, std::nullopt);
    EXPECT_EQ(record(1).checksumResult, ChecksumResult::matches());
    EXPECT_TRUE(transport->transfers().empty()) << "nothing fetched again";
    EXPECT_TRUE(files->creates().empty());
    EXPECT_EQ(files->finishCalls().size(), c.partialLeft ? 1u : 0u);
    // The condition reads as (checkedInPlace or partialLeft), then 1 or 0. Each finished row is
    // checked exactly once, either on the partial file before its move or on the file found in
    // place.
    EXPECT_EQ(files->checksumCalls().size(), c.checkedInPlace || c.partialLeft ? 1u : 0u);
    if (c.checkedInPlace) {
        EXPECT_EQ(files->checksumCalls()[0].file, finalFile(*c.file));
    }
    EXPECT_EQ(store->stored.front().state, DownloadState::finished());
    EXPECT_EQ(notifier->count(Kind::finished), 1u);
}

// The file found under the download's name after such a run is checked even when the list saved its verdict: one
// put there by someone else (zeros of the same length) fails the download, and stays where it is.
TEST_F(Finishing, AFileFoundInPlaceIsCheckedWhateverVerdictWasSaved) {
    const auto size = served.size;
    DownloadRecord made = interrupted(1, served, {Piece{0, size, size}}, DownloadState::finishing());
    made.checksum = right();
    made.checksumResult = ChecksumResult::matches();
    files->remove(*made.partial, std::nullopt);
    // With the same 300,000 bytes of length, the size can't give the file away. Only reading it
    // can.
    const std::vector<std::byte> zeros(static_cast<std::size_t>(size), std::byte{0});
    files->put(finalFile(), zeros);
    store->stored = {made};
    startManager();
    run(1);
    check();
    ASSERT_EQ(state(1), Case::failed);
    // The saved record said it matches. Finding the digest of the zeros here shows that the old
    // verdict was replaced by a fresh one.
    EXPECT_EQ(record(1).checksumResult,
              ChecksumResult::differs(TestSupport::MemoryFileStore::digest(zeros, Algorithm::sha256)));
    EXPECT_EQ(files->checksumCalls().size(), 1u);
    EXPECT_EQ(files->contents(finalFile()), zeros) << "left where it is";
    EXPECT_EQ(*record(1).state.failureMessage(), mismatchMessage("SHA-256"));
    EXPECT_EQ(notifier->count(Kind::finished), 0u);
}

// In "ThePartialFileIsStillThere" the saved state is verifying, so the check and the move both run
// as usual. "OnlyAnotherDownloadsFileIsThere" differs from "OnlyTheSavingWasLost" just in who owns
// file1.bin, and that alone turns a finish into a fresh start.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovedBeforeSaving,
    testing::ValuesIn(std::vector<MovedBeforeSavingCase>{
        {"OnlyTheSavingWasLost", false, {"file1.bin"}, std::nullopt, true, "file1.bin", true},
        {"UnderANumberedName", false, {"file1.bin", "file1 (1).bin"}, "file1.bin", true, "file1 (1).bin", true},
        {"WithAChecksumNotYetChecked", false, {"file1.bin"}, std::nullopt, false, "file1.bin", true},
        {"ThePartialFileIsStillThere", true, {}, std::nullopt, false, "file1.bin"},
        {"NeitherFileIsThere", false, {}, std::nullopt, true, std::nullopt},
        {"OnlyAnotherDownloadsFileIsThere", false, {"file1.bin"}, "file1.bin", true, std::nullopt},
    }),
    [](const auto& info) { return info.param.name; });

// ---- Callbacks that arrive late ----

TEST_F(Finishing, ADigestOrAMoveForARemovedDownloadDoesNothing) {
    for (bool verifying : {true, false}) {
        SCOPED_TRACE(verifying ? "verifying" : "finishing");
        // A new store for each round starts with no recorded calls and nothing held, so the counts
        // below belong to this round. It has to be in place before begin() starts the next
        // manager.
        files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
        files->deferChecksums = verifying;
        files->deferFinishes = !verifying;
        path.clear();
        const std::int64_t id = begin(verifying ? std::optional(right()) : std::nullopt);
        ASSERT_TRUE(runUntil(id, verifying ? Case::verifying : Case::finishing));
        // The notifier is kept over both rounds, so its notes are compared with their number at
        // this point instead of with zero.
        const std::size_t notes = notifier->notes.size();
        manager->remove(id);
        check();
        EXPECT_FALSE(files->has(partialFile()));
        verifying ? files->releaseChecksum() : files->releaseFinish();
        run(0.5);
        EXPECT_EQ(manager->download(id), nullptr);
        // While verifying, no move had been asked for, and the late digest must not lead to one.
        // While finishing, the single call is the one made before the removal.
        EXPECT_EQ(files->finishCalls().size(), verifying ? 0u : 1u);
        EXPECT_EQ(notifier->notes.size(), notes);
    }
}

// The first and second checksum, together with the moment of the change, decide the course. For
// "ClearedWhileMovingAfterAMismatch" the first verdict is a mismatch, the checksum is cleared
// during the move, and the download ends finished with no verdict.
struct LateChecksumCase {
    std::string name;
    std::optional<Checksum> first;  // given with the download
    std::optional<Checksum> second; // set while the first digest or the move is on its way
    bool whileMoving;
    std::optional<std::string> staleError = std::nullopt; // the obsolete digest comes back as this error
    bool matching = true;                                 // the outcome: finished, else failed as differing
};

void PrintTo(const LateChecksumCase& c, std::ostream* out) {
    *out << c.name;
}

class LateChecksums : public Finishing, public testing::WithParamInterface<LateChecksumCase> {};

// A verdict is recorded only for the checksum it was computed for, and a checksum that comes at any point before
// the end is the one the download is judged by.
TEST_P(LateChecksums, AreCheckedAndOnlyTheirOwnVerdictCounts) {
    LateChecksumCase c = GetParam();
    files->deferChecksums = true;
    files->deferFinishes = true;
    const std::int64_t id = begin(c.first);
    ASSERT_TRUE(runUntil(id, c.first ? Case::verifying : Case::finishing));
    // Rows without a first checksum are already in finishing here. Those with one stop in
    // verifying, so their digest is let through first to reach the move with a verdict on record.
    if (c.whileMoving && c.first) {
        files->releaseChecksum(); // the first checksum's verdict, before the move
        ASSERT_TRUE(runUntil(id, Case::finishing, 1));
    }
    const int before = changes;
    manager->setChecksum(id, c.second);
    EXPECT_EQ(record(id).checksum, c.second);
    // Setting a checksum drops the earlier verdict at once, before any new digest. Otherwise the
    // record would pair the new checksum with the old one's result.
    EXPECT_EQ(record(id).checksumResult, std::nullopt);
    EXPECT_GT(changes, before);
    // The saved list is looked at only after the turn has ended, while the record itself shows the
    // new checksum immediately.
    endTurn();
    EXPECT_EQ(store->lastSaved()->front().checksum, c.second);

    // Let every held digest and move come back, the obsolete one first.
    bool staleSent = false;
    // One answer is released per round, digests before moves.
    // "ReplacedWhileVerifyingByTheRightOne" takes three: the obsolete SHA-1, the SHA-256, then the
    // move. "GivenWhileMovingAndRight" takes two: the move, then the digest of the file in place.
    // The limit of 6 makes a download that never ends fail the expectations below instead of
    // looping forever.
    for (int round = 0; round < 6 && state(id) != Case::finished && state(id) != Case::failed; ++round) {
        if (files->heldChecksums() > 0) {
            // The error goes to the first held digest only, which is the obsolete one. The next
            // digest is answered normally and must still be able to finish the download.
            if (c.staleError && !staleSent) {
                files->releaseChecksum(RillvaneEngine::Result<std::string>(FileFailure{*c.staleError}));
                staleSent = true;
            } else {
                files->releaseChecksum();
            }
        } else {
            files->releaseFinish();
        }
        run(0.05);
    }
    const DownloadRecord& done = record(id);
    EXPECT_EQ(done.file, finalFile());
    EXPECT_EQ(files->contents(finalFile()), served.bytes());
    if (c.matching) {
        EXPECT_EQ(done.state, DownloadState::finished());
        // Both branches are spelled as optionals because the conditional operator needs a common
        // type. Without a second checksum the verdict must be absent, even if the first one had
        // been judged.
        EXPECT_EQ(done.checksumResult,
                  c.second ? std::optional(ChecksumResult::matches()) : std::optional<ChecksumResult>());
        EXPECT_EQ(notifier->count(Kind::finished), 1u);
    } else {
        EXPECT_EQ(done.state, DownloadState::failed(mismatchMessage("SHA-256")));
        // The algorithm can be fixed because each row that ends in a mismatch sets a SHA-256 last.
        // A new row with another algorithm would need this, the message and the log line below
        // adapted.
        EXPECT_EQ(done.checksumResult, ChecksumResult::differs(digest(Algorithm::sha256)));
    }
    if (c.second) {
        ASSERT_FALSE(files->checksumCalls().empty());
        EXPECT_EQ(files->checksumCalls().back().file, c.whileMoving ? finalFile() : partialFile())
            << "a checksum that came during the move is checked on the file in its place";
        EXPECT_TRUE(logged("downloads",
                           std::string("download 1: ") + (c.matching ? "matches" : "doesn't match") + " its SHA-256"));
    }
}

// Kept outside the fixture so that the rows of the instantiation can use it, as they have no
// fixture object to ask.
const Checksum rightSha256 =
    Checksum(Algorithm::sha256, TestSupport::MemoryFileStore::digest(resource(300'000).bytes(), Algorithm::sha256));
const Checksum wrongSha256 = Checksum(Algorithm::sha256, std::string(64, 'e'));
const Checksum wrongSha1 = Checksum(Algorithm::sha1, std::string(40, 'e'));

INSTANTIATE_TEST_SUITE_P(Cases, LateChecksums,
                         testing::ValuesIn(std::vector<LateChecksumCase>{
                             {"ReplacedWhileVerifyingByTheRightOne", wrongSha1, rightSha256, false},
                             {"ReplacedWhileVerifyingByAWrongOne", rightSha256, wrongSha256, false, std::nullopt,
                              false},
                             {"ClearedWhileVerifying", wrongSha256, std::nullopt, false},
                             {"AStaleReadErrorIsIgnored", wrongSha256, rightSha256, false, "Input/output error"},
                             {"GivenWhileMovingAndRight", std::nullopt, rightSha256, true},
                             {"GivenWhileMovingAndWrong", std::nullopt, wrongSha256, true, std::nullopt, false},
                             {"ReplacedWhileMovingAfterAMatch", rightSha256, wrongSha256, true, std::nullopt, false},
                             {"ClearedWhileMovingAfterAMismatch", wrongSha256, std::nullopt, true},
                         }),
                         [](const auto& info) { return info.param.name; });

// Covers a second replacement, made after the move but before the end. The download stays in
// finishing while the file in place is checked, although its record already names the final file
// and no partial one.
TEST_F(Finishing, AChecksumReplacedWhileItIsCheckedInPlaceIsCheckedAgain) {
    files->deferChecksums = true;
    files->deferFinishes = true;
    const std::int64_t id = begin(std::nullopt);
    ASSERT_TRUE(runUntil(id, Case::finishing));
    manager->setChecksum(id, wrongSha256);
    files->releaseFinish();
    run(0.05);
    ASSERT_EQ(state(id), Case::finishing) << "checked where the file now lies";
    EXPECT_EQ(record(id).file, finalFile());
    EXPECT_EQ(record(id).partial, std::nullopt);
    // The saved list names the final file before the verdict is in, so the new place isn't known
    // to the running manager alone.
    EXPECT_EQ(store->lastSaved()->front().file, finalFile());
    ASSERT_EQ(files->heldChecksums(), 1u);

    manager->setChecksum(id, rightSha256);
    files->releaseChecksum(); // the verdict for the replaced checksum
    run(0.05);
    EXPECT_EQ(state(id), Case::finishing);
    EXPECT_EQ(record(id).checksumResult, std::nullopt);
    // One digest was held before the release and one is held after it, so the answer for the
    // replaced checksum leaves a new check to wait for and doesn't end the download.
    ASSERT_EQ(files->heldChecksums(), 1u);
    EXPECT_EQ(files->checksumCalls().back().file, finalFile());
    files->releaseChecksum();
    run(0.05);
    EXPECT_EQ(record(id).checksumResult, ChecksumResult::matches());
    EXPECT_TRUE(finishedWithBody(id, served));
}

TEST_F(Finishing, AChecksumGivenWhileMovingThatCannotBeReadFailsTheDownload) {
    files->deferFinishes = true;
    const std::int64_t id = begin(std::nullopt);
    ASSERT_TRUE(runUntil(id, Case::finishing));
    manager->setChecksum(id, rightSha256);
    // Set only now, since digests aren't held in this test: the check after the move meets the
    // error by itself. The move has succeeded by then, so the failed record keeps the final file,
    // unlike a digest that fails before the move.
    files->checksumError = "Input/output error";
    files->releaseFinish();
    run(0.05);
    EXPECT_EQ(record(id).state, DownloadState::failed("Couldn't read the file back to check it: Input/output error"));
    EXPECT_EQ(record(id).file, finalFile());
    EXPECT_EQ(record(id).checksumResult, std::nullopt);
}

// ---- Checksums of finished files ----

class FinishedChecks : public Finishing {
protected:
    // Brings a download to its end without a checksum and only then starts holding digests, so
    // that each later check waits until the test releases it.
    std::int64_t finished() {
        const std::int64_t id = begin(std::nullopt);
        // Expected rather than asserted, because the asserting macros return without a value and
        // can't be used in a function that returns one.
        EXPECT_TRUE(runUntil(id, Case::finished));
        files->deferChecksums = true;
        return id;
    }
};

// A checksum given after the end judges the whole file as the same checksum given at the start would: a match
// keeps it finished, a mismatch fails it with the same sentence, and a match or no checksum at all finishes a file
// that failed its check again, without fetching a byte.
TEST_F(FinishedChecks, JudgeTheWholeFileAsItsEndWould) {
    const std::int64_t id = finished();
    // The same sentence as mismatchMessage gives, but with the folder's name taken from the file's
    // own link instead of written out.
    const std::string mismatch = "Its SHA-1 doesn't match the one given, so it may not be the file you meant to get. "
                                 "It's in " +
                                 finalFile().deletingLastPathComponent().lastPathComponent() +
                                 "; don't open it unless you know why.";
    struct Step {
        std::optional<Checksum> given;
        // What setChecksum is expected to return, and also whether a digest is then held: true
        // when a check was begun, false when the checksum was cleared.
        bool checkedNow;
        std::optional<ChecksumResult> verdict;
        DownloadState state;
        // Empty where the log isn't looked at. The log keeps earlier lines, so a repeated step
        // would find the line of the step before it and prove nothing.
        std::string line;
    };
    // The order matters, as each step starts from the state the one before it left. The third
    // clears a checksum that had failed the file and finishes it without a digest; the fifth does
    // the same by a match.
    const std::vector<Step> steps = {
        {rightSha256, true, ChecksumResult::matches(), DownloadState::finished(), "matches its SHA-256"},
        {wrongSha1, true, ChecksumResult::differs(digest(Algorithm::sha1)), DownloadState::failed(mismatch),
         "doesn't match its SHA-1"},
        {std::nullopt, false, std::nullopt, DownloadState::finished(), ""},
        {wrongSha1, true, ChecksumResult::differs(digest(Algorithm::sha1)), DownloadState::failed(mismatch), ""},
        {rightSha256, true, ChecksumResult::matches(), DownloadState::finished(), ""},
    };
    const std::size_t requests = transport->requests().size();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.given ? step.given->hex : "none");
        const std::size_t saves = store->saves().size();
        EXPECT_EQ(manager->setChecksum(id, step.given), step.checkedNow);
        EXPECT_EQ(record(id).checksumResult, std::nullopt);
        EXPECT_EQ(files->heldChecksums(), step.checkedNow ? 1u : 0u);
        if (step.checkedNow) {
            EXPECT_EQ(files->checksumCalls().back().file, finalFile());
            files->releaseChecksum();
        }
        run(0.05);
        EXPECT_EQ(record(id).state, step.state);
        EXPECT_EQ(record(id).checksumResult, step.verdict);
        EXPECT_EQ(record(id).file, finalFile());
        EXPECT_EQ(store->lastSaved()->front().state, step.state);
        EXPECT_GT(store->saves().size(), saves);
        if (!step.line.empty()) {
            EXPECT_TRUE(logged("downloads", "download 1: the finished file " + step.line));
        }
    }
    // One for each of the two steps with the wrong SHA-1. The second failure is reported anew
    // because the file had been finished again in between.
    EXPECT_EQ(notifier->count(Kind::failed), 2u);
    EXPECT_EQ(transport->requests().size(), requests) << "nothing fetched again";
}

TEST_F(FinishedChecks, OnlyTheVerdictForTheLatestChecksumIsRecorded) {
    const std::int64_t id = finished();
    manager->setChecksum(id, wrongSha256);
    manager->setChecksum(id, rightSha256);
    // Both digests are held side by side and released in the order they were asked for. They are
    // computed from the same bytes with the same algorithm, so the first would also fit the newer
    // checksum; the expected empty verdict shows that it is dropped and not judged against it.
    ASSERT_EQ(files->heldChecksums(), 2u);
    files->releaseChecksum();
    run(0.05);
    EXPECT_EQ(record(id).checksumResult, std::nullopt) << "the first answer finds another checksum";
    EXPECT_FALSE(logged("downloads", "download 1: the finished file doesn't match its SHA-256"));
    files->releaseChecksum();
    run(0.05);
    EXPECT_EQ(record(id).checksumResult, ChecksumResult::matches());

    manager->setChecksum(id, wrongSha256);
    // Here nothing takes the place of the replaced checksum, so the digest comes back to a record
    // without one and has to leave it that way.
    manager->setChecksum(id, std::nullopt);
    files->releaseChecksum();
    run(0.05);
    EXPECT_EQ(record(id).checksum, std::nullopt);
    EXPECT_EQ(record(id).checksumResult, std::nullopt);
}

TEST_F(FinishedChecks, ClearingOrAMissingFileOrAReadErrorRecordNothing) {
    const std::int64_t id = finished();
    manager->setChecksum(id, rightSha256);
    files->releaseChecksum();
    run(0.05);
    ASSERT_EQ(record(id).checksumResult, ChecksumResult::matches());

    manager->setChecksum(id, std::nullopt);
    EXPECT_EQ(record(id).checksum, std::nullopt);
    EXPECT_EQ(record(id).checksumResult, std::nullopt);
    EXPECT_EQ(files->heldChecksums(), 0u) << "no check without a checksum";

    manager->setChecksum(id, rightSha256);
    // Taken after setChecksum, so its own report isn't counted. The one change expected below
    // belongs to the failed read.
    const int before = changes;
    files->releaseChecksum(RillvaneEngine::Result<std::string>(FileFailure{"Input/output error"}));
    run(0.05);
    EXPECT_EQ(record(id).checksumResult, std::nullopt);
    EXPECT_EQ(changes, before + 1) << "saved and reported all the same";
    EXPECT_EQ(record(id).state, DownloadState::finished());

    // A finished record that names no file. It is added to the stored list and the manager is
    // started again so that it is read in as download 2.
    DownloadRecord fileless = saved(2, DownloadState::finished());
    store->stored.push_back(fileless);
    startManager();
    files->deferChecksums = true;
    manager->setChecksum(2, rightSha256);
    EXPECT_EQ(record(2).checksum, rightSha256);
    EXPECT_EQ(files->heldChecksums(), 0u) << "no file to check";
}

TEST_F(Finishing, AChecksumGivenBeforeTheEndWaitsForIt) {
    // Slows the transfer so that it is still under way after half a second; 16384 bytes are only
    // about an eighteenth of the 300,000. The assertion below confirms it before the checksum is
    // given.
    transport->flow().bytesPerStep = 16384;
    const std::int64_t id = begin(std::nullopt);
    run(0.5);
    ASSERT_EQ(state(id), Case::downloading);
    const std::size_t lines = log.lines().size();
    const int before = changes;
    manager->setChecksum(id, rightSha256);
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(log.lines().size(), lines) << "nothing logged";
    EXPECT_TRUE(files->checksumCalls().empty());
    ASSERT_TRUE(runUntil(id, Case::finished));
    // The download began without a checksum, so the presence of verifying in its path shows that
    // the one given midway was taken up.
    EXPECT_TRUE(std::ranges::find(path, Case::verifying) != path.end());
    EXPECT_EQ(record(id).checksumResult, ChecksumResult::matches());
    EXPECT_EQ(files->checksumCalls().front().file, partialFile());
}

TEST_F(Finishing, AnUnknownIdDoesNothing) {
    startManager();
    // Counted after the start, so that saving done by the start itself doesn't blur the
    // comparison.
    const std::size_t saves = store->saves().size();
    const int before = changes;
    manager->setChecksum(9, rightSha256);
    EXPECT_EQ(store->saves().size(), saves);
    EXPECT_EQ(changes, before);
}

} // namespace
} // namespace EngineTesting
