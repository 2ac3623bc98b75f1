#include "RillvaneLinux/PartialIdentity.h"

#include "System/Descriptor.h"
#include "support/FileText.h"
#include "support/TempHome.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace RillvaneLinux {
namespace {

namespace fs = std::filesystem;
using PartialIdentity::Found;
using RillvaneCore::FileIdentity;

const FileIdentity saved{.device = 2049, .inode = 1234, .born = 1'766'112'884'123'456'789, .mark = "8c1d"};
// As a list saved before the birth time and the mark were kept has it.
const FileIdentity older{.device = 2049, .inode = 1234};

FileIdentity with(FileIdentity identity, std::optional<std::int64_t> born, std::optional<std::string> mark) {
    identity.born = born;
    identity.mark = std::move(mark);
    return identity;
}

TEST(PartialIdentityTest, AFileIsTheSavedOneOnlyWhenNothingItTellsDiffers) {
    struct Case {
        std::string name;
        FileIdentity expected;
        Found found;
        bool same;
    };
    FileIdentity otherInode = saved;
    otherInode.inode = 1235;
    FileIdentity otherDevice = saved;
    otherDevice.device = 2050;
    const std::vector<Case> cases = {
        {"the very file", saved, {saved, true}, true},
        {"another inode", saved, {otherInode, true}, false},
        {"another volume", saved, {otherDevice, true}, false},
        // Deleted and made again: the inode number back, but made later and without the mark.
        {"made again at its inode", saved, {with(saved, *saved.born + 1, std::nullopt), true}, false},
        {"made again, born the same nanosecond", saved, {with(saved, saved.born, std::nullopt), true}, false},
        {"another mark", saved, {with(saved, saved.born, "77aa"), true}, false},
        {"another birth time, the same mark (a copy put back)",
         saved,
         {with(saved, *saved.born + 1, saved.mark), true},
         false},
        // Where the file system keeps no attributes, the birth time decides.
        {"no attributes, the same birth time", saved, {with(saved, saved.born, std::nullopt), false}, true},
        {"no attributes, made again", saved, {with(saved, *saved.born + 1, std::nullopt), false}, false},
        // Where it keeps no birth time, the mark does.
        {"no birth time, the mark",
         with(saved, std::nullopt, saved.mark),
         {with(saved, std::nullopt, saved.mark), true},
         true},
        {"no birth time, made again",
         with(saved, std::nullopt, saved.mark),
         {with(saved, std::nullopt, std::nullopt), true},
         false},
        {"a birth time the system no longer tells", saved, {with(saved, std::nullopt, saved.mark), true}, true},
        // A list of an earlier version knows the inode alone: that is all there is to go by.
        {"an earlier list, its file", older, {older, true}, true},
        {"an earlier list, another inode", older, {with(otherInode, std::nullopt, std::nullopt), true}, false},
        // Its file marked when this version first opened it, and a kill before the list said so.
        {"an earlier list, its file marked since", older, {saved, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PartialIdentity::isSame(c.expected, c.found), c.same);
    }
}

class PartialIdentityFileTest : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return home_.root() / name; }

    static System::Descriptor openFile(const fs::path& file) {
        return System::Descriptor(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    }

    static Found readFile(const fs::path& file) {
        const System::Descriptor fd = openFile(file);
        struct stat facts {};
        EXPECT_EQ(::fstat(fd.get(), &facts), 0);
        return PartialIdentity::read(fd.get(), facts);
    }

    static std::optional<std::string> markOnDisk(const fs::path& file) {
        std::string value(256, '\0');
        const ssize_t size = ::getxattr(file.c_str(), PartialIdentity::markAttribute, value.data(), value.size());
        if (size < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        return value;
    }

    TestSupport::TempHome home_;
};

TEST_F(PartialIdentityFileTest, AMarkedFileKeepsItsMarkAndAFileMadeAgainAtItsNameHasNone) {
    const fs::path file = path("a.bin.rillvane");
    TestSupport::writeText(file, "downloaded");
    const Found first = readFile(file);
    EXPECT_FALSE(first.identity.mark);
    if (!first.marksKept) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    Found own;
    {
        const System::Descriptor fd = openFile(file);
        own = PartialIdentity::marked(fd.get(), first);
        ASSERT_TRUE(own.identity.mark);
        EXPECT_EQ(own.identity.mark->size(), 32u);
        EXPECT_EQ(markOnDisk(file), own.identity.mark);
        // Marked once: a second time keeps the mark it has.
        EXPECT_EQ(PartialIdentity::marked(fd.get(), readFile(file)).identity.mark, own.identity.mark);
    }
    EXPECT_EQ(readFile(file).identity, own.identity);
    EXPECT_TRUE(PartialIdentity::isSame(own.identity, readFile(file)));
    // Another file gets a mark of its own.
    TestSupport::writeText(path("b.bin.rillvane"), "");
    const System::Descriptor other = openFile(path("b.bin.rillvane"));
    EXPECT_NE(PartialIdentity::marked(other.get(), readFile(path("b.bin.rillvane"))).identity.mark, own.identity.mark);

    // Deleted and made again at once, as a user's cleanup would: ext4 gives the inode number back, and the new file
    // is told apart all the same.
    bool inodeBack = false;
    for (int attempt = 0; attempt < 20 && !inodeBack; ++attempt) {
        fs::remove(file);
        TestSupport::writeText(file, "notes\n");
        const Found again = readFile(file);
        inodeBack = again.identity.inode == own.identity.inode;
        EXPECT_FALSE(again.identity.mark);
        EXPECT_FALSE(PartialIdentity::isSame(own.identity, again));
    }
    std::cout << "the inode number came back: " << (inodeBack ? "yes" : "no") << std::endl;
}

} // namespace
} // namespace RillvaneLinux
