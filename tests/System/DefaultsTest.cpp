/*
 * Checks a key and value store kept in one JSON file, holding either bytes, written as base64, or
 * strings. Each change is written out before the call returns, so the tests open a second store on
 * the same path, or parse the file, to see what a restart would find. A file that can't be read as
 * a JSON object is moved aside and the store starts empty, while a single bad entry just reads as
 * missing.
 */
#include "System/Defaults.h"

#include "support/FileText.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TestSupport::TempHome;

// Puts the bytes down unchanged, making the folders above first. The stream is a temporary, so the
// file is closed before the call returns and a store can be opened on it at once.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class DefaultsTest : public testing::Test {
protected:
    TempHome home;
    // Built from home, which therefore has to be declared before it. Nothing is created at this
    // path yet.
    fs::path file = home.config() / "Rillvane" / "defaults.json";
};

TEST_F(DefaultsTest, DataSurvivesReopeningWhateverItsBytes) {
    // Lengths 0 to 4 go through each base64 padding case. The others hold a zero byte and bytes
    // that are not valid UTF-8, which a plain JSON string couldn't carry.
    const std::vector<std::string> values = {
        "", "a", "ab", "abc", "abcd", std::string("\0\xff\x80 nul", 7), std::string(100000, '\xfe'),
    };
    {
        System::Defaults defaults(file);
        for (std::size_t i = 0; i < values.size(); ++i) {
            defaults.setData("key" + std::to_string(i), values[i]);
            EXPECT_EQ(defaults.data("key" + std::to_string(i)), values[i]);
        }
    }
    System::Defaults reopened(file);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(reopened.data("key" + std::to_string(i)), values[i]) << i;
    }
    // key3 is "abc", which is YWJj in base64. The "data" member is what marks the entry as bytes
    // and not a string.
    EXPECT_EQ(json::parse(TestSupport::fileText(file))["key3"], json({{"data", "YWJj"}}));
}

TEST_F(DefaultsTest, StringsSurviveReopeningAndInvalidUtf8ReadsTheSameBeforeAndAfter) {
    System::Defaults defaults(file);
    defaults.setString("plain", "héllo \"quoted\"\n");
    defaults.setString("empty", "");
    // The literal is split because a b straight after \xff would be read as another hex digit.
    defaults.setString("broken", "a\xff"
                                 "b");
    EXPECT_EQ(defaults.string("plain"), "héllo \"quoted\"\n");
    EXPECT_EQ(defaults.string("empty"), "");
    auto broken = defaults.string("broken");
    ASSERT_TRUE(broken);
    // The invalid byte is replaced by U+FFFD, three bytes in UTF-8, already when it is set.
    // Otherwise the value would change at the next start.
    EXPECT_EQ(*broken, "a\xEF\xBF\xBD"
                       "b");

    System::Defaults reopened(file);
    EXPECT_EQ(reopened.string("plain"), "héllo \"quoted\"\n");
    EXPECT_EQ(reopened.string("empty"), "");
    EXPECT_EQ(reopened.string("broken"), broken);
}

TEST_F(DefaultsTest, AValueOfTheOtherKindCountsAsMissing) {
    System::Defaults defaults(file);
    defaults.setData("bytes", "xyz");
    defaults.setString("text", "xyz");
    EXPECT_EQ(defaults.string("bytes"), std::nullopt);
    EXPECT_EQ(defaults.data("text"), std::nullopt);
    EXPECT_EQ(defaults.data("never"), std::nullopt);
    EXPECT_EQ(defaults.string("never"), std::nullopt);

    // A key holds one value of one kind, so setting a string drops the bytes stored under it.
    defaults.setString("bytes", "now text");
    EXPECT_EQ(defaults.data("bytes"), std::nullopt);
    EXPECT_EQ(defaults.string("bytes"), "now text");
}

TEST_F(DefaultsTest, MalformedEntriesReadAsMissingAndOthersStay) {
    // "QQ==" decodes to "A"; without its padding, or with a stray character, it is refused. An
    // entry with both members is ambiguous and reads as missing for either kind.
    writeFile(file, R"({"number": 5, "badBase64": {"data": "QQ=!"}, "shortBase64": {"data": "QQ"},
        "wrongType": {"string": 1}, "both": {"data": "QQ==", "string": "x"}, "null": null,
        "good": {"data": "QQ=="}, "goodText": {"string": "t"}})");
    System::Defaults defaults(file);
    for (const char* key : {"number", "badBase64", "shortBase64", "wrongType", "both", "null"}) {
        EXPECT_EQ(defaults.data(key), std::nullopt) << key;
        EXPECT_EQ(defaults.string(key), std::nullopt) << key;
    }
    EXPECT_EQ(defaults.data("good"), "A");
    EXPECT_EQ(defaults.string("goodText"), "t");
    // Bad entries don't condemn the file: it stays in place and its good entries remain readable.
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
}

TEST_F(DefaultsTest, RemoveDeletesFromTheFile) {
    System::Defaults defaults(file);
    defaults.setString("a", "1");
    defaults.setString("b", "2");
    defaults.remove("a");
    // Removing a key that isn't there is no error and leaves the rest alone.
    defaults.remove("absent");
    EXPECT_EQ(defaults.string("a"), std::nullopt);
    EXPECT_EQ(json::parse(TestSupport::fileText(file)), json({{"b", {{"string", "2"}}}}));
}

TEST_F(DefaultsTest, EverySetIsOnDiskWhenItReturns) {
    System::Defaults defaults(file);
    EXPECT_FALSE(fs::exists(file)); // opening alone writes nothing
    for (int i = 0; i < 20; ++i) {
        defaults.setData("counter", std::to_string(i));
        // Another reader of the file, as after a crash, sees this value at once.
        System::Defaults other(file);
        EXPECT_EQ(other.data("counter"), std::to_string(i));
    }
    // Only the file itself is left in the folder, no temporary files.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<fs::path>{"defaults.json"});

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // No permission bits for group or others, and the folder the store made is open to its owner
    // alone.
    EXPECT_EQ(info.st_mode & 077, 0u) << "the store is private to the user";
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DefaultsTest, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
    // Includes valid JSON that isn't an object, a cut-off object, a zero byte within the braces
    // and an empty file.
    const std::vector<std::string> bad = {
        "", "not json", "[1, 2]", "\"text\"", "{\"a\": ", std::string("{\0}", 3), "\xff\xfe{}"};
    for (const auto& text : bad) {
        SCOPED_TRACE(testing::PrintToString(text));
        // Frees the name for this round; with the last round's file still there, the next one
        // would be set aside under a numbered name.
        fs::remove(file.string() + ".corrupt");
        writeFile(file, text);
        System::Defaults defaults(file);
        EXPECT_EQ(defaults.string("a"), std::nullopt);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(TestSupport::fileText(file.string() + ".corrupt"), text);

        defaults.setString("a", "fresh");
        EXPECT_EQ(System::Defaults(file).string("a"), "fresh");
    }
}

TEST_F(DefaultsTest, ASecondUnreadableFileIsSetAsideBesideTheFirst) {
    const std::vector<std::string> bad = {"first", "second", "third"};
    for (const auto& text : bad) {
        writeFile(file, text);
        System::Defaults defaults(file);
        EXPECT_FALSE(fs::exists(file));
    }
    // The first keeps the plain name and later ones get a number before the suffix, so no earlier
    // file is overwritten.
    EXPECT_EQ(TestSupport::fileText(file.string() + ".corrupt"), "first");
    EXPECT_EQ(TestSupport::fileText(file.string() + "-2.corrupt"), "second");
    EXPECT_EQ(TestSupport::fileText(file.string() + "-3.corrupt"), "third");
}

TEST_F(DefaultsTest, AFolderInPlaceOfTheFileIsSetAsideToo) {
    fs::create_directories(file);
    System::Defaults defaults(file);
    EXPECT_TRUE(fs::is_directory(file.string() + ".corrupt"));
    defaults.setString("a", "b");
    EXPECT_EQ(System::Defaults(file).string("a"), "b");
}

TEST_F(DefaultsTest, AFailedWriteThrowsAndLeavesTheStoreAsItWas) {
    writeFile(home.root() / "blocker", "a file, not a folder");
    // Its parent is a file, so no folder can be made there. Opening succeeds all the same, and the
    // failure comes with the first write.
    System::Defaults defaults(home.root() / "blocker" / "defaults.json");
    EXPECT_THROW(defaults.setString("a", "b"), fs::filesystem_error);
    // The value must not stay in memory when it couldn't be saved, or the store would disagree
    // with its file.
    EXPECT_EQ(defaults.string("a"), std::nullopt);
}

TEST_F(DefaultsTest, SetsFromManyThreadsAllLand) {
    System::Defaults defaults(file);
    constexpr int threads = 8;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value, since the loop changes it while the workers run.
        workers.emplace_back([&defaults, t] {
            for (int i = 0; i < perThread; ++i) {
                std::string key = std::to_string(t) + "-" + std::to_string(i);
                defaults.setData(key, key);
                // All workers write this key, while their other keys are their own: 8 times 25
                // makes 200. Which write comes last is open, so the end of the test checks just
                // that a string is there.
                defaults.setString("shared", key);
                (void)defaults.data("shared");
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    System::Defaults reopened(file);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            std::string key = std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(reopened.data(key), key);
        }
    }
    EXPECT_TRUE(reopened.string("shared"));
}

TEST(DefaultsStandardTest, LivesInTheConfigFolder) {
    // Comes before the first use of standard() here, whose path is expected inside this temporary
    // home.
    TempHome home;
    EXPECT_EQ(System::Defaults::standard().file(), home.config() / "Rillvane" / "defaults.json");
    // Both calls have to give the same object, so that its users share one store over the file.
    EXPECT_EQ(&System::Defaults::standard(), &System::Defaults::standard());
}

} // namespace
