// What is on disk against what the list says: saved pieces held to the partial file's length, a digest that
// differs after a resume, a full disk, the free space several downloads share, and which partial files are the
// engine's own to resume into and remove.

#include "EngineFixture.h"
#include "System/ByteCount.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Checksum;
using RillvaneCore::Piece;
using Algorithm = RillvaneCore::Checksum::Algorithm;

// A test name from a case's words.
std::string caseName(const auto& info) {
    std::string name;
    for (char c : info.param.name) {
        // GoogleTest accepts only letters, digits and underscores in a case name, so "a user's
        // file" becomes "a_user_s_file". Names that differ only in punctuation would collide. The
        // cast matters because isalnum is undefined for negative char values.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

class DiskTruth : public EngineTest {
protected:
    // Gives the partial file of a saved record the length `length`, its bytes kept as far as they go.
    void cutTo(const DownloadRecord& made, std::int64_t length) {
        std::vector<std::byte> bytes = files->contents(*made.partial).value();
        // A shorter length drops the tail, and a longer one pads with a filler byte that isn't
        // zero.
        bytes.resize(static_cast<std::size_t>(length), std::byte{0x5a});
        files->put(*made.partial, std::move(bytes));
    }
};

// ---- Saved pieces against the partial file's length ----

struct LengthCase {
    std::string name;
    // Each piece is its start, its end and the bytes done, counted from the start. Piece{half, 4 *
    // MiB, MiB} therefore claims the bytes from 2 MiB up to 3 MiB.
    std::vector<Piece> saved;
    std::int64_t length;                            // of the partial file at the restart
    std::int64_t keptBytes;                         // what the resume picks up at
    std::optional<std::string> line = std::nullopt; // the line the resume logs about the file
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}

class SavedAgainstLength : public DiskTruth, public testing::WithParamInterface<LengthCase> {};

TEST_P(SavedAgainstLength, OnlyTheBytesInsideTheFileCountAndTheFileFinishesAsTheServers) {
    const LengthCase& c = GetParam();
    const Resource served = resource(4 * MiB);
    DownloadRecord made = interrupted(1, served, c.saved);
    cutTo(made, c.length);
    // The record and its shortened file must both be in place before the manager starts, since the
    // resume reads them then.
    store->stored = {made};
    startManager();
    EXPECT_TRUE(logged("downloads", "download 1 picks up at " + std::to_string(c.keptBytes) + " of 4194304 bytes"));
    if (c.line) {
        EXPECT_TRUE(logged("downloads", *c.line));
    }
    EXPECT_LE(files->contents(*made.partial)->size(), std::size_t(4 * MiB)) << "cut back before anything is written";
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
    // A fresh probe would mean that the download began again from nothing; the resume has to do
    // without one.
    EXPECT_EQ(probes(), 0u) << "the saved bytes inside the file are kept";
}

const std::int64_t half = 2 * MiB;

// A piece keeps only those of its counted bytes that lie before the file's end. With the file cut
// at 2 MiB + 100, the first piece keeps its 1 MiB and the second, which starts at 2 MiB, keeps
// 100. That makes 1048676 of 2097152, so 1048476 are fetched again. Cut at 1.5 MiB, the file ends
// before the second piece starts, which then keeps nothing. A file that ends at 3 MiB still holds
// every counted byte, so no line is expected.
INSTANTIATE_TEST_SUITE_P(
    Resume, SavedAgainstLength,
    testing::Values(
        LengthCase{
            "the file holds every counted byte", {Piece{0, half, MiB}, Piece{half, 4 * MiB, MiB}}, 4 * MiB, 2 * MiB},
        LengthCase{"the file ends where the counted bytes end",
                   {Piece{0, half, MiB}, Piece{half, 4 * MiB, MiB}},
                   3 * MiB,
                   2 * MiB},
        LengthCase{"cut inside the second piece's counted bytes",
                   {Piece{0, half, MiB}, Piece{half, 4 * MiB, MiB}},
                   half + 100,
                   MiB + 100,
                   "download 1: its unfinished file holds 2097252 bytes, fewer than the list counts, so 1048476 "
                   "bytes are fetched again"},
        LengthCase{"cut between the pieces",
                   {Piece{0, half, MiB}, Piece{half, 4 * MiB, MiB}},
                   MiB + MiB / 2,
                   MiB,
                   "download 1: its unfinished file holds 1572864 bytes, fewer than the list counts, so 1048576 "
                   "bytes are fetched again"},
        LengthCase{"cut inside the first piece",
                   {Piece{0, half, MiB}, Piece{half, 4 * MiB, MiB}},
                   MiB / 2,
                   MiB / 2,
                   "download 1: its unfinished file holds 524288 bytes, fewer than the list counts, so 1572864 bytes "
                   "are fetched again"},
        LengthCase{"an empty file",
                   {Piece{0, half, MiB}, Piece{half, 4 * MiB, MiB}},
                   0,
                   0,
                   "download 1: its unfinished file holds 0 bytes, fewer than the list counts, so 2097152 bytes are "
                   "fetched again"},
        LengthCase{"every piece complete, the file cut short",
                   {Piece{0, half, half}, Piece{half, 4 * MiB, half}},
                   3 * MiB,
                   3 * MiB,
                   "download 1: its unfinished file holds 3145728 bytes, fewer than the list counts, so 1048576 "
                   "bytes are fetched again"},
        LengthCase{"a file longer than the download",
                   {Piece{0, half, MiB}, Piece{half, 4 * MiB, MiB}},
                   5 * MiB,
                   2 * MiB,
                   "download 1: its unfinished file held 5242880 bytes, more than the download's 4194304, and is cut "
                   "back"},
        LengthCase{"a complete file longer than the download",
                   {Piece{0, half, half}, Piece{half, 4 * MiB, half}},
                   4 * MiB + 1,
                   4 * MiB,
                   "download 1: its unfinished file held 4194305 bytes, more than the download's 4194304, and is cut "
                   "back"}),
    [](const auto& info) { return caseName(info); });

// ---- A digest that differs after a resume ----

TEST_F(DiskTruth, ADigestThatDiffersAfterAResumeFetchesTheWholeFileOnceMore) {
    const Resource served = resource(2 * MiB);
    // The first piece is complete and the second not begun, so the resume fetches only the second
    // half and leaves the saved half as it is.
    DownloadRecord made = interrupted(1, served, {Piece{0, MiB, MiB}, Piece{MiB, 2 * MiB, 0}});
    // The counted bytes are not the server's: a file system that rolled back a write left zeros in their place.
    std::vector<std::byte> bytes = files->contents(*made.partial).value();
    // The damage lies inside the first piece and leaves the length unchanged, so only the digest
    // can reveal it.
    std::fill_n(bytes.begin() + 1000, 5000, std::byte{0});
    files->put(*made.partial, std::move(bytes));
    // The digest is taken from the server's bytes, not from the damaged file, so only a correct
    // download can match it.
    made.checksum =
        Checksum(Algorithm::sha256, TestSupport::MemoryFileStore::digest(served.bytes(), Algorithm::sha256));
    store->stored = {made};
    startManager();
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
    EXPECT_EQ(record(1).checksumResult, RillvaneCore::ChecksumResult::matches());
    // A resume sends no probe of its own, so this one belongs to the fresh fetch.
    EXPECT_EQ(probes(), 1u);
    EXPECT_TRUE(logged("downloads", "download 1: its SHA-256 doesn't match after it resumed from saved bytes, so the "
                                    "whole file is fetched again"));
}

TEST_F(DiskTruth, ADigestThatDiffersAgainAfterTheFreshFetchIsFinal) {
    const Resource served = resource(2 * MiB);
    DownloadRecord made = interrupted(1, served, {Piece{0, MiB, MiB}, Piece{MiB, 2 * MiB, 0}});
    // Sixty-four hex digits are the right form for a SHA-256 but not this body's digest, so the
    // resumed bytes and the freshly fetched ones both fail.
    made.checksum = Checksum(Algorithm::sha256, std::string(64, 'e'));
    store->stored = {made};
    startManager();
    ASSERT_TRUE(runUntil(1, Case::failed));
    // A second probe would show that the retry had started over again. The limit is one fresh
    // fetch after a resume.
    EXPECT_EQ(probes(), 1u) << "fetched again once, not for ever";
    EXPECT_TRUE(record(1).state.failureMessage()->starts_with("Its SHA-256 doesn't match the one given"));
    EXPECT_TRUE(record(1).file.has_value()) << "the file is in place, as after any differing digest";
}

// Bytes fetched in one go can't be blamed on a saved file, so a mismatch ends the download without
// another try. The single probe is the one that began it.
TEST_F(DiskTruth, ADigestThatDiffersWithoutAResumeIsFinalAtOnce) {
    startManager();
    const Resource served = resource(2 * MiB);
    transport->server().serve(link(1), served);
    const std::int64_t id =
        manager->add(link(1), folder, std::nullopt, Checksum(Algorithm::sha256, std::string(64, 'e'))).id();
    ASSERT_TRUE(runUntil(id, Case::failed));
    EXPECT_EQ(probes(), 1u);
}

// ---- A full disk ----

TEST_F(DiskTruth, AFullDiskStopsTheDownloadAtOnceAndAResumeGoesOnFromItsBytes) {
    startManager();
    const Resource served = resource(4 * MiB);
    const std::int64_t id = addServed(link(1), served);
    ASSERT_TRUE(runUntil(id, Case::downloading));
    // Lets some bytes reach the file before the disk fills, so there is something to keep and to
    // resume from.
    run(1);
    // Another program fills the disk.
    files->freeSpace = 1000;
    files->faults().write = "No space left on device";
    // The kind of failure is what marks the disk as full, not the text: another test below uses a
    // different message with the same kind and is treated alike.
    files->faults().writeKind = RillvaneEngine::FileFailure::Kind::noSpace;
    ASSERT_TRUE(runUntil(id, Case::failed, 1)) << "no retries under a full disk";
    const std::int64_t kept = record(id).doneBytes();
    ASSERT_GT(kept, 0);
    // The space needed is what is still missing, not the whole size: 4 MiB less the bytes already
    // kept.
    EXPECT_EQ(*record(id).state.failureMessage(), "Not enough space: it needs " +
                                                      System::ByteCount::file(4 * MiB - kept) + " more, and there's " +
                                                      System::ByteCount::file(1000) + " free in downloads.");
    // Several connections may meet the full disk, but the user is told once.
    EXPECT_EQ(std::ranges::count_if(
                  notifier->notes,
                  [](const auto& note) { return note.kind == TestSupport::RecordingNotifier::Kind::failed; }),
              1);
    // A failed download must not hold on to its file handle.
    EXPECT_TRUE(files->openFiles().empty());
    // What the pieces count is in the file: the bytes the full disk refused are not.
    const auto inFile = files->contents(*record(id).partial).value();
    const auto body = served.bytes();
    for (const Piece& piece : record(id).pieces) {
        // A piece without bytes may start beyond the end of the file, where even forming the
        // iterators below would be invalid.
        if (piece.done == 0) {
            continue;
        }
        // Has to be an ASSERT and come first, because std::equal would otherwise read past the end
        // of the vector.
        ASSERT_LE(static_cast<std::size_t>(piece.start + piece.done), inFile.size());
        EXPECT_TRUE(std::equal(inFile.begin() + piece.start, inFile.begin() + piece.start + piece.done,
                               body.begin() + piece.start));
    }
    // A long wait shows that the failure is not retried on its own; only the resume below starts
    // the download again.
    run(200);
    EXPECT_EQ(state(id), Case::failed);

    // Clearing the text alone switches the fault off, although the kind is still set.
    files->faults().write.reset();
    const std::size_t before = transport->requests().size();
    manager->resume(id);
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
    // Still the probe from when the download was added. Together with the higher request count
    // below, it shows that the missing bytes were requested without starting over.
    EXPECT_EQ(probes(), 1u) << "the resume goes on from the saved bytes";
    EXPECT_GT(transport->requests().size(), before);
}

TEST_F(DiskTruth, AFullDiskWhoseFreeSpaceCantBeToldSaysSo) {
    startManager();
    Resource served = resource(4 * MiB);
    const std::int64_t id = addServed(link(1), served);
    ASSERT_TRUE(runUntil(id, Case::downloading));
    // A full quota counts as a full disk too. No free space was set in this test, so the message
    // has to do without figures.
    files->faults().write = "Disk quota exceeded";
    files->faults().writeKind = RillvaneEngine::FileFailure::Kind::noSpace;
    ASSERT_TRUE(runUntil(id, Case::failed, 1));
    EXPECT_EQ(*record(id).state.failureMessage(), "Not enough space in downloads.");
}

// ---- Free-space answers that come after the step that asked ----

struct LateSpaceCase {
    // Names the two places where a download waits for an answer about free space; each is left by
    // a pause before the answer comes.
    std::string name;
    bool fullDisk; // asked by a full disk while downloading, else by the probe before making its partial file
};

void PrintTo(const LateSpaceCase& c, std::ostream* out) {
    *out << c.name;
}

class LateSpaceAnswers : public DiskTruth, public testing::WithParamInterface<LateSpaceCase> {
protected:
    // Advances in small steps, at most 200 of 0.05, and stops as soon as enough answers are held.
    // That leaves the download in the step that asked, which the callers rely on.
    bool spaceAsked(std::size_t held) {
        for (int i = 0; i < 200 && files->heldSpaceAnswers() < held; ++i) {
            run(0.05);
        }
        return files->heldSpaceAnswers() >= held;
    }
};

// A download paused and resumed while its free space was being asked left the step that asked: the answer, however
// little space it tells of, is to a question nobody asks any more, and the download goes on by its own answers.
TEST_P(LateSpaceAnswers, ChangeNothingOnceTheDownloadLeftTheStep) {
    using Step = RillvaneEngine::DownloadJob::Step;
    const LateSpaceCase& c = GetParam();
    startManager();
    const Resource served = resource(4 * MiB);
    files->freeSpace = 64 * MiB;
    // Answers about free space are now held back until releaseSpace lets them go, so the test
    // decides when each arrives.
    files->deferSpace = true;
    const std::int64_t id = addServed(link(1), served);
    // The probe asks first in both cases. For the full disk that question is answered so that the
    // download can start, and the failing write then brings the question under test.
    if (c.fullDisk) {
        ASSERT_TRUE(spaceAsked(1));
        files->releaseSpace(); // the probe's, answered in time
        ASSERT_TRUE(runUntil(id, Case::downloading));
        run(1);
        files->faults().write = "No space left on device";
        files->faults().writeKind = RillvaneEngine::FileFailure::Kind::noSpace;
    }
    ASSERT_TRUE(spaceAsked(1));
    // Makes sure that the pause lands in the intended step; anywhere else the late answer would
    // prove nothing.
    ASSERT_EQ(live(id).step, c.fullDisk ? Step::askingSpace : Step::makingPartial);
    manager->pause(id);
    check();
    // The fault has to be gone before the resume, or the new writes would hit the full disk again
    // and fail for a reason of their own.
    files->faults().write.reset();
    manager->resume(id);
    if (!c.fullDisk) {
        // Two answers are now held, the abandoned question's and the new one's, so the next
        // release goes to the older.
        ASSERT_TRUE(spaceAsked(2)) << "the probe sent again asks again";
        ASSERT_EQ(live(id).step, Step::makingPartial);
    }

    // Zero bytes is the harshest answer possible: if it were taken for the current question, the
    // download would fail for lack of space.
    files->releaseSpace(std::optional<std::int64_t>(0)); // the first question's answer: no space at all
    run(0.5);
    // The message is read only when the check fails, because GoogleTest evaluates the streamed
    // part only then. In a download that hasn't failed there may be none to read.
    EXPECT_NE(state(id), Case::failed) << *record(id).state.failureMessage();
    // Holding is switched off before the held answers are let go, so that questions asked from
    // here on don't wait for a release. The loop ends when none is left.
    files->deferSpace = false;
    while (files->releaseSpace()) {
    }
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
}

INSTANTIATE_TEST_SUITE_P(Cases, LateSpaceAnswers,
                         testing::Values(LateSpaceCase{"TheFullDisksQuestion", true},
                                         LateSpaceCase{"ThePartialFilesCheck", false}),
                         [](const auto& info) { return info.param.name; });

// ---- The free space several downloads share ----

struct AdmissionCase {
    // The first two downloads go to the same folder in every case; only the third one's folder
    // varies, and with it whether the claims of the others count against it.
    std::string name;
    std::string thirdFolder; // where the third download goes
    bool thirdRefused;
};

void PrintTo(const AdmissionCase& c, std::ostream* out) {
    *out << c.name;
}

class Admission : public DiskTruth, public testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, DownloadsAdmittedTogetherShareTheFreeSpace) {
    const AdmissionCase& c = GetParam();
    // Room for two downloads of 4 MiB but not for three: 8 MiB are claimed, and the 2 MiB left are
    // too few for the third.
    files->freeSpace = 10 * MiB;
    // Folders with the same number lie on the same volume. The "/unknown" folder is deliberately
    // given none.
    files->volumes[folder] = 1;
    files->volumes[System::Url::file("/downloads/music", true)] = 1;
    files->volumes[System::Url::file("/other", true)] = 2;
    // With no bytes written the reported free space stays at 10 MiB, so a refusal can only come
    // from counting what the running downloads have claimed.
    transport->flow().bytesPerStep = 0; // nothing written yet: the free space stays as it was
    Config config;
    // All three may run at once; a lower limit would leave the third waiting instead of admitted
    // or refused.
    config.simultaneous = 3;
    startManager(config);
    std::vector<std::int64_t> ids;
    {
        // Added in one command, so that all three are begun and probed together.
        DownloadManager::Batch together(*manager);
        // The batch lives until the end of this block, so all three are added before the clock
        // moves below.
        for (int n = 1; n <= 3; ++n) {
            transport->server().serve(link(n), resource(4 * MiB, static_cast<std::uint64_t>(n)));
            const System::Url into = n == 3 ? System::Url::file(c.thirdFolder, true) : folder;
            ids.push_back(manager->add(link(n), into).id());
        }
    }
    run(1);
    EXPECT_EQ(state(ids[0]), Case::downloading);
    EXPECT_EQ(state(ids[1]), Case::downloading);
    if (c.thirdRefused) {
        ASSERT_EQ(state(ids[2]), Case::failed);
        // The free figure is what remains after the claims, 10 MiB less twice 4 MiB, and not the
        // 10 MiB the disk reports. The log line gives the same sum in bytes: 8388608 claimed of
        // 10485760.
        EXPECT_EQ(*record(ids[2]).state.failureMessage(), "Not enough space: it needs " +
                                                              System::ByteCount::file(4 * MiB) + ", and there's " +
                                                              System::ByteCount::file(2 * MiB) + " free.");
        EXPECT_TRUE(logged("downloads", "download 3: 8388608 of the 10485760 free bytes are claimed by the downloads "
                                        "running there"));
    } else {
        EXPECT_EQ(state(ids[2]), Case::downloading);
    }
}

// The second case shows that claims are shared by volume and not by folder. Where the volume can't
// be told, the others' claims aren't held against the download.
INSTANTIATE_TEST_SUITE_P(FreeSpace, Admission,
                         testing::Values(AdmissionCase{"same folder", "/downloads", true},
                                         AdmissionCase{"another folder of the volume", "/downloads/music", true},
                                         AdmissionCase{"another volume", "/other", false},
                                         AdmissionCase{"a folder whose volume can't be told", "/unknown", false}),
                         [](const auto& info) { return caseName(info); });

// ---- Which partial file is the engine's own ----

struct PartialCase {
    std::string name;
    std::string partial; // the saved record's partial file
    // Whether the engine would have given the file this name for this download, which decides if
    // it may touch the file.
    bool own;
};

void PrintTo(const PartialCase& c, std::ostream* out) {
    *out << c.name;
}

class HandEditedPartial : public DiskTruth, public testing::WithParamInterface<PartialCase> {
protected:
    const Resource served = resource(2 * MiB);
    const System::Url partial = System::Url::file(GetParam().partial);
    // As long as the download itself, so the length gives no reason to reject the file; the name
    // has to decide. The uniform filling makes any write to it show.
    const std::vector<std::byte> theirs = std::vector<std::byte>(2 * MiB, std::byte{7});

    // An interrupted download whose record names the case's file, holding `theirs`, as its partial file.
    DownloadRecord namingTheirs() {
        DownloadRecord made = interrupted(1, served, {Piece{0, MiB, MiB / 2}, Piece{MiB, 2 * MiB, 0}});
        // The file that came with the interrupted record is taken away, and the case's file is put
        // in place under its own name. In the first case the two names may be the same, so the
        // removal has to come first.
        files->remove(*made.partial, std::nullopt);
        files->put(partial, theirs);
        made.partial = partial;
        return made;
    }
};

TEST_P(HandEditedPartial, OnlyAPartialFileNamedAsTheEngineNamesItIsResumedOrRemoved) {
    const PartialCase& c = GetParam();
    startOffline({namingTheirs()});
    // Counted after the setup, because building the record removes a file as well and that must
    // not be taken for the manager's doing.
    const std::size_t removedBefore = files->removes().size();

    manager->remove(1);
    run(0.5);
    // Removing the download deletes its own partial file and leaves anyone else's where it was.
    EXPECT_EQ(files->has(partial), !c.own);
    // Looks only at removals made since the count above. The engine must not even try to remove a
    // foreign file, so checking that it still exists isn't enough.
    EXPECT_EQ(std::count(files->removes().begin() + static_cast<std::ptrdiff_t>(removedBefore), files->removes().end(),
                         partial),
              c.own ? 1 : 0);
}

// A suite of its own, so that it can run with the foreign cases alone; the tests of the base class
// don't run again under this name.
class ForeignPartial : public HandEditedPartial {};

TEST_P(ForeignPartial, IsNeitherWrittenNorRemovedByAResume) {
    store->stored = {namingTheirs()};
    // Taken after the record is built, which removes a file itself, but before the manager starts,
    // since the resume may act from then on.
    const std::size_t removedBefore = files->removes().size();
    startManager();
    ASSERT_TRUE(runUntil(1, Case::finished));
    // The download still ends with the server's bytes, so refusing the named file costs it the
    // saved progress but not the result.
    EXPECT_TRUE(finishedWithBody(1, served));
    // The contents are compared whole, because a resume that wrote into the file could leave its
    // length unchanged.
    EXPECT_EQ(files->contents(partial), theirs);
    EXPECT_EQ(std::count(files->removes().begin() + static_cast<std::ptrdiff_t>(removedBefore), files->removes().end(),
                         partial),
              0);
    EXPECT_TRUE(
        logged("downloads", "download 1: its unfinished file isn't one this program named, so it's left alone"));
}

// A name counts as the engine's own when it is in the download's folder and is the finished name,
// with or without a number such as " (1)" before the extension, followed by ".rillvane". So "file1
// (1).bin.rillvane" passes, while "file2 (1).bin.rillvane" has the right shape but belongs to
// another file. The right name in another folder fails as well.
const std::vector<PartialCase> partialCases{
    PartialCase{"its own partial name", "/downloads/file1.bin.rillvane", true},
    PartialCase{"a numbered copy the store took", "/downloads/file1 (1).bin.rillvane", true},
    PartialCase{"a user's file", "/downloads/thesis.docx", false},
    PartialCase{"the finished name itself", "/downloads/file1.bin", false},
    PartialCase{"another download's partial name", "/downloads/other.bin.rillvane", false},
    PartialCase{"its partial name in another folder", "/elsewhere/file1.bin.rillvane", false},
    PartialCase{"a numbered name of another file", "/downloads/file2 (1).bin.rillvane", false},
};

// Removal is tried with all seven names, the engine's own included, since there both outcomes
// matter.
INSTANTIATE_TEST_SUITE_P(Remove, HandEditedPartial, testing::ValuesIn(partialCases),
                         [](const auto& info) { return caseName(info); });
// The list is filtered by a lambda called on the spot. It drops the two names that are the
// engine's own, which a resume may write to, and leaves five.
INSTANTIATE_TEST_SUITE_P(Resume, ForeignPartial, testing::ValuesIn([] {
                             std::vector<PartialCase> foreign;
                             std::ranges::copy_if(partialCases, std::back_inserter(foreign),
                                                  [](const PartialCase& c) { return !c.own; });
                             return foreign;
                         }()),
                         [](const auto& info) { return caseName(info); });

} // namespace
} // namespace EngineTesting
