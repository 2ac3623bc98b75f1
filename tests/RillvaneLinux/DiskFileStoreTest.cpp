#include "RillvaneLinux/DiskFileStore.h"

#include "RillvaneLinux/DiskFile.h"
#include "RillvaneLinux/PartialIdentity.h"
#include "RillvaneLinux/Posix.h"
#include "System/Descriptor.h"
#include "support/Engine/EngineLogCapture.h"
#include "support/FileText.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace RillvaneLinux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RillvaneCore::Checksum;
using RillvaneCore::DuplicateNaming;
using RillvaneEngine::FileError;
using RillvaneEngine::FileFailure;
using RillvaneEngine::FileOrigin;
using RillvaneEngine::Result;

// Bytes 0, 1, …, 250, 0, 1, … : a pattern whose digests were computed elsewhere.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(i % 251);
    }
    return text;
}

System::Url url(const std::string& text) {
    return *System::Url::parse(text);
}

std::optional<std::string> attribute(const fs::path& path, const char* name) {
    std::string value(70'000, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

bool attributesWork(const fs::path& folder) {
    const fs::path probe = folder / ".xattr-probe";
    TestSupport::writeText(probe, "");
    const bool works = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return works;
}

class DiskFileStoreTest : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return home_.root() / name; }
    static System::Url link(const fs::path& path) { return System::Url::file(path); }
    System::Url folderLink() const { return System::Url::file(home_.root(), true); }

    template <class T> struct Delivery {
        std::optional<Result<T>> result;
        bool onTestThread = false;
    };

    // Waits, running the main queue, until the completion has come.
    template <class T> Result<T> await(Delivery<T>& delivery) {
        EXPECT_TRUE(main_.runUntil([&] { return delivery.result.has_value(); }, 10s));
        EXPECT_TRUE(delivery.onTestThread);
        return delivery.result ? *delivery.result : Result<T>(FileFailure{"no completion"});
    }

    template <class T> std::function<void(Result<T>)> deliver(Delivery<T>& delivery) {
        return [&delivery, thread = std::this_thread::get_id()](Result<T> result) {
            delivery.onTestThread = std::this_thread::get_id() == thread;
            delivery.result = std::move(result);
        };
    }

    Result<std::string> checksum(const fs::path& file, Checksum::Algorithm algorithm) {
        Delivery<std::string> delivery;
        store_.checksum(link(file), algorithm, deliver(delivery));
        return await(delivery);
    }

    Result<System::Url> finish(const fs::path& partial, const std::string& name, const fs::path& folder,
                               DuplicateNaming naming = DuplicateNaming::spaceParentheses,
                               FileOrigin origin = {.url = url("https://example.com/file")}) {
        Delivery<System::Url> delivery;
        store_.finish(link(partial), name, System::Url::file(folder, true), naming, origin, deliver(delivery));
        return await(delivery);
    }

    Result<std::shared_ptr<RillvaneEngine::PieceFile>> create(const fs::path& file, std::optional<std::int64_t> size) {
        Delivery<std::shared_ptr<RillvaneEngine::PieceFile>> delivery;
        store_.create(link(file), size, deliver(delivery));
        return await(delivery);
    }

    std::optional<std::int64_t> space(const System::Url& folder) {
        std::optional<std::optional<std::int64_t>> result;
        store_.availableSpace(folder, [&](std::optional<std::int64_t> value) { result = value; });
        EXPECT_TRUE(main_.runUntil([&] { return result.has_value(); }, 10s));
        return result.value_or(std::nullopt);
    }

    TestSupport::TempHome home_;
    TestSupport::ManualMainQueue main_;
    DiskFileStore store_{main_};
};

TEST_F(DiskFileStoreTest, Exists) {
    TestSupport::writeText(path("file"), "x");
    fs::create_directory(path("folder"));
    fs::create_symlink(path("nowhere"), path("dangling"));
    EXPECT_TRUE(store_.exists(link(path("file"))));
    EXPECT_TRUE(store_.exists(link(path("folder"))));
    EXPECT_FALSE(store_.exists(link(path("missing"))));
    // A link that leads nowhere still holds its name: a file created there would be written through it.
    EXPECT_TRUE(store_.exists(link(path("dangling"))));
    EXPECT_FALSE(store_.exists(url("https://example.com/file")));
}

TEST_F(DiskFileStoreTest, CreateEmptiesOrMakesTheFileAndSizesIt) {
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> before;
        std::optional<std::int64_t> size;
        std::uintmax_t length;
    };
    const std::vector<Case> cases = {
        {"no size", "a.rillvane", std::nullopt, std::nullopt, 0},
        {"size 0", "b.rillvane", std::nullopt, 0, 0},
        {"full size before any write", "c.rillvane", std::nullopt, 5'000'000, 5'000'000},
        {"an earlier partial file of the store is emptied first", "d.rillvane", "old bytes", 4, 4},
        {"an earlier partial file of the store, without a size", "e.rillvane", "old bytes", std::nullopt, 0},
        {"missing folders are made", "new/deeper/f.rillvane", std::nullopt, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = path(c.file);
        if (c.before) {
            // Made by the store, as a download that starts over has it.
            auto earlier = std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(create(file, std::nullopt));
            earlier->write(std::as_bytes(std::span(*c.before)), 0);
            earlier->close();
            store_.drain();
        }
        auto made = create(file, c.size);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<RillvaneEngine::PieceFile>>(made));
        auto piece = std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(made);
        ASSERT_NE(piece, nullptr);
        EXPECT_TRUE(piece->startedEmpty());
        EXPECT_EQ(piece->url(), link(file));
        EXPECT_EQ(fs::file_size(file), c.length);
        EXPECT_EQ(TestSupport::fileText(file), std::string(c.length, '\0'));
        const std::string text = "ab";
        piece->write(std::as_bytes(std::span(text)), 1);
        piece->close();
        store_.drain(); // closing finishes on the disk queue
        EXPECT_EQ(TestSupport::fileText(file).substr(0, 3), std::string("\0ab", 3));
    }
}

TEST_F(DiskFileStoreTest, CreateFailuresCarryTheSystemsText) {
    TestSupport::writeText(path("plain"), "x");
    const auto notFolder = create(path("plain/f.rillvane"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<FileFailure>(notFolder));
    EXPECT_EQ(std::get<FileFailure>(notFolder).description, "Not a directory");
    // A length no file system takes: the made file stays, empty and closed.
    const auto tooLarge = create(path("huge.rillvane"), INT64_MAX);
    ASSERT_TRUE(std::holds_alternative<FileFailure>(tooLarge));
    EXPECT_EQ(std::get<FileFailure>(tooLarge).description, "File too large");
    EXPECT_TRUE(fs::exists(path("huge.rillvane")));
    EXPECT_EQ(fs::file_size(path("huge.rillvane")), 0u);
}

TEST_F(DiskFileStoreTest, OpenKeepsTheBytes) {
    TestSupport::writeText(path("three.rillvane"), "abc");
    auto file = store_.open(link(path("three.rillvane")));
    EXPECT_EQ(TestSupport::fileText(path("three.rillvane")), "abc");
    const std::string more = "d";
    file->write(std::as_bytes(std::span(more)), 3);
    EXPECT_FALSE(file->startedEmpty());
    file->close();
    store_.drain();
    EXPECT_EQ(TestSupport::fileText(path("three.rillvane")), "abcd");

    // A missing file is reported as missing (the download starts over), never made here.
    try {
        store_.open(link(path("missing.rillvane")));
        FAIL() << "opened";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.missing());
    }
    EXPECT_FALSE(fs::exists(path("missing.rillvane")));

    try {
        store_.open(link(path("gone/x.rillvane")));
        FAIL() << "opened";
    } catch (const FileError& error) {
        EXPECT_EQ(error.description(), "No such file or directory");
        EXPECT_TRUE(error.missing());
    }
}

TEST_F(DiskFileStoreTest, AReopenedFileTellsItsLengthAndIsCutBack) {
    TestSupport::writeText(path("long.rillvane"), "abcdefgh");
    auto file = store_.open(link(path("long.rillvane")));
    EXPECT_EQ(file->length(), 8);
    file->setLength(5);
    EXPECT_EQ(file->length(), 5);
    file->close();
    store_.drain();
    EXPECT_EQ(TestSupport::fileText(path("long.rillvane")), "abcde");
    EXPECT_THROW(file->length(), FileError) << "a closed file tells nothing";
}

TEST_F(DiskFileStoreTest, AFoldersVolumeIsItsDevice) {
    struct stat facts {};
    ASSERT_EQ(::stat(home_.root().c_str(), &facts), 0);
    EXPECT_EQ(store_.volume(folderLink()), static_cast<std::uint64_t>(facts.st_dev));
    // A folder still to be made lies where its nearest existing folder does.
    EXPECT_EQ(store_.volume(System::Url::file(path("not/yet/made"), true)), static_cast<std::uint64_t>(facts.st_dev));
    EXPECT_FALSE(store_.volume(url("https://example.com/")));
}

TEST_F(DiskFileStoreTest, RemoveIgnoresFailures) {
    TestSupport::writeText(path("f.rillvane"), "x");
    store_.remove(link(path("f.rillvane")), std::nullopt);
    store_.drain();
    EXPECT_FALSE(fs::exists(path("f.rillvane")));
    store_.remove(link(path("f.rillvane")), std::nullopt);
    store_.remove(url("https://example.com/f"), std::nullopt);
    store_.drain();
}

TEST_F(DiskFileStoreTest, ARemovalComesBeforeALaterCreateAndCountsAtOnce) {
    TestSupport::writeText(path("again.rillvane"), "old bytes");
    store_.remove(link(path("again.rillvane")), std::nullopt);
    // Asked for, not necessarily done: the name is free already.
    EXPECT_FALSE(store_.exists(link(path("again.rillvane"))));
    auto made = create(path("again.rillvane"), 3);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<RillvaneEngine::PieceFile>>(made));
    EXPECT_TRUE(store_.exists(link(path("again.rillvane"))));
    EXPECT_EQ(fs::file_size(path("again.rillvane")), 3u) << "the removal ran first, not after the new file";
    std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(made)->close();
    store_.drain();
}

TEST_F(DiskFileStoreTest, AvailableSpace) {
    auto found = space(folderLink());
    ASSERT_TRUE(found);
    EXPECT_GT(*found, 0);
    EXPECT_FALSE(space(System::Url::file(path("missing"), true)));
    EXPECT_FALSE(space(url("https://example.com/")));
}

TEST_F(DiskFileStoreTest, ChecksumsOfKnownContents) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* sha256;
        const char* sha1;
        const char* md5;
    };
    const std::vector<Case> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        {"exactly one block", pattern(1 << 20), "631b84027d6b9e52b539c4e8373622d23032dfadc64d60af87339c9037e4f769",
         "c2fc4cb20f1301a6b0dd211c19e69a13925dbe40", "8f293a2f6c19b345152f7a49bb4c643c"},
        {"one byte past a block", pattern((1 << 20) + 1),
         "5769f52bc3eef28afa39c6fc68cadb7d0bd69812ae3a3d71452f519ec3c7aa56", "ffbc30b06f6bd51da52f9640804c9d0c4f6e2af2",
         "79b67c7fbf43b76e5b7f182328bdc4b6"},
        {"several blocks", pattern(3 * (1 << 20) + 5),
         "b01669d77761c4dfdfc8fb927821087bcf5c9ef1f917c4f1f8504e529f19edab", "2e9a2143beea54b151b9922328b9b996b921188d",
         "028bfcc1395093c0df0dc731de96e1b5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = path("digest.rillvane");
        TestSupport::writeText(file, c.bytes);
        const std::pair<Checksum::Algorithm, const char*> expected[] = {{Checksum::Algorithm::sha256, c.sha256},
                                                                        {Checksum::Algorithm::sha1, c.sha1},
                                                                        {Checksum::Algorithm::md5, c.md5}};
        for (const auto& [algorithm, digest] : expected) {
            SCOPED_TRACE(algorithm.name());
            const auto result = checksum(file, algorithm);
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            EXPECT_EQ(std::get<std::string>(result), digest);
        }
    }
}

TEST_F(DiskFileStoreTest, ChecksumFailuresArriveOnTheMainQueue) {
    fs::create_directory(path("folder"));
    const std::tuple<fs::path, const char*, FileFailure::Kind> cases[] = {
        {path("missing"), "No such file or directory", FileFailure::Kind::missing},
        {path("folder"), "Is a directory", FileFailure::Kind::other},
    };
    for (const auto& [file, text, kind] : cases) {
        SCOPED_TRACE(text);
        Delivery<std::string> delivery;
        store_.checksum(link(file), Checksum::Algorithm::sha256, deliver(delivery));
        EXPECT_FALSE(delivery.result); // never from inside the call
        const auto result = await(delivery);
        ASSERT_TRUE(std::holds_alternative<FileFailure>(result));
        EXPECT_EQ(std::get<FileFailure>(result).description, text);
        EXPECT_EQ(std::get<FileFailure>(result).kind, kind);
    }
}

TEST_F(DiskFileStoreTest, LongOperationsCompleteInTheOrderAsked) {
    TestSupport::writeText(path("big.rillvane"), pattern(8 << 20));
    TestSupport::writeText(path("small.rillvane"), "x");
    std::vector<std::string> order;
    store_.checksum(link(path("big.rillvane")), Checksum::Algorithm::sha256,
                    [&](Result<std::string>) { order.push_back("checksum"); });
    store_.finish(link(path("small.rillvane")), "small", folderLink(), DuplicateNaming::spaceParentheses,
                  FileOrigin{.url = url("https://example.com/small")},
                  [&](Result<System::Url>) { order.push_back("finish"); });
    store_.checksum(link(path("small")), Checksum::Algorithm::md5, [&](Result<std::string> result) {
        order.push_back(std::holds_alternative<std::string>(result) ? "moved file read" : "missing");
    });
    ASSERT_TRUE(main_.runUntil([&] { return order.size() == 3; }, 10s));
    EXPECT_EQ(order, (std::vector<std::string>{"checksum", "finish", "moved file read"}));
}

TEST_F(DiskFileStoreTest, FinishMovesToTheFirstFreeName) {
    struct Case {
        const char* name;
        std::string wanted;
        DuplicateNaming naming;
        std::vector<std::string> taken; // files already there
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"free name", "report.pdf", DuplicateNaming::spaceParentheses, {}, "report.pdf"},
        {"taken once", "report.pdf", DuplicateNaming::spaceParentheses, {"report.pdf"}, "report (1).pdf"},
        {"taken twice",
         "report.pdf",
         DuplicateNaming::spaceParentheses,
         {"report.pdf", "report (1).pdf"},
         "report (2).pdf"},
        {"hyphen style", "a.tar.gz", DuplicateNaming::hyphen, {"a.tar.gz"}, "a-1.tar.gz"},
        {"space number style", "Album.zip", DuplicateNaming::spaceNumber, {"Album.zip"}, "Album 2.zip"},
        {"taken by a folder", "data", DuplicateNaming::underscore, {"data/"}, "data_1"},
        {"taken by a dangling link", "link.txt", DuplicateNaming::parentheses, {"link.txt@"}, "link(1).txt"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path folder = path("case" + std::to_string(i));
        fs::create_directory(folder);
        for (const auto& name : c.taken) {
            if (name.back() == '/') {
                fs::create_directory(folder / name.substr(0, name.size() - 1));
            } else if (name.back() == '@') {
                fs::create_symlink(folder / "nowhere", folder / name.substr(0, name.size() - 1));
            } else {
                TestSupport::writeText(folder / name, "earlier " + name);
            }
        }
        const fs::path partial = folder / (c.wanted + ".rillvane");
        TestSupport::writeText(partial, "downloaded");

        const auto result = finish(partial, c.wanted, folder, c.naming);
        ASSERT_TRUE(std::holds_alternative<System::Url>(result)) << std::get<FileFailure>(result).description;
        EXPECT_EQ(std::get<System::Url>(result), link(folder / c.expected));
        EXPECT_EQ(TestSupport::fileText(folder / c.expected), "downloaded");
        EXPECT_FALSE(fs::exists(partial));
        for (const auto& name : c.taken) {
            if (name.back() != '/' && name.back() != '@') {
                EXPECT_EQ(TestSupport::fileText(folder / name), "earlier " + name);
            }
        }
    }
}

// The folder asked for is the one moved into, the partial file's own or another, however its path is written.
TEST_F(DiskFileStoreTest, FinishMovesIntoTheFolderAskedFor) {
    fs::create_directory(path("elsewhere"));
    TestSupport::writeText(path("a.bin.rillvane"), "a");
    TestSupport::writeText(path("b.bin.rillvane"), "b");
    TestSupport::writeText(path("elsewhere") / "b.bin", "earlier");
    EXPECT_EQ(finish(path("a.bin.rillvane"), "a.bin", home_.root() / "."), Result<System::Url>(link(path("a.bin"))));
    EXPECT_EQ(finish(path("b.bin.rillvane"), "b.bin", path("elsewhere")),
              Result<System::Url>(link(path("elsewhere") / "b (1).bin")));
    EXPECT_EQ(TestSupport::fileText(path("a.bin")), "a");
    EXPECT_EQ(TestSupport::fileText(path("elsewhere") / "b (1).bin"), "b");
    EXPECT_EQ(TestSupport::fileText(path("elsewhere") / "b.bin"), "earlier");
    EXPECT_FALSE(fs::exists(path("b.bin")));
}

TEST_F(DiskFileStoreTest, FinishFailuresLeaveThePartialFile) {
    const fs::path partial = path("f.bin.rillvane");
    TestSupport::writeText(partial, "downloaded");
    struct Case {
        const char* name;
        std::string wanted;
        fs::path folder;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"deleted folder", "f.bin", path("deleted"), "No such file or directory"},
        {"a name that is a path", "../f.bin", home_.root(), "Invalid argument"},
        {"an empty name", "", home_.root(), "Invalid argument"},
        {"a name too long for the file system", std::string(300, 'a'), home_.root(), "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = finish(partial, c.wanted, c.folder);
        ASSERT_TRUE(std::holds_alternative<FileFailure>(result));
        EXPECT_EQ(std::get<FileFailure>(result).description, c.failure);
        EXPECT_EQ(TestSupport::fileText(partial), "downloaded");
    }
}

TEST_F(DiskFileStoreTest, AMoveNeverReplacesAFile) {
    TestSupport::writeText(path("from"), "new");
    TestSupport::writeText(path("to"), "old");
    EXPECT_EQ(Posix::moveWithoutReplacing(path("from"), path("to")), EEXIST);
    EXPECT_EQ(TestSupport::fileText(path("from")), "new");
    EXPECT_EQ(TestSupport::fileText(path("to")), "old");
    EXPECT_EQ(Posix::moveWithoutReplacing(path("from"), path("free")), 0);
    EXPECT_EQ(TestSupport::fileText(path("free")), "new");
}

TEST_F(DiskFileStoreTest, ANameTakenInBetweenIsSkipped) {
    const fs::path folder = home_.root();
    TestSupport::writeText(path("x.zip.rillvane"), "downloaded");
    int calls = 0;
    // Another program creates the file at the chosen name just before each of the first two moves.
    auto racing = [&](const fs::path& from, const fs::path& to) {
        if (++calls <= 2) {
            TestSupport::writeText(to, "theirs");
        }
        return Posix::moveWithoutReplacing(from, to);
    };
    auto moved =
        Posix::moveToFreeName(path("x.zip.rillvane"), folder, "x.zip", DuplicateNaming::spaceParentheses, racing);
    ASSERT_TRUE(std::holds_alternative<fs::path>(moved));
    EXPECT_EQ(std::get<fs::path>(moved), folder / "x (2).zip");
    EXPECT_EQ(TestSupport::fileText(folder / "x.zip"), "theirs");
    EXPECT_EQ(TestSupport::fileText(folder / "x (1).zip"), "theirs");
    EXPECT_EQ(TestSupport::fileText(folder / "x (2).zip"), "downloaded");

    // A race lost again and again ends with the move's error rather than spinning.
    TestSupport::writeText(path("y.zip.rillvane"), "downloaded");
    calls = 0;
    auto always = [&](const fs::path& from, const fs::path& to) {
        ++calls;
        TestSupport::writeText(to, "theirs");
        return Posix::moveWithoutReplacing(from, to);
    };
    moved = Posix::moveToFreeName(path("y.zip.rillvane"), folder, "y.zip", DuplicateNaming::hyphen, always);
    ASSERT_TRUE(std::holds_alternative<int>(moved));
    EXPECT_EQ(std::get<int>(moved), EEXIST);
    EXPECT_EQ(calls, 100);
    EXPECT_EQ(TestSupport::fileText(path("y.zip.rillvane")), "downloaded");
}

TEST_F(DiskFileStoreTest, FinishRecordsTheOriginWithoutCredentialsQueryOrFragment) {
    if (!attributesWork(home_.root())) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    struct Case {
        const char* name;
        FileOrigin origin;
        std::string url;
        std::optional<std::string> referrer;
    };
    const std::vector<Case> cases = {
        {"with a referrer",
         {.url = url("https://user:secret@cdn.example.com/a/f.zip?x=1#part"),
          .referrer = url("https://me@example.com/page.html#downloads")},
         "https://cdn.example.com/a/f.zip",
         "https://example.com/page.html"},
        {"tokens in both queries",
         {.url = url("https://cdn.example.com/f.zip?token=s3cr3t&expires=1"),
          .referrer = url("https://example.com/page?session=abc")},
         "https://cdn.example.com/f.zip",
         "https://example.com/page"},
        {"without one", {.url = url("http://example.com/g.iso")}, "http://example.com/g.iso", std::nullopt},
    };
    TestSupport::EngineLogCapture log;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string name = "file" + std::to_string(i);
        TestSupport::writeText(path(name + ".rillvane"), "x");
        const auto result =
            finish(path(name + ".rillvane"), name, home_.root(), DuplicateNaming::hyphen, cases[i].origin);
        ASSERT_TRUE(std::holds_alternative<System::Url>(result));
        EXPECT_EQ(attribute(path(name), DiskFileStore::originAttribute), cases[i].url);
        EXPECT_EQ(attribute(path(name), DiskFileStore::referrerAttribute), cases[i].referrer);
    }
    EXPECT_TRUE(log.messages("files").empty());
}

// A small file's mark and origin together don't fit where ext4 keeps a file's attributes in its inode: a finished
// file that ends up with a block of attributes of its own costs a block of the disk and its journaling, per file.
TEST_F(DiskFileStoreTest, AFinishedFileTakesNoMoreOfTheDiskThanItsBytes) {
    if (!attributesWork(home_.root())) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    const std::string bytes(10'240, 'b');
    auto made = create(path("small.bin.rillvane"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<RillvaneEngine::PieceFile>>(made));
    auto file = std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(made);
    ASSERT_TRUE(file->identity() && file->identity()->mark) << "made with its mark";
    file->write(std::as_bytes(std::span(bytes)), 0);
    file->close();
    store_.drain();
    const auto result = finish(path("small.bin.rillvane"), "small.bin", home_.root(), DuplicateNaming::hyphen,
                               {.url = url("http://127.0.0.1:48603/small/f57.bin")});
    ASSERT_TRUE(std::holds_alternative<System::Url>(result));
    TestSupport::writeText(path("plain.bin"), bytes);
    {
        // Its blocks allocated, as the finished file's are by the sync before its close.
        const System::Descriptor plainFile(::open(path("plain.bin").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(plainFile);
        ASSERT_EQ(::fsync(plainFile.get()), 0);
    }
    struct stat finished {};
    struct stat plain {};
    ASSERT_EQ(::stat(path("small.bin").c_str(), &finished), 0);
    ASSERT_EQ(::stat(path("plain.bin").c_str(), &plain), 0);
    EXPECT_EQ(attribute(path("small.bin"), DiskFileStore::originAttribute), "http://127.0.0.1:48603/small/f57.bin");
    EXPECT_EQ(attribute(path("small.bin"), PartialIdentity::markAttribute), std::nullopt);
    EXPECT_EQ(finished.st_blocks, plain.st_blocks) << "a block of attributes beside the file's bytes";
}

TEST_F(DiskFileStoreTest, AnAttributeFailureIsLoggedOnceAndTheFinishStands) {
    TestSupport::EngineLogCapture log;
    // Longer than any attribute value the kernel takes, on every file system.
    const std::string tooLong = "https://example.com/" + std::string(70'000, 'a');
    TestSupport::writeText(path("f.rillvane"), "x");
    const auto result = finish(path("f.rillvane"), "f", home_.root(), DuplicateNaming::hyphen,
                               {.url = url(tooLong), .referrer = url(tooLong + "/page")});
    ASSERT_TRUE(std::holds_alternative<System::Url>(result));
    EXPECT_EQ(std::get<System::Url>(result), link(path("f")));
    EXPECT_EQ(TestSupport::fileText(path("f")), "x");
    EXPECT_EQ(log.messages("files"),
              (std::vector<std::string>{"couldn't quarantine a finished file: Argument list too long"}));
    for (const auto& line : log.lines()) {
        if (line.category == "files") {
            EXPECT_EQ(line.level, MarblethCore::LogLevel::error);
        }
    }
}

TEST_F(DiskFileStoreTest, WorkAskedForBeforeTheStoreGoesStillCompletes) {
    TestSupport::writeText(path("last.rillvane"), "x");
    std::optional<Result<System::Url>> result;
    {
        DiskFileStore store(main_);
        store.finish(link(path("last.rillvane")), "last", folderLink(), DuplicateNaming::hyphen,
                     {.url = url("https://example.com/last")}, [&](Result<System::Url> r) { result = std::move(r); });
    }
    EXPECT_TRUE(fs::exists(path("last")));
    main_.drain();
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::holds_alternative<System::Url>(*result));
}

// What someone else can put in the download folder: a link, a hard link, another file, a FIFO, a socket.
class PartialSwapTest : public DiskFileStoreTest {
protected:
    void SetUp() override {
        fs::create_directory(outside_);
        TestSupport::writeText(secret(), "outside bytes");
    }

    fs::path secret() const { return outside_ / "secret"; }

    // A partial file the store made and wrote "downloaded" into, closed as a paused download's is.
    fs::path madePartial(const std::string& name) {
        const fs::path file = path(name);
        auto made = std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(create(file, std::nullopt));
        const std::string bytes = "downloaded";
        made->write(std::as_bytes(std::span(bytes)), 0);
        made->close();
        store_.drain();
        return file;
    }

    // Puts `kind` at the name instead of what was there.
    void plant(const fs::path& at, const std::string& kind) {
        if (kind == "another file") {
            // Made before the old one goes, so that it cannot get the old one's inode number back.
            TestSupport::writeText(at.string() + ".new", "theirs");
            fs::rename(at.string() + ".new", at);
            return;
        }
        store_.drain(); // the store's own descriptors closed, so that the inode is free once the name goes
        struct stat before {};
        ::stat(at.c_str(), &before);
        fs::remove(at);
        if (kind == "made again") {
            // Made after the old one went, as a user's cleanup would: ext4 gives it the old inode number back.
            TestSupport::writeText(at, "theirs");
            struct stat after {};
            ::stat(at.c_str(), &after);
            inodesBack_ += after.st_ino == before.st_ino ? 1 : 0;
            return;
        }
        if (kind == "link") {
            fs::create_symlink(secret(), at);
        } else if (kind == "hard link") {
            fs::create_hard_link(secret(), at);
        } else if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        } else if (kind == "socket") {
            sockets_.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(at.string().size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, at.c_str(), at.string().size());
            ASSERT_EQ(::bind(sockets_.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        }
    }

    void expectOutsideUntouched() {
        EXPECT_EQ(TestSupport::fileText(secret()), "outside bytes");
        EXPECT_FALSE(attribute(secret(), DiskFileStore::originAttribute));
    }

    static bool othersFile(const std::string& kind) { return kind == "another file" || kind == "made again"; }

    const fs::path outside_ = home_.root().parent_path() / (home_.root().filename().string() + "-outside");
    std::vector<System::Descriptor> sockets_;
    int inodesBack_ = 0; // files made again that got the old one's inode number

public:
    ~PartialSwapTest() override {
        fs::remove_all(outside_);
        if (inodesBack_ > 0) {
            std::cout << "files made again at their old inode number: " << inodesBack_ << std::endl;
        }
    }
};

TEST_F(PartialSwapTest, AReopenedPartialFileMustBeTheStoresOwnAndAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"link", std::string(Posix::linkInPlace)},
        {"hard link", std::string(Posix::secondName)},
        {"another file", std::string(Posix::anotherFile)},
        {"made again", std::string(Posix::anotherFile)},
        {"fifo", std::string(Posix::notAFile)},
        {"socket", std::string(Posix::notAFile)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [kind, sentence] = cases[i];
        SCOPED_TRACE(kind);
        const fs::path partial = madePartial("paused" + std::to_string(i) + ".rillvane");
        plant(partial, kind);
        try {
            store_.open(link(partial));
            FAIL() << "opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.description(), sentence);
            EXPECT_FALSE(error.missing()); // the download fails with the sentence rather than starting over
        }
        expectOutsideUntouched();
    }
    // The store's own file, still in place, opens with its bytes.
    const fs::path kept = madePartial("kept.rillvane");
    auto reopened = store_.open(link(kept));
    EXPECT_EQ(reopened->url(), link(kept));
    reopened->close();
    store_.drain();
    EXPECT_EQ(TestSupport::fileText(kept), "downloaded");
}

TEST_F(PartialSwapTest, APartialFileFromAnEarlierRunMustBeTheOneItsListKnows) {
    const fs::path partial = path("listed.rillvane");
    TestSupport::writeText(partial, "downloaded");
    auto first = store_.open(link(partial));
    const auto identity = first->identity();
    ASSERT_TRUE(identity);
    first->close();
    store_.drain();
    // A later run's store knows it only from the list.
    DiskFileStore later(main_);
    auto again = later.reopen(link(partial), identity);
    EXPECT_EQ(again->identity(), identity);
    again->close();
    for (const std::string kind : {"another file", "made again"}) {
        SCOPED_TRACE(kind);
        plant(partial, kind);
        DiskFileStore third(main_);
        try {
            third.reopen(link(partial), identity);
            FAIL() << "opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.description(), Posix::anotherFile);
            EXPECT_TRUE(error.replaced());
        }
        EXPECT_EQ(TestSupport::fileText(partial), "theirs");
    }
    later.drain();
}

// A list of an earlier version saved the device and inode alone: its file is judged by those, and marked when it is
// opened, so that the list keeps the whole identity from then on.
TEST_F(PartialSwapTest, APartialFileAnEarlierVersionListedIsMarkedWhenItIsOpened) {
    const fs::path partial = path("earlier.rillvane");
    TestSupport::writeText(partial, "downloaded");
    struct stat facts {};
    ASSERT_EQ(::stat(partial.c_str(), &facts), 0);
    const RillvaneCore::FileIdentity listed{.device = static_cast<std::int64_t>(facts.st_dev),
                                            .inode = static_cast<std::int64_t>(facts.st_ino)};
    auto opened = store_.reopen(link(partial), listed);
    const auto identity = opened->identity();
    opened->close();
    store_.drain();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->inode, listed.inode);
    if (attributesWork(home_.root())) {
        ASSERT_TRUE(identity->mark);
        EXPECT_EQ(attribute(partial, PartialIdentity::markAttribute), identity->mark);
    }
    EXPECT_EQ(TestSupport::fileText(partial), "downloaded");
    // A later run with the whole identity opens it; with the earlier list still (a kill before the next save), too.
    for (const auto& expected : {*identity, listed}) {
        DiskFileStore later(main_);
        auto again = later.reopen(link(partial), expected);
        EXPECT_EQ(again->identity(), identity);
        again->close();
        later.drain();
    }
    // Made again at its name, it is no longer the download's file for the whole identity.
    plant(partial, "made again");
    DiskFileStore later(main_);
    EXPECT_THROW(later.reopen(link(partial), identity), FileError);
    later.remove(link(partial), identity);
    later.drain();
    EXPECT_EQ(TestSupport::fileText(partial), "theirs");
}

TEST_F(PartialSwapTest, APartialFileFromAnEarlierRunMustBeAloneAndRegular) {
    // Files the store never saw (the list of an earlier run names them) are taken when plain and alone.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"plain", std::nullopt},
        {"link", std::string(Posix::linkInPlace)},
        {"hard link", std::string(Posix::secondName)},
        {"fifo", std::string(Posix::notAFile)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [kind, sentence] = cases[i];
        SCOPED_TRACE(kind);
        const fs::path partial = path("earlier" + std::to_string(i) + ".rillvane");
        TestSupport::writeText(partial, "downloaded");
        if (kind != "plain") {
            plant(partial, kind);
        }
        try {
            store_.open(link(partial))->close();
            EXPECT_FALSE(sentence);
        } catch (const FileError& error) {
            EXPECT_EQ(error.description(), sentence.value_or("opened"));
        }
        store_.drain();
        expectOutsideUntouched();
    }
}

TEST_F(PartialSwapTest, AFileThatAppearsAtTheChosenNameIsNeverEmptied) {
    // Someone puts something at the partial file's name after the download chose it: the store takes the next free
    // name and leaves what is there as it was.
    for (const std::string kind : {"link", "hard link", "another file", "fifo"}) {
        SCOPED_TRACE(kind);
        const fs::path folder = path(kind == "hard link" ? "hard" : kind == "another file" ? "other" : kind);
        fs::create_directory(folder);
        plant(folder / "a.zip.rillvane", kind);
        auto made = create(folder / "a.zip.rillvane", 4);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<RillvaneEngine::PieceFile>>(made));
        auto file = std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(made);
        EXPECT_EQ(file->url(), link(folder / "a (1).zip.rillvane"));
        EXPECT_EQ(fs::file_size(folder / "a (1).zip.rillvane"), 4u);
        file->close();
        store_.drain();
        expectOutsideUntouched();
        if (kind == "another file") {
            EXPECT_EQ(TestSupport::fileText(folder / "a.zip.rillvane"), "theirs");
        }
    }
    // The store's own file replaced by another: made afresh elsewhere, the other file kept.
    for (const std::string kind : {"another file", "made again"}) {
        SCOPED_TRACE(kind);
        const fs::path own = madePartial(kind + ".rillvane");
        plant(own, kind);
        auto again = std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(create(own, std::nullopt));
        EXPECT_EQ(again->url(), link(path(kind + " (1).rillvane")));
        EXPECT_EQ(TestSupport::fileText(own), "theirs");
        again->close();
        store_.drain();
    }
}

// A removal deletes the partial file only when it is the one the record saved, else the one this store made there:
// what was put at its name stays as it was, and a new file for the name is made beside it.
TEST_F(PartialSwapTest, ARemovalDeletesOnlyThePartialFileItExpects) {
    struct Case {
        std::string name;
        std::string kind;                // what is at the name by the removal: "own", or what `plant` puts there
        bool listed;                     // the removal names the identity the list saved (else none)
        bool laterRun;                   // asked of a store that never made the file
        std::optional<std::string> kept; // why it stays; absent: it goes
    };
    const std::vector<Case> cases = {
        {"its own", "own", false, false, std::nullopt},
        {"its own, as listed", "own", true, false, std::nullopt},
        {"its own, as listed, later", "own", true, true, std::nullopt},
        {"one no store knew", "own", false, true, std::nullopt},
        {"another file", "another file", false, false, std::string(Posix::anotherFile)},
        {"another file, as listed", "another file", true, false, std::string(Posix::anotherFile)},
        {"another file, as listed, later", "another file", true, true, std::string(Posix::anotherFile)},
        {"made again", "made again", false, false, std::string(Posix::anotherFile)},
        {"made again, as listed", "made again", true, false, std::string(Posix::anotherFile)},
        {"made again, as listed, later", "made again", true, true, std::string(Posix::anotherFile)},
        {"a link", "link", true, false, std::string(Posix::linkInPlace)},
        {"a link no store knew", "link", false, true, std::string(Posix::linkInPlace)},
        {"a fifo", "fifo", false, false, std::string(Posix::notAFile)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        TestSupport::EngineLogCapture log;
        const fs::path partial = madePartial("removed" + std::to_string(i) + ".rillvane");
        std::optional<RillvaneCore::FileIdentity> identity;
        if (c.listed) {
            auto opened = store_.open(link(partial));
            identity = opened->identity();
            ASSERT_TRUE(identity);
            opened->close();
        }
        if (c.kind != "own") {
            plant(partial, c.kind);
        }
        const auto exists = [&] { return fs::exists(fs::symlink_status(partial)); };
        if (c.laterRun) {
            DiskFileStore later(main_);
            later.remove(link(partial), identity);
            later.drain();
        } else {
            store_.remove(link(partial), identity);
            store_.drain();
        }
        EXPECT_EQ(exists(), c.kept.has_value());
        const std::vector<std::string> said = log.messages("files");
        if (c.kept) {
            EXPECT_EQ(said, (std::vector<std::string>{"an unfinished file stays where it is: " + *c.kept}));
        } else {
            EXPECT_TRUE(said.empty()) << said.front();
        }
        if (othersFile(c.kind)) {
            EXPECT_EQ(TestSupport::fileText(partial), "theirs");
            // The download makes its file again: under a fresh name, the other file left as it was.
            auto again = std::get<std::shared_ptr<RillvaneEngine::PieceFile>>(create(partial, 2));
            EXPECT_NE(again->url(), link(partial));
            EXPECT_EQ(TestSupport::fileText(partial), "theirs");
            again->close();
            store_.drain();
        }
        expectOutsideUntouched();
    }
}

// Another download's file, which this store made, named by a list with the identity of another file: neither
// reopened nor removed.
TEST_F(PartialSwapTest, AListNamingAnotherDownloadsFileNeitherReopensNorRemovesIt) {
    const fs::path theirs = madePartial("theirs.rillvane");
    const fs::path mine = madePartial("mine.rillvane");
    auto opened = store_.open(link(mine));
    const auto wrong = opened->identity();
    opened->close();
    try {
        store_.reopen(link(theirs), wrong)->close();
        FAIL() << "opened";
    } catch (const FileError& error) {
        EXPECT_EQ(error.description(), Posix::anotherFile);
        EXPECT_FALSE(error.missing());
    }
    store_.remove(link(theirs), wrong);
    store_.drain();
    EXPECT_EQ(TestSupport::fileText(theirs), "downloaded");
}

TEST_F(PartialSwapTest, ChecksumAndFinishActOnlyOnTheStoresOwnFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"link", std::string(Posix::linkInPlace)},
        {"hard link", std::string(Posix::secondName)},
        {"another file", std::string(Posix::anotherFile)},
        {"made again", std::string(Posix::anotherFile)},
        {"fifo", std::string(Posix::notAFile)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [kind, sentence] = cases[i];
        SCOPED_TRACE(kind);
        const std::string name = "done" + std::to_string(i);
        // Swapped in while the download ran, after its last write.
        const fs::path partial = madePartial(name + ".rillvane");
        plant(partial, kind);
        const auto digest = checksum(partial, Checksum::Algorithm::sha256);
        ASSERT_TRUE(std::holds_alternative<FileFailure>(digest));
        EXPECT_EQ(std::get<FileFailure>(digest).description, sentence);
        const auto moved = finish(partial, name, home_.root());
        ASSERT_TRUE(std::holds_alternative<FileFailure>(moved));
        EXPECT_EQ(std::get<FileFailure>(moved).description, sentence);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path(name))));
        expectOutsideUntouched();
    }
    // Untouched, it is checked, moved and marked.
    const fs::path partial = madePartial("mine.rillvane");
    const auto digest = checksum(partial, Checksum::Algorithm::md5);
    ASSERT_TRUE(std::holds_alternative<std::string>(digest));
    if (attributesWork(home_.root())) {
        EXPECT_TRUE(attribute(partial, PartialIdentity::markAttribute));
    }
    const auto moved = finish(partial, "mine", home_.root());
    ASSERT_TRUE(std::holds_alternative<System::Url>(moved));
    EXPECT_EQ(TestSupport::fileText(path("mine")), "downloaded");
    // The finished file keeps none of the partial file's bookkeeping.
    EXPECT_FALSE(attribute(path("mine"), PartialIdentity::markAttribute));
}

TEST_F(PartialSwapTest, AChecksumOfAFinishedFileNeverWaitsOnAFifoOrADevice) {
    // The files thread must answer, and answer with a sentence, whatever is put at a finished file's name.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"fifo", std::string(Posix::notAFile)},
        {"socket", std::string(Posix::notAFile)},
        {"link", std::string(Posix::linkInPlace)},
    };
    if (::mknod(path("device").c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0) { // /dev/zero's numbers
        cases.emplace_back("device", std::string(Posix::notAFile));
    }
    for (const auto& [kind, sentence] : cases) {
        SCOPED_TRACE(kind);
        const fs::path file = path("finished-" + kind);
        if (kind != "device") {
            plant(file, kind);
        } else {
            fs::rename(path("device"), file);
        }
        const auto digest = checksum(file, Checksum::Algorithm::sha256);
        ASSERT_TRUE(std::holds_alternative<FileFailure>(digest));
        EXPECT_EQ(std::get<FileFailure>(digest).description, sentence);
    }
    // A later checksum still runs.
    TestSupport::writeText(path("plain"), "abc");
    const auto digest = checksum(path("plain"), Checksum::Algorithm::md5);
    ASSERT_TRUE(std::holds_alternative<std::string>(digest));
    EXPECT_EQ(std::get<std::string>(digest), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace RillvaneLinux
