// A counted value shared read-only with other holders: an edit never changes what they hold.

#include "RillvaneEngine/Revised.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using RillvaneEngine::Revised;

TEST(Revised, AnEditWhileSharedChangesACopyAndLeavesTheSharedValue) {
    Revised<std::string> value(std::string("first"));
    const std::string* made = &*value;
    value.edit() += "!";
    EXPECT_EQ(&*value, made) << "held by no one else: changed in place";

    const std::shared_ptr<const std::string> held = value.shared();
    value.edit() = "second";
    EXPECT_EQ(*held, "first!");
    EXPECT_EQ(*value, "second");
    std::string& copy = value.edit();
    copy += "?";
    EXPECT_EQ(&copy, &*value) << "the copy stays the one edits change";
    EXPECT_EQ(*value, "second?");
    EXPECT_EQ(value.revision(), 3u);
}

TEST(Revised, AValueFromElsewhereAndOneAdoptedAreNeverChangedInPlace) {
    auto loaded = std::make_shared<const std::string>("loaded");
    Revised<std::string> value(loaded);
    EXPECT_EQ(&*value, loaded.get()) << "held as it is";
    const std::weak_ptr<const std::string> watch = loaded;
    loaded.reset(); // the only holder left is the value itself, which did not make it
    value.edit() = "changed";
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(*value, "changed");

    auto equal = std::make_shared<const std::string>("changed");
    value.adopt(equal);
    EXPECT_EQ(&*value, equal.get());
    const auto revision = value.revision();
    EXPECT_EQ(revision, 1u) << "adopting an equal value changes nothing a reader sees";
    value.edit() = "again";
    EXPECT_EQ(*equal, "changed");
}

// Holders on other threads read what they were given while the owner goes on editing.
TEST(Revised, HoldersOnOtherThreadsReadWhatTheyWereGiven) {
    Revised<std::vector<int>> value(std::vector<int>(1000, 0));
    std::vector<std::thread> readers;
    for (int round = 1; round <= 8; ++round) {
        auto held = value.shared();
        readers.emplace_back([held, round] {
            for (int pass = 0; pass < 100; ++pass) {
                for (const int item : *held) {
                    ASSERT_EQ(item, round - 1);
                }
            }
        });
        for (int& item : value.edit()) {
            item = round;
        }
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(value->front(), 8);
}

} // namespace
