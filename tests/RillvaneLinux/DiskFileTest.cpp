/*
 * Runs DiskFile against real files, pipes and devices, and checks the outcome from outside the
 * class: by reading the file back, by looking in /proc for open descriptors and by comparing error
 * texts. The later tests add a closer, a serial queue given to the constructor that takes over the
 * sync and the close. They stall or drain that queue to fix the order of events, and use syncCount
 * to tell a real sync from a skipped one. The two plain tests near the middle need no fixture: one
 * feeds the write loop scripted results, the other checks how error numbers map to failure kinds.
 */
#include "RillvaneLinux/DiskFile.h"

#include "RillvaneLinux/Posix.h"
#include "System/Descriptor.h"
#include "System/ThreadName.h"
#include "support/FileText.h"
#include "support/TempHome.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace RillvaneLinux {
namespace {

namespace fs = std::filesystem;

// The view owns nothing. Passing a temporary, as in bytes("abc"), works because the string lives
// until the end of the full expression, which includes the write call; keeping the span longer
// would leave it dangling.
std::span<const std::byte> bytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The descriptors of this process open on `path`, as /proc shows them.
std::vector<int> descriptorsOn(const fs::path& path) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Listing the directory needs a descriptor of its own, and an entry can vanish before it
        // is read. The error_code overload then returns an empty path, which doesn't match,
        // instead of throwing. The comparison is exact, so `path` must be absolute and spelled as
        // the kernel reports it.
        if (fs::read_symlink(entry.path(), error) == path) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

// Only DiskFile::Failure is turned into text; another exception type escapes and fails the test.
// Success gives a text of its own, so a missing failure shows up as a plain mismatch in EXPECT_EQ.
std::string failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const DiskFile::Failure& failure) {
        return failure.description();
    }
    return "(no failure)";
}

// gtest builds a new fixture object for every test, so each test works in its own TempHome and
// names can repeat between tests.
class DiskFileTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return home_.root() / name; }
    static System::Url link(const fs::path& path) { return System::Url::file(path); }

    TestSupport::TempHome home_;
};

TEST_F(DiskFileTest, OpeningCreatesOrKeepsOrEmpties) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        bool truncate;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"missing, kept", std::nullopt, false, ""},
        {"missing, emptied", std::nullopt, true, ""},
        {"existing, kept", "abc", false, "abc"},
        {"existing, emptied", "abc", true, ""},
    };
    // The mode of a new file depends on the process's mask, so it is fixed here to make the 0644
    // below hold wherever the test runs. The mask belongs to the whole process, hence it is put
    // back after the loop.
    const mode_t mask = ::umask(022);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path path = file("f" + std::to_string(i) + ".rillvane");
        if (cases[i].before) {
            TestSupport::writeText(path, *cases[i].before);
        }
        DiskFile disk(link(path), cases[i].truncate);
        EXPECT_EQ(TestSupport::fileText(path), cases[i].after);
        EXPECT_EQ(disk.path(), path);
        // The flag follows the request to truncate, not the length found: "missing, kept" ends up
        // with an empty file and still expects false.
        EXPECT_EQ(disk.startedEmpty(), cases[i].truncate);
        // The mode is checked only where the constructor made the file; an existing one got its
        // mode from writeText.
        if (!cases[i].before) {
            EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
        }
    }
    ::umask(mask);
}

TEST_F(DiskFileTest, DescriptorIsClosedOnExecAndGoesWithTheFile) {
    const fs::path path = file("cloexec.rillvane");
    {
        DiskFile disk(link(path), true);
        const std::vector<int> open = descriptorsOn(path);
        // An assertion that stops the test, because open[0] below needs an element.
        ASSERT_EQ(open.size(), 1u);
        // Without this flag a program started with exec would inherit the descriptor and keep the
        // file open after DiskFile has closed it.
        EXPECT_NE(::fcntl(open[0], F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_TRUE(descriptorsOn(path).empty());
}

TEST_F(DiskFileTest, OpeningFailuresCarryTheSystemsText) {
    try {
        DiskFile disk(link(file("no/such/folder/f.rillvane")), false);
        FAIL() << "opened";
    } catch (const DiskFile::Failure& failure) {
        EXPECT_EQ(failure.description(), "No such file or directory");
        EXPECT_TRUE(failure.missing());
    }
    fs::create_directory(file("folder"));
    try {
        DiskFile disk(link(file("folder")), false);
        FAIL() << "opened";
    } catch (const DiskFile::Failure& failure) {
        // The folder exists, so the failure must not count as missing; a caller that tells the two
        // apart would otherwise take it for a file that has gone.
        EXPECT_EQ(failure.description(), "Is a directory");
        EXPECT_FALSE(failure.missing());
    }
    EXPECT_EQ(failureOf([] { DiskFile(*System::Url::parse("https://example.com/f"), false); }), "Invalid argument");
    // A NUL in the link would cut the path short and open another file.
    EXPECT_EQ(failureOf([&] { DiskFile(*System::Url::parse("file://" + file("a").string() + "%00b"), false); }),
              "Invalid argument");
    // The %00 decodes to a NUL, so a C string would end after "a". An open that creates files
    // would then have left one under that name.
    EXPECT_FALSE(fs::exists(file("a")));
}

// Covers both values of truncate with and without a target. The expected text is the one for
// ELOOP, which Linux gives when O_NOFOLLOW meets a link as the last part of the path.
TEST_F(DiskFileTest, ALinkInTheFilesPlaceIsRefusedNotFollowed) {
    struct Case {
        const char* name;
        bool targetExists;
        bool truncate;
    };
    const std::vector<Case> cases = {
        {"dangling link, created", false, true},
        {"dangling link, opened", false, false},
        {"link to a file, created", true, true},
        {"link to a file, opened", true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path target = file("target" + std::to_string(i));
        const fs::path path = file("f" + std::to_string(i) + ".rillvane");
        if (cases[i].targetExists) {
            TestSupport::writeText(target, "the user's bytes");
        }
        fs::create_symlink(target, path);
        EXPECT_EQ(failureOf([&] { DiskFile(link(path), cases[i].truncate); }), "Too many levels of symbolic links");
        // The refusal must have no side effects: the link isn't replaced by a file, a missing
        // target isn't created through it, and an existing one isn't emptied even when truncate is
        // set.
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::exists(target), cases[i].targetExists);
        if (cases[i].targetExists) {
            EXPECT_EQ(TestSupport::fileText(target), "the user's bytes");
        }
    }
}

TEST_F(DiskFileTest, WritesAtOffsetsLeaveHolesAndKeepOtherBytes) {
    const fs::path path = file("holes.rillvane");
    DiskFile disk(link(path), true);
    // Ten bytes at 1000 make the length 1010; the 1000 bytes before them were never written and
    // read back as zeros.
    disk.write(bytes("0123456789"), 1000);
    EXPECT_EQ(fs::file_size(path), 1010u);
    EXPECT_EQ(TestSupport::fileText(path), std::string(1000, '\0') + "0123456789");
    // Offset 1002 is index 2 of the digits, so "23" becomes "ab" and the bytes on both sides stay.
    disk.write(bytes("ab"), 1002);
    disk.write({}, 5000); // nothing to write: the length stays
    EXPECT_EQ(TestSupport::fileText(path).substr(1000), "01ab456789");
    EXPECT_EQ(fs::file_size(path), 1010u);
}

TEST_F(DiskFileTest, WritersOnSeveralThreadsKeepTheirOwnOffsets) {
    const fs::path path = file("shared.rillvane");
    DiskFile disk(link(path), true);
    constexpr int writers = 8;
    constexpr int chunks = 200;
    constexpr int chunk = 512;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // `w` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go.
        threads.emplace_back([&, w] {
            const std::string block(chunk, static_cast<char>('a' + w));
            for (int c = 0; c < chunks; ++c) {
                // Each writer owns one unbroken region of 200 * 512 = 102400 bytes. Writer 1 at
                // chunk 2 writes at (200 + 2) * 512 = 103424. A file position shared by the
                // threads would mix the letters, which the comparison below would show.
                disk.write(bytes(block), (static_cast<std::int64_t>(w) * chunks + c) * chunk);
                if (c % 50 == 0) {
                    disk.sync();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    disk.close();
    const std::string written = TestSupport::fileText(path);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(writers * chunks * chunk));
    for (int w = 0; w < writers; ++w) {
        EXPECT_EQ(written.substr(static_cast<std::size_t>(w * chunks * chunk), chunks * chunk),
                  std::string(chunks * chunk, static_cast<char>('a' + w)));
    }
}

TEST_F(DiskFileTest, AClosedFileNeverTouchesItsOldDescriptor) {
    const fs::path path = file("closed.rillvane");
    DiskFile disk(link(path), true);
    disk.write(bytes("kept"), 0);
    disk.close();
    // The number the file had is free now and likely handed to the next open.
    const fs::path other = file("other");
    TestSupport::writeText(other, "");
    // open returns the lowest free number, so a write through the old number could land in this
    // file. It is open for writing, so such a write would succeed and show up in the text check at
    // the end.
    System::Descriptor reused(::open(other.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(reused);

    EXPECT_EQ(failureOf([&] { disk.write(bytes("lost"), 0); }), "The file is closed.");
    EXPECT_EQ(failureOf([&] { disk.setLength(10); }), "The file is closed.");
    // With no failure on record, sync and a second close are quiet after closing, unlike write and
    // setLength, which would lose the caller's request.
    EXPECT_NO_THROW(disk.sync());
    EXPECT_NO_THROW(disk.close());
    EXPECT_EQ(TestSupport::fileText(other), "");
    EXPECT_EQ(TestSupport::fileText(path), "kept");
}

TEST_F(DiskFileTest, AFullDiskGivesTheNoSpaceText) {
    // Linux answers each write to /dev/full with ENOSPC, which gives a full disk without filling
    // one.
    DiskFile disk(link("/dev/full"), false);
    EXPECT_EQ(failureOf([&] { disk.write(bytes("x"), 0); }), "No space left on device");
}

TEST_F(DiskFileTest, AFailedSyncKeepsFailingEvenAfterClosing) {
    // fsync is refused on a pipe, which stands in for a lost write-back here.
    const fs::path path = file("pipe.rillvane");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Nobody opens the other end of the pipe, so the constructor has to return without waiting for
    // one.
    DiskFile disk(link(path), false);
    EXPECT_EQ(failureOf([&] { disk.sync(); }), "Invalid argument");
    EXPECT_EQ(failureOf([&] { disk.sync(); }), "Invalid argument");
    disk.close();
    // The descriptor is gone, so only a remembered failure can answer here. A closed file without
    // one syncs quietly, as the closed-file test expects.
    EXPECT_EQ(failureOf([&] { disk.sync(); }), "Invalid argument");
    EXPECT_TRUE(descriptorsOn(path).empty());
}

TEST_F(DiskFileTest, SetLengthSizesTheFile) {
    const fs::path path = file("sized.rillvane");
    DiskFile disk(link(path), true);
    disk.setLength(5'000'000);
    EXPECT_EQ(fs::file_size(path), 5'000'000u);
    // Setting a length works both ways: the same call that extended the file now cuts it to 3
    // bytes.
    disk.setLength(3);
    EXPECT_EQ(fs::file_size(path), 3u);
    EXPECT_EQ(failureOf([&] { disk.setLength(-1); }), "Invalid argument");
}

// The positioned-write loop against a scripted system call.
TEST(WriteFullyTest, RetriesInterruptionsAndContinuesPartialWrites) {
    // One scripted answer: what the call returns and the errno it leaves. {10} means ten bytes
    // written with errno 0.
    struct Step {
        ssize_t result;
        int error = 0;
    };
    struct Case {
        const char* name;
        std::size_t size;
        std::int64_t offset;
        std::vector<Step> steps;
        std::string failure;                   // empty: success
        std::vector<std::int64_t> offsetsSeen; // where each call was asked to write
    };
    // In "partial writes" ten bytes start at 7. Three are written, so the next call is at 10; the
    // interruption repeats 10; four more move it to 14, and the last three complete the ten. In
    // the zero-byte case errno is 0, so the expected text has to come from the loop itself.
    const std::vector<Case> cases = {
        {"one call", 10, 100, {{10}}, "", {100}},
        {"interrupted, then done", 10, 0, {{-1, EINTR}, {-1, EINTR}, {10}}, "", {0, 0, 0}},
        {"partial writes", 10, 7, {{3}, {-1, EINTR}, {4}, {3}}, "", {7, 10, 10, 14}},
        {"zero bytes is an error, not a loop", 10, 0, {{4}, {0}}, "Input/output error", {0, 4}},
        {"other errors", 10, 0, {{2}, {-1, ENOSPC}}, "No space left on device", {0, 2}},
        {"empty buffer", 0, 0, {}, "", {}},
        {"negative offset", 1, -1, {}, "Invalid argument", {}},
        {"offset past 64 bits", 2, INT64_MAX, {}, "File too large", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::byte> buffer(c.size, std::byte{1});
        std::vector<std::int64_t> seen;
        std::size_t next = 0;
        std::string failure;
        try {
            Posix::writeFully<DiskFile::Failure>(buffer, c.offset, [&](const std::byte*, std::size_t, off_t at) {
                seen.push_back(at);
                if (next >= c.steps.size()) {
                    // One call too many is recorded as a test failure, and EIO then ends the loop;
                    // EINTR or a positive result could keep it going.
                    ADD_FAILURE() << "called again";
                    errno = EIO;
                    return ssize_t{-1};
                }
                const Step step = c.steps[next++];
                errno = step.error;
                return step.result;
            });
        } catch (const DiskFile::Failure& error) {
            failure = error.description();
        }
        EXPECT_EQ(failure, c.failure);
        // An empty buffer, a negative offset and an end beyond INT64_MAX expect no offsets at all:
        // these cases are settled before the first call.
        EXPECT_EQ(seen, c.offsetsSeen);
        // Also catches a loop that stops early and leaves scripted steps unused.
        EXPECT_EQ(next, c.steps.size());
    }
}

TEST(PosixFailures, ErrorNumbersCarryTheirKindAndTheSystemsText) {
    using RillvaneEngine::FileFailure;
    using Kind = FileFailure::Kind;
    struct Case {
        int code;
        Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ENOENT, Kind::missing, "No such file or directory"},
        {EEXIST, Kind::exists, "File exists"},
        {EACCES, Kind::notPermitted, "Permission denied"},
        {EPERM, Kind::notPermitted, "Operation not permitted"},
        {EROFS, Kind::notPermitted, "Read-only file system"},
        {ENOSPC, Kind::noSpace, "No space left on device"},
        {EDQUOT, Kind::noSpace, "Disk quota exceeded"},
        {EIO, Kind::other, "Input/output error"},
        {ENOTDIR, Kind::other, "Not a directory"},
        {EISDIR, Kind::other, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Several numbers share a kind, such as ENOSPC and EDQUOT, so the text is compared too: it
        // keeps them apart.
        EXPECT_EQ(Posix::fileFailure(c.code), (FileFailure{c.text, c.kind}));
        const RillvaneEngine::FileError thrown = Posix::fileError(c.code);
        EXPECT_EQ(thrown.failure(), (FileFailure{c.text, c.kind}));
        EXPECT_STREQ(thrown.what(), c.text.c_str());
        EXPECT_EQ(thrown.missing(), c.kind == Kind::missing);
    }
    // A write that finds the disk full says so by its kind, as the engine's file port reports it.
    const std::vector<std::byte> buffer(4, std::byte{1});
    try {
        Posix::writeFully<DiskFile::Failure>(buffer, 0, [](const std::byte*, std::size_t, off_t) {
            errno = ENOSPC;
            return ssize_t{-1};
        });
        ADD_FAILURE() << "written";
    } catch (const DiskFile::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::noSpace);
    }
}

// The engine closes a file on its own thread, which must not wait for the disk: closing refuses further writes at
// once and leaves the sync and the close to the closer's queue, and a sync asked meanwhile still covers every byte.
TEST_F(DiskFileTest, ClosingOnACloserQueueReturnsAtOnceAndASyncStillCoversTheBytes) {
    auto closer = std::make_shared<System::SerialQueue>(System::ThreadName("test.closer"));
    std::mutex held;
    // The mutex is taken before the task is queued, so the closer is certain to block on it.
    std::unique_lock hold(held);
    closer->async([&] { std::lock_guard wait(held); }); // the queue is busy until the test lets it go
    auto disk = std::make_shared<DiskFile>(link(file("queued.rillvane")), true, closer);
    disk->write(bytes("abc"), 0);
    disk->close();
    EXPECT_EQ(failureOf([&] { disk->write(bytes("d"), 3); }), DiskFile::closedMessage);
    EXPECT_EQ(descriptorsOn(file("queued.rillvane")).size(), 1u) << "still open: the close waits on the queue";
    // Runs on this thread while the queue is still blocked, so it must not wait for the queue. It
    // works after close because the descriptor is still open.
    disk->sync();
    EXPECT_EQ(disk->syncCount(), 1);
    hold.unlock();
    closer->drain();
    EXPECT_TRUE(descriptorsOn(file("queued.rillvane")).empty());
    EXPECT_EQ(disk->syncCount(), 1) << "nothing new was written, so the close did not sync again";
    EXPECT_EQ(TestSupport::fileText(file("queued.rillvane")), "abc");
}

// A large file is synced on the closer's queue as it is written, so that the sync before it is read has only the
// last stretch left; one below the mark is synced only when asked. The file can still be closed with an early sync
// queued, and every byte lands.
TEST_F(DiskFileTest, ALargeFileIsSyncedOnTheCloserQueueAsItIsWritten) {
    auto closer = std::make_shared<System::SerialQueue>(System::ThreadName("test.closer"));
    const std::string block(1024 * 1024, 'r');
    // The mark counted in blocks of 1 MiB, so the loops below follow the constant if it changes.
    constexpr int blocks = static_cast<int>(DiskFile::earlySyncBytes / (1024 * 1024));

    auto small = std::make_shared<DiskFile>(link(file("small.rillvane")), true, closer);
    // Stops one block short of the mark, so draining the queue must find no sync to run.
    for (int i = 0; i < blocks - 1; ++i) {
        // The index is widened first, so the product is computed in 64 bits and can't overflow an
        // int.
        small->write(bytes(block), std::int64_t{i} * 1024 * 1024);
    }
    closer->drain();
    EXPECT_EQ(small->syncCount(), 0);

    auto large = std::make_shared<DiskFile>(link(file("large.rillvane")), true, closer);
    for (int i = 0; i < 2 * blocks; ++i) {
        large->write(bytes(block), std::int64_t{i} * 1024 * 1024);
        if (i == blocks - 1) {
            // Draining exactly at the mark makes the count certain; without it the early sync
            // might not have run yet.
            closer->drain();
            EXPECT_EQ(large->syncCount(), 1) << "synced once the mark was reached";
        }
    }
    large->close();
    closer->drain();
    // The second half needs at least one more sync; how many it takes is left open.
    EXPECT_GE(large->syncCount(), 2);
    EXPECT_EQ(fs::file_size(file("large.rillvane")), static_cast<std::uintmax_t>(2 * blocks) * block.size());
    EXPECT_TRUE(descriptorsOn(file("large.rillvane")).empty());
}

// Makes a copy that owns its bytes, because writeLater keeps them after the call returns; a view
// of a temporary string would be dangling by then.
std::vector<std::byte> byteVector(const std::string& text) {
    const auto view = bytes(text);
    return {view.begin(), view.end()};
}

// Bytes a stopped transfer hands over are on disk before the sync or the close that follows ends, whichever comes
// first, and a write of them that fails fails that sync like a lost write-back.
TEST_F(DiskFileTest, BytesKeptForLaterAreWrittenByTheNextSyncOrTheClose) {
    {
        DiskFile disk(link(file("sync.rillvane")), true);
        disk.write(bytes("ab"), 0);
        disk.sync();
        disk.writeLater(byteVector("cd"), 2);
        EXPECT_EQ(TestSupport::fileText(file("sync.rillvane")), "ab") << "kept, not written yet";
        disk.sync();
        EXPECT_EQ(disk.syncCount(), 2) << "the kept bytes count as a write to sync";
        EXPECT_EQ(TestSupport::fileText(file("sync.rillvane")), "abcd");
    }
    {
        auto closer = std::make_shared<System::SerialQueue>(System::ThreadName("test.closer"));
        auto disk = std::make_shared<DiskFile>(link(file("close.rillvane")), true, closer);
        disk->writeLater(byteVector("xyz"), 1);
        disk->close();
        EXPECT_EQ(failureOf([&] { disk->writeLater(byteVector("w"), 0); }), DiskFile::closedMessage);
        closer->drain();
        // Offset 1 leaves byte 0 unwritten, so it reads as zero. The length is given explicitly
        // because a plain C string would end at that NUL.
        EXPECT_EQ(TestSupport::fileText(file("close.rillvane")), std::string("\0xyz", 4));
        EXPECT_EQ(disk->syncCount(), 1);
    }
    {
        DiskFile disk(link(file("bad.rillvane")), true);
        // The bad offset isn't reported here, since nothing is written yet; it surfaces at the
        // sync below.
        disk.writeLater(byteVector("x"), -1);
        EXPECT_EQ(failureOf([&] { disk.sync(); }), "Invalid argument");
        EXPECT_EQ(failureOf([&] { disk.sync(); }), "Invalid argument") << "and every later sync";
    }
}

// Each list save syncs every open partial file; one that nobody wrote since its last sync costs nothing.
TEST_F(DiskFileTest, AFileWithNothingNewWrittenIsNotSyncedAgain) {
    DiskFile disk(link(file("idle.rillvane")), true);
    // The first sync of a new file counts even though nothing was written, and the second is
    // skipped, which gives 1. The single write below then accounts for one more, however often
    // sync is called.
    disk.sync();
    disk.sync();
    EXPECT_EQ(disk.syncCount(), 1);
    disk.write(bytes("x"), 0);
    disk.sync();
    disk.sync();
    EXPECT_EQ(disk.syncCount(), 2);
}

// Transfers write while the store syncs: neither holds the other back, and every byte lands.
TEST_F(DiskFileTest, WritesFromManyThreadsGoOnWhileSyncing) {
    DiskFile disk(link(file("busy.rillvane")), true);
    constexpr int writers = 4;
    constexpr int blocks = 200;
    std::atomic<bool> writing = true;
    std::thread syncer([&] {
        while (writing.load()) {
            disk.sync();
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            const std::string block(512, static_cast<char>('a' + w));
            for (int b = 0; b < blocks; ++b) {
                disk.write(bytes(block), static_cast<std::int64_t>((w * blocks + b) * 512));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Cleared only after the writers are joined, so syncing overlaps all their writes, and before
    // the syncer is joined, since its loop ends on nothing else.
    writing = false;
    syncer.join();
    disk.close();
    const std::string text = TestSupport::fileText(file("busy.rillvane"));
    ASSERT_EQ(text.size(), std::size_t(writers * blocks * 512));
    for (int w = 0; w < writers; ++w) {
        EXPECT_EQ(text.substr(std::size_t(w * blocks * 512), std::size_t(blocks * 512)),
                  std::string(std::size_t(blocks * 512), static_cast<char>('a' + w)));
    }
}

} // namespace
} // namespace RillvaneLinux
