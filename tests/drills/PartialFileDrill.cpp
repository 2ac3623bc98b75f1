// A paused download's partial file deleted and made again at once, as a user's cleanup would: ext4 gives the new file
// the old one's inode number. Removing the download leaves the new file as it is; resuming it neither writes into that
// file nor trusts the progress saved for the old one, but fetches the download whole into a partial file of its own.
// So in the run that paused it and in a later one that knows the partial file only from the saved list.

#include "Drill.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;
using Json = System::Json::Value;

const std::string notes = "notes\n";

class PartialFileDrill : public Drill {
protected:
    std::optional<TestSupport::Nginx> nginx;
    const std::string removed = TestSupport::patternBytes(3'000'000, 31);
    const std::string resumed = TestSupport::patternBytes(3'000'000, 32);
    int inodesBack = 0;

    void SetUp() override {
        Drill::SetUp();
        if (!TestSupport::Nginx::installed()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        nginx.emplace();
        nginx->addFile("removed.bin", removed);
        nginx->addFile("resumed.bin", resumed);
    }

    fs::path partialOf(const std::string& name) const { return downloads / (name + ".rillvane"); }

    // The download's record in the saved list, or null.
    Json savedRecord(std::int64_t id) const {
        try {
            const Json list = savedList();
            for (const Json& record : list.at("downloads")) {
                if (record.value("id", std::int64_t{-1}) == id) {
                    return record;
                }
            }
        } catch (const std::exception&) {
        }
        return nullptr;
    }

    static std::optional<std::string> markOn(const fs::path& file) {
        std::string value(256, '\0');
        const ssize_t size = ::getxattr(file.c_str(), "user.rillvane.partial", value.data(), value.size());
        if (size < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        return value;
    }

    // `rm X.rillvane; echo notes > X.rillvane`.
    void makeAgain(const fs::path& file) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        fs::remove(file);
        std::ofstream(file) << notes;
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        inodesBack += after.st_ino == before.st_ino ? 1 : 0;
    }

    // Adds the link and pauses it once part of it is on disk, and its saved list names its partial file.
    std::int64_t pausedPartway(const std::string& name) {
        const std::int64_t id = addedId(tool({"add", nginx->url("/slow/" + name), "--to", downloads.string()}));
        EXPECT_TRUE(waitUntil([&] { return entry(id).value("downloaded", std::int64_t{0}) >= 300'000; }, 60s))
            << entry(id).dump();
        EXPECT_EQ(tool({"pause", std::to_string(id)}).status, 0);
        EXPECT_TRUE(waitForState(id, "paused")) << entry(id).dump();
        EXPECT_TRUE(waitUntil([&] { return savedRecord(id).contains("partialIdentity"); }, 20s));
        const Json identity = savedRecord(id).value("partialIdentity", Json::object());
        // The list keeps what a file made later can't share, where the file system keeps it.
        EXPECT_TRUE(identity.contains("born")) << identity.dump();
        if (const auto mark = markOn(partialOf(name))) {
            EXPECT_EQ(identity.value("mark", ""), *mark) << identity.dump();
        } else {
            EXPECT_EQ(errno, ENOTSUP) << identity.dump();
        }
        return id;
    }
};

TEST_F(PartialFileDrill, APartialFileDeletedAndMadeAgainIsNeitherDeletedNorTrusted) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "in a later run" : "in the run that paused it");
        std::optional<AppProcess> app;
        app.emplace(logFile(restart ? "later" : "same"));
        ASSERT_TRUE(app->waitUntilServing()) << app->output();
        const std::int64_t toRemove = pausedPartway("removed.bin");
        const std::int64_t toResume = pausedPartway("resumed.bin");
        ASSERT_FALSE(HasFailure()) << app->output();
        if (restart) {
            app->signal(SIGTERM);
            ASSERT_EQ(app->waitForExit(20s), 0) << app->output();
            app.reset();
        }
        makeAgain(partialOf("removed.bin"));
        makeAgain(partialOf("resumed.bin"));
        if (restart) {
            app.emplace(logFile("later-again"));
            ASSERT_TRUE(app->waitUntilServing()) << app->output();
        }

        ASSERT_EQ(tool({"remove", std::to_string(toRemove)}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return !entry(toRemove).is_object(); }, 20s));

        ASSERT_EQ(tool({"resume", std::to_string(toResume)}).status, 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string now = state(toResume);
                return now == "finished" || now == "failed";
            },
            120s))
            << entry(toResume).dump();
        const Json ended = entry(toResume);
        ASSERT_EQ(ended.value("state", ""), "finished") << ended.dump();
        // Fetched whole into a partial file of its own, whose name the finished file took.
        const fs::path file = ended.value("file", "");
        EXPECT_NE(file, partialOf("resumed.bin"));
        EXPECT_EQ(sha256(fileText(file)), sha256(resumed)) << ended.dump();

        app->signal(SIGTERM);
        EXPECT_EQ(app->waitForExit(20s), 0) << app->output();
        // The user's files are as they were made, and nothing else of the two downloads is left.
        EXPECT_EQ(fileText(partialOf("removed.bin")), notes);
        EXPECT_EQ(fileText(partialOf("resumed.bin")), notes);
        std::vector<std::string> left{file.filename().string(), "removed.bin.rillvane", "resumed.bin.rillvane"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(filesIn(downloads), left);
        if (HasFatalFailure()) {
            return;
        }
        for (const std::string& name : filesIn(downloads)) {
            fs::remove(downloads / name);
        }
        TestSupport::removeSavedList(databaseFile());
    }
    std::cout << "drill figures: 4 partial files made again, " << inodesBack << " of them at their old inode number"
              << std::endl;
}

} // namespace
} // namespace Drills
