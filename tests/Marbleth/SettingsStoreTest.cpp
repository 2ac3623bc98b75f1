/*
 * Follows a settings value from the defaults file into the store, through changes and out to its
 * subscribers. Creation reads the entry and brings a readable one up to date; after that an
 * assignment is published first, then held, and written if it differs from the value before. The
 * tests look at the file through defaults objects of their own, so they see what reached the disk
 * and not what the store remembers. The last ones cover a failing write, use from another thread
 * and the Qt signals that gather a burst of changes into one.
 */
#include "Marbleth/SettingsStore.h"

#include "Marbleth/SettingsSignals.h"
#include "SettingsTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Marbleth::SettingsStore;
using SettingsTests::Prefs;
using System::Json::Value;

class SettingsStoreTest : public ::testing::Test {
protected:
    // The store's file lies in the temporary home, so no test touches the user's own settings.
    std::filesystem::path file() const { return home.config() / "Rillvane" / "defaults.json"; }

    // What the store's key holds in the file as written now.
    std::optional<std::string> storedData() const { return System::Defaults(file()).data("prefs"); }
    // value() throws when the key has no data, so a missing entry fails the test here instead of
    // being taken for empty settings.
    Value storedJson() const { return System::Json::parse(storedData().value()); }

    TestSupport::TempHome home;
};

TEST_F(SettingsStoreTest, WithoutAnEntryHoldsTheDefaultsAndWritesOnlyTheFirstRealChange) {
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);
    EXPECT_EQ(store.key(), "prefs");
    EXPECT_EQ(store.config(), Prefs{});
    // Creating the store with nothing to read writes nothing, so the file does not appear until a
    // setting is really changed.
    EXPECT_FALSE(std::filesystem::exists(file()));

    store.setConfig(Prefs{}); // equal: nothing to write
    EXPECT_FALSE(std::filesystem::exists(file()));

    store.change([](Prefs& prefs) { prefs.volume = 7; });
    // The theme is written although it was not touched, because the whole value is stored. The
    // folder is left out because it is absent.
    EXPECT_EQ(storedJson(), (Value{{"volume", 7}, {"theme", "light"}}));
}

// What creation makes of the entry under the key: a readable one is rewritten in the current form (unknown keys
// gone, missing ones at their defaults, corrected values corrected); anything else is left exactly as it was.
struct LoadCase {
    // Also the test's name in the listing, so it must be unique and made of letters and digits.
    const char* name;
    std::optional<std::string> data;   // stored as data
    std::optional<std::string> string; // or stored as a string
    // What the store must hold after creation; the plain defaults when the entry could not be
    // used.
    Prefs loaded;
    std::optional<Value> rewritten; // absent: the entry stays as it was
    // Lets the test framework print the case by its name instead of dumping its bytes.
    friend void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }
};

class SettingsStoreLoading : public SettingsStoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsStoreLoading, LoadsAndRewritesOnlyReadableEntries) {
    const LoadCase& c = GetParam();
    {
        // The seeding object lives in a block of its own, so it is written and gone before the
        // store's defaults are opened on the same file.
        System::Defaults seed(file());
        if (c.data) {
            seed.setData("prefs", *c.data);
        }
        if (c.string) {
            seed.setString("prefs", *c.string);
        }
    }
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);
    EXPECT_EQ(store.config(), c.loaded);

    System::Defaults after(file());
    if (c.rewritten) {
        EXPECT_EQ(System::Json::parse(after.data("prefs").value()), *c.rewritten);
    } else {
        // Both forms are compared, the absent one too. This also catches an entry that kept its
        // contents but changed from a string to data.
        EXPECT_EQ(after.data("prefs"), c.data);
        EXPECT_EQ(after.string("prefs"), c.string);
    }
}

// Settings in one expression for the tables and steps; without a folder the setting is absent, not
// empty.
Prefs prefs(int volume, std::string theme, std::optional<std::string> folder = std::nullopt) {
    Prefs p;
    p.volume = volume;
    p.theme = std::move(theme);
    p.folder = std::move(folder);
    return p;
}

// OlderForm loses its retired key and gains the default theme; Corrected comes down from 99 to 10,
// the top of the range. NulBytes is 14 bytes: 12 of valid JSON, a zero byte and a brace, so a
// reader that stopped at the zero byte would wrongly accept it. The last case holds good JSON, but
// as a string, and the store looks for data.
INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsStoreLoading,
    ::testing::Values(LoadCase{"OlderForm", R"({"volume":3,"retired":true})", std::nullopt, prefs(3, "light"),
                               Value{{"volume", 3}, {"theme", "light"}}},
                      LoadCase{"Current", R"({"volume":2,"theme":"dark","folder":"~/x"})", std::nullopt,
                               prefs(2, "dark", "~/x"), Value{{"volume", 2}, {"theme", "dark"}, {"folder", "~/x"}}},
                      LoadCase{"Corrected", R"({"volume":99})", std::nullopt, prefs(10, "light"),
                               Value{{"volume", 10}, {"theme", "light"}}},
                      LoadCase{"NotJson", "volume=3\n", std::nullopt, Prefs{}, std::nullopt},
                      LoadCase{"NulBytes", std::string("{\"volume\":1}\0{", 14), std::nullopt, Prefs{}, std::nullopt},
                      LoadCase{"WrongKind", R"({"volume":"loud"})", std::nullopt, Prefs{}, std::nullopt},
                      LoadCase{"NotAnObject", "[1,2]", std::nullopt, Prefs{}, std::nullopt},
                      LoadCase{"Empty", "", std::nullopt, Prefs{}, std::nullopt},
                      LoadCase{"TextStringCountsAsMissing", std::nullopt, R"({"volume":3})", Prefs{}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, AnUnreadableEntryStaysUntilTheFirstRealChangeReplacesItWhole) {
    System::Defaults(file()).setData("prefs", "garbage");
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);
    // The comparison is with the value in memory, which is already the defaults, and not with the
    // file. Equal settings therefore leave the unreadable entry alone.
    store.setConfig(Prefs{});
    EXPECT_EQ(storedData(), "garbage");

    store.change([](Prefs& p) { p.theme = "dark"; });
    // Nothing of the old entry is mixed in: the volume is the default 5.
    EXPECT_EQ(storedJson(), (Value{{"volume", 5}, {"theme", "dark"}}));
}

TEST_F(SettingsStoreTest, WritesExactlyWhenAnAssignmentChangesTheValue) {
    System::Defaults(file()).setData("prefs", R"({"volume":4})");
    // The seeded entry has no theme, so creating the store rewrites it. That happens before the
    // first mark and does not count as a step's write.
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);

    struct Step {
        const char* what;
        std::function<void()> run;
        bool writes;
    };
    // The steps build on each other and must stay in this order. The volume goes from 4 to 6, then
    // theme and folder change, and the last step repeats that value, which makes it an equal
    // assignment.
    std::vector<Step> steps = {
        {"equal assignment", [&] { store.setConfig(prefs(4, "light")); }, false},
        {"in-place change to the same value", [&] { store.change([](Prefs& p) { p.volume = 4; }); }, false},
        {"in-place change to another value", [&] { store.change([](Prefs& p) { p.volume = 6; }); }, true},
        {"assignment of another value", [&] { store.setConfig(prefs(6, "dark", "/tmp")); }, true},
        {"assignment of the same value again", [&] { store.setConfig(prefs(6, "dark", "/tmp")); }, false},
    };
    for (const Step& step : steps) {
        // Marked anew for each step, because a step that writes drops the marker and the next
        // check would otherwise report a write that was not its own.
        SettingsTests::mark(file());
        step.run();
        EXPECT_EQ(SettingsTests::rewrittenSinceMark(file()), step.writes) << step.what;
    }
    EXPECT_EQ(storedJson(), (Value{{"volume", 6}, {"theme", "dark"}, {"folder", "/tmp"}}));
}

TEST_F(SettingsStoreTest, PublishesTheCurrentValueThenEveryAssignmentBeforeHoldingIt) {
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);
    std::vector<std::string> events;
    MarblethCore::Subscription willChange = store.onWillChange([&] { events.push_back("will change"); });
    // The callback asks the store for its value while it is being told the new one, and so records
    // that the old value is still held at that moment.
    MarblethCore::Subscription values = store.subscribe([&](const Prefs& value) {
        events.push_back("value " + std::to_string(value.volume) + " while holding " +
                         std::to_string(store.config().volume));
    });

    store.setConfig(prefs(1, "light"));
    store.setConfig(prefs(1, "light")); // equal values are published too
    // The change is made on a value apart from the one held, as the last expected line shows: the
    // subscriber is told 2 while the store still answers 1.
    store.change([](Prefs& p) { p.volume = 2; });

    std::vector<std::string> expected = {
        "value 5 while holding 5", // at subscription
        "will change",
        "value 1 while holding 5", // first assignment
        "will change",
        "value 1 while holding 1", // equal assignment
        "will change",
        "value 2 while holding 1", // in-place change
    };
    EXPECT_EQ(events, expected);
}

TEST_F(SettingsStoreTest, ACancelledSubscriberHearsNothingMore) {
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);
    std::vector<int> first, second;
    MarblethCore::Subscription a = store.subscribe([&](const Prefs& p) { first.push_back(p.volume); });
    MarblethCore::Subscription b;
    // A subscriber that cancels another one while values are delivered.
    b = store.subscribe([&](const Prefs& p) {
        second.push_back(p.volume);
        // Subscribing delivers the current 5 at once; the condition holds the cancelling back
        // until the first assignment.
        if (p.volume == 1) {
            a.cancel();
        }
    });
    store.setConfig(prefs(1, "light"));
    store.setConfig(prefs(2, "light"));
    b.cancel();
    store.setConfig(prefs(3, "light"));

    // The first subscriber is served before the second, so it still gets the 1 during whose
    // delivery it is cancelled, and then misses the 2. The second cancels itself after the 2 and
    // misses the 3.
    EXPECT_EQ(first, (std::vector<int>{5, 1}));
    EXPECT_EQ(second, (std::vector<int>{5, 1, 2}));
}

TEST_F(SettingsStoreTest, ASubscriptionMayOutliveItsStore) {
    MarblethCore::Subscription kept;
    {
        System::Defaults defaults(file());
        SettingsStore<Prefs> store("prefs", defaults);
        kept = store.subscribe([](const Prefs&) {});
    }
    // Store and defaults are gone by now, so cancelling must not reach into them; it still has to
    // leave the subscription inactive.
    kept.cancel();
    EXPECT_FALSE(kept.active());
}

TEST_F(SettingsStoreTest, AFailedWriteKeepsTheNewValueInMemoryAndIsLogged) {
    // The defaults folder cannot be made: a file stands where it should be.
    std::filesystem::create_directories(home.config());
    // A path that runs through a plain file fails with the system's "Not a directory", whoever
    // runs the test.
    std::ofstream(home.config() / "Rillvane") << "not a folder";
    TestSupport::LogCapture log;
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);

    // Saving is no condition for a change: the caller gets no exception, and the value holds for
    // the rest of the run.
    EXPECT_NO_THROW(store.setConfig(prefs(9, "dark")));
    EXPECT_EQ(store.config(), prefs(9, "dark"));
    // Exactly one line, so creating the store logged nothing and the failure is reported once. The
    // assertion also guards the [0] below.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, MarblethCore::LogLevel::error);
    EXPECT_EQ(log.lines()[0].category, "lifecycle");
    EXPECT_EQ(log.lines()[0].message, "couldn't save the settings: Not a directory");
}

TEST_F(SettingsStoreTest, DebugBuildsStopAReadOrAnAssignmentFromAnotherThread) {
    // The checks are settled at compile time. Without them the calls below would not stop the
    // process, so there would be no death to expect.
    if constexpr (!System::checksThreads) {
        GTEST_SKIP() << "release builds check no threads";
    }
    // In this style the death test runs the test program afresh for its child process instead of
    // going on in a bare fork, which is unreliable once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);
    MarblethCore::Subscription subscription = store.onWillChange([] {});
    // The call runs on a thread of its own, and join() waits for it. If no check stops the
    // process, the helper returns normally and the death expectation fails.
    const auto fromAnotherThread = [&](const std::function<void()>& call) {
        std::thread other(call);
        other.join();
    };
    EXPECT_DEATH(fromAnotherThread([&] { store.config(); }), "config.*was called on thread");
    EXPECT_DEATH(fromAnotherThread([&] { store.setConfig(Prefs{}); }), "setConfig.*was called on thread");
    // A subscription is bound to its thread as well, even when its callback does nothing.
    EXPECT_DEATH(fromAnotherThread([&] { subscription.cancel(); }), "was called on thread");
}

TEST_F(SettingsStoreTest, QtSignalsComeBeforeEachAssignmentAndOnceAfterABurst) {
    SettingsTests::application();
    System::Defaults defaults(file());
    SettingsStore<Prefs> store("prefs", defaults);
    // Turns the store's notices into Qt signals. It is declared after the store and so destroyed
    // before it.
    Marbleth::SettingsSignals qtSignals(store);
    int willChange = 0;
    std::vector<int> changed;
    QObject::connect(&qtSignals, &Marbleth::SettingsSignals::willChange, [&] { ++willChange; });
    QObject::connect(&qtSignals, &Marbleth::SettingsSignals::changed,
                     [&] { changed.push_back(store.config().volume); });

    store.setConfig(prefs(1, "light"));
    store.setConfig(prefs(2, "light"));
    EXPECT_EQ(willChange, 2);
    // willChange has come twice by now, at once with each assignment. changed waits for the event
    // loop, so a burst ends in one signal, and whoever reads the store then finds the last value,
    // 2.
    EXPECT_TRUE(changed.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(changed, (std::vector<int>{2}));

    // After a delivery the next assignment must arrange for a new signal; one that fired just once
    // would leave the list at 2.
    store.setConfig(prefs(3, "light"));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed, (std::vector<int>{2, 3}));
}

} // namespace
