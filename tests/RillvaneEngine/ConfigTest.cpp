/*
 * Pins down how the settings value behaves by default, as JSON and inside a settings file. Most
 * checks send text through the parser and then fromJson, and the round trips go back out through
 * toJson. Reading treats problems in three ways: numbers out of range are clamped, unreadable
 * rules and unknown keys are skipped, and a known key of the wrong kind makes the whole read
 * throw. Because reading also clamps and renames repeated rule ids, a value comes back equal only
 * if it already keeps those rules.
 */
#include "RillvaneEngine/Config.h"

#include "MarblethCore/SettingsFile.h"
#include "RillvaneEngine/Log.h"
#include "support/ScopedIdentity.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DuplicateNaming;
using RillvaneCore::FileKind;
using RillvaneCore::Rule;
using RillvaneEngine::Config;
namespace Json = System::Json;
using std::nullopt;

// Collects the names into a sorted set, so the comparisons below don't depend on the order in
// which the object lists its keys.
std::set<std::string> keys(const Json::Value& object) {
    std::set<std::string> names;
    for (const auto& [key, value] : object.items()) {
        names.insert(key);
    }
    return names;
}

Config decode(const std::string& text) {
    return Config::fromJson(Json::parse(text));
}

TEST(Config, HasTheDefaults) {
    Config config;
    EXPECT_EQ(config.connections, 8);
    EXPECT_EQ(config.connectionsPerServer, 16);
    EXPECT_EQ(config.simultaneous, 3);
    EXPECT_EQ(config.speedLimit, nullopt);
    EXPECT_EQ(config.folder, nullopt);
    EXPECT_EQ(config.duplicateNames, DuplicateNaming::spaceParentheses);
    EXPECT_TRUE(config.rules.rules.empty());
    EXPECT_TRUE(config.keepAwake);
    EXPECT_TRUE(config.waitOnHotspots);
    EXPECT_TRUE(config.notifyWhenDone);
    EXPECT_FALSE(config.detailedLogging);
    EXPECT_FALSE(config.hasCompletedOnboarding);
    // An empty object has to equal a default-built value, which ties the reader's fallbacks to the
    // defaults checked above.
    EXPECT_EQ(decode("{}"), config);
}

TEST(Config, WritesOneKeyPerFieldAndLeavesOutTheAbsentOnes) {
    Json::Value defaults = Config().toJson();
    // Ten of the twelve keys: the speed limit and the folder are empty optionals here, and those
    // are left out rather than written as null.
    EXPECT_EQ(keys(defaults), (std::set<std::string>{"connections", "connectionsPerServer", "simultaneous",
                                                     "duplicateNames", "rules", "keepAwake", "waitOnHotspots",
                                                     "notifyWhenDone", "detailedLogging", "hasCompletedOnboarding"}));
    EXPECT_EQ(defaults["duplicateNames"], "spaceParentheses");
    EXPECT_EQ(defaults["rules"], Json::Value::array());

    Json::Value every = Config::everySetting().toJson();
    // With both optionals filled, all twelve keys appear. A new field changes this count and
    // perhaps the list above.
    EXPECT_EQ(keys(every).size(), 12u);
    EXPECT_EQ(every["speedLimit"], 5000000);
    EXPECT_EQ(every["folder"], "~/Downloads");
    EXPECT_EQ(MarblethCore::everySetting<Config>(), Config::everySetting());
}

TEST(Config, SurvivesWritingAndReading) {
    // Every field gets a value other than its default, so one that toJson or fromJson forgot would
    // come back as the default and fail the comparison. The numbers also lie inside the clamping
    // ranges, since reading would otherwise change them.
    Config config;
    config.connections = 4;
    config.connectionsPerServer = 6;
    config.simultaneous = 2;
    config.speedLimit = 250000;
    config.folder = "~/Incoming";
    config.duplicateNames = DuplicateNaming::underscore;
    config.rules.rules = {Rule("a", Rule::Match::kind(FileKind::video), "~/Movies"),
                          Rule("b", Rule::Match::site("example.com"), nullopt, 2)};
    config.keepAwake = false;
    config.waitOnHotspots = false;
    config.notifyWhenDone = false;
    config.detailedLogging = true;
    config.hasCompletedOnboarding = true;
    // Goes through text and not just the JSON value, so number and string formatting are covered
    // too.
    EXPECT_EQ(Config::fromJson(Json::parse(Json::dump(config.toJson()))), config);
}

// One JSON text and the four numbers expected after reading it; a number the text doesn't mention
// is expected at its default.
struct ClampCase {
    std::string json;
    int connections;
    int connectionsPerServer;
    int simultaneous;
    std::optional<std::int64_t> speedLimit;
};

// GoogleTest finds this by argument-dependent lookup and prints the JSON for a failing case
// instead of the struct's raw bytes.
void PrintTo(const ClampCase& c, std::ostream* out) {
    *out << c.json;
}

class ConfigClamping : public testing::TestWithParam<ClampCase> {};

TEST_P(ConfigClamping, BringsNumbersIntoRange) {
    Config config = decode(GetParam().json);
    EXPECT_EQ(config.connections, GetParam().connections);
    EXPECT_EQ(config.connectionsPerServer, GetParam().connectionsPerServer);
    EXPECT_EQ(config.simultaneous, GetParam().simultaneous);
    EXPECT_EQ(config.speedLimit, GetParam().speedLimit);
}

// The ranges are 1 to 16 for connections, 1 to 10 for simultaneous, 16000 to 1'000'000'000'000 for
// the speed limit, and from connections up to 32 for connectionsPerServer. The connections are
// clamped first: 40 with -3 per server becomes 16, and only then is -3 raised to 16. A lower
// per-server figure gives way, so 12 with 4 reads as 12 and 12. A null counts as an absent key.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigClamping,
                         testing::ValuesIn(std::vector<ClampCase>{
                             {R"({"connections": 0})", 1, 16, 3, nullopt},
                             {R"({"connections": -7})", 1, 16, 3, nullopt},
                             {R"({"connections": 40})", 16, 16, 3, nullopt},
                             {R"({"connections": 9223372036854775807})", 16, 16, 3, nullopt},
                             {R"({"connectionsPerServer": 100})", 8, 32, 3, nullopt},
                             {R"({"connections": 12, "connectionsPerServer": 4})", 12, 12, 3, nullopt},
                             {R"({"connections": 40, "connectionsPerServer": -3})", 16, 16, 3, nullopt},
                             {R"({"simultaneous": 0})", 8, 16, 1, nullopt},
                             {R"({"simultaneous": 25})", 8, 16, 10, nullopt},
                             {R"({"simultaneous": -9223372036854775808})", 8, 16, 1, nullopt},
                             {R"({"speedLimit": 0})", 8, 16, 3, 16000},
                             {R"({"speedLimit": -5})", 8, 16, 3, 16000},
                             {R"({"speedLimit": 15999})", 8, 16, 3, 16000},
                             {R"({"speedLimit": 16000})", 8, 16, 3, 16000},
                             {R"({"speedLimit": 16001})", 8, 16, 3, 16001},
                             {R"({"speedLimit": 1000000000000})", 8, 16, 3, 1'000'000'000'000},
                             {R"({"speedLimit": 9200000000000000000})", 8, 16, 3, 1'000'000'000'000},
                             {R"({"speedLimit": null})", 8, 16, 3, nullopt},
                             {R"({"connections": null, "simultaneous": null})", 8, 16, 3, nullopt},
                         }));

TEST(Config, ClampsInPlace) {
    Config config;
    config.connections = 20;
    config.connectionsPerServer = 2;
    config.simultaneous = 11;
    config.speedLimit = 1;
    // The same rules without JSON: connections goes from 20 to 16, and that 16 then lifts the
    // per-server figure from 2.
    config.clamp();
    EXPECT_EQ(config.connections, 16);
    EXPECT_EQ(config.connectionsPerServer, 16);
    EXPECT_EQ(config.simultaneous, 10);
    EXPECT_EQ(config.speedLimit, 16000);
}

TEST(Config, DropsARuleThatDoesNotReadAndKeepsTheOthersInOrder) {
    // Four entries fail, each in its own way: a match with no known key, a missing id, a number in
    // place of an object, and an unknown kind. None of them makes the read throw.
    Config config = decode(R"({"rules": [
        {"id": "first", "match": {"kind": "video"}, "folder": "~/Movies"},
        {"id": "second", "match": {"nothing": true}},
        {"id": "third", "match": {"site": "example.com"}, "connections": 2},
        {"match": {"kind": "audio"}},
        42,
        {"id": "fifth", "match": {"kind": "no such kind"}}
    ]})");
    ASSERT_EQ(config.rules.rules.size(), 2u);
    EXPECT_EQ(config.rules.rules[0].id, "first");
    EXPECT_EQ(config.rules.rules[1].id, "third");
    EXPECT_EQ(config.rules.rules[1].connections, 2);
}

TEST(Config, GivesARepeatedRuleIdAnIdOfItsOwn) {
    const std::string text = R"({"rules": [
        {"id": "x", "match": {"site": "one.org"}},
        {"id": "x", "match": {"site": "two.org"}},
        {"id": "x-2", "match": {"site": "three.org"}},
        {"id": "x", "match": {"site": "four.org"}},
        {"id": "y", "match": {"kind": "video"}}
    ]})";
    // The ids present in the text are all taken into account before a suffix is chosen. The second
    // "x" can't become "x-2", because a later rule already has that id, so it gets "x-3", and the
    // next repeat gets "x-4".
    const Config config = decode(text);
    std::vector<std::string> ids;
    for (const Rule& rule : config.rules.rules) {
        ids.push_back(rule.id);
    }
    // The first keeps its id, as does one that was already unique; the repeats take the first free suffix.
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "x-3", "x-2", "x-4", "y"}));
    // Only the id changes; the rule keeps its place and its match.
    EXPECT_EQ(config.rules.rules[1].match, Rule::Match::site("two.org"));
    // The same text reads the same ids every time, and what was written reads back unchanged.
    EXPECT_EQ(decode(text), config);
    EXPECT_EQ(Config::fromJson(config.toJson()), config);
}

TEST(Config, IgnoresKeysItDoesNotKnow) {
    Config config = decode(R"({"connections": 4, "shinyNewSetting": [1, 2], "theme": "dark"})");
    EXPECT_EQ(config.connections, 4);
    EXPECT_EQ(config.simultaneous, 3);
}

// Unlike a single bad rule, any of these rejects the whole text. A number must be written as an
// integer, so even 8.0 is refused, and 18446744073709551615 doesn't fit a signed 64-bit value. A
// null is accepted for a number's key but not as the whole document.
TEST(Config, FailsWholeOnAValueOfTheWrongKind) {
    for (const char* text : {
             R"({"connections": "8"})",
             R"({"connections": 8.5})",
             R"({"connections": 8.0})",
             R"({"speedLimit": 18446744073709551615})",
             R"({"speedLimit": "fast"})",
             R"({"folder": 3})",
             R"({"duplicateNames": "brackets"})",
             R"({"duplicateNames": 1})",
             R"({"rules": {"id": "a"}})",
             R"({"rules": "none"})",
             R"({"keepAwake": "yes"})",
             R"({"keepAwake": 1})",
             R"([])",
             R"("settings")",
             R"(null)",
         }) {
        EXPECT_THROW(decode(text), System::DecodingError) << text;
    }
}

TEST(Config, ComparesRulesElementByElement) {
    Config a;
    a.rules.rules = {Rule("r", Rule::Match::kind(FileKind::archives), "~/Archives")};
    Config b = a;
    EXPECT_EQ(a, b);
    // The copy owns its rules, so this edit leaves the first value alone, and the difference is
    // found only by comparing the fields inside a rule.
    b.rules.rules[0].folder = "~/Elsewhere";
    EXPECT_NE(a, b);
}

TEST(Config, OffersThePickersChoices) {
    // Each choice lies within the clamping range of its setting, so reading back a picked value
    // doesn't alter it.
    EXPECT_EQ(Config::connectionChoices(), (std::vector<int>{1, 2, 4, 6, 8, 12, 16}));
    EXPECT_EQ(Config::speedLimitChoices(), (std::vector<std::int64_t>{250000, 500000, 1000000, 2000000, 5000000,
                                                                      10000000, 25000000, 50000000, 100000000}));
}

TEST(Config, TravelsInASettingsFile) {
    // Held in a named local so that it lasts until the test ends; a temporary would be gone before
    // the file is built and read.
    TestSupport::ScopedIdentity identity(RillvaneEngine::rillvaneIdentity());
    Config config;
    config.speedLimit = 1000000;
    config.rules.rules = {Rule("r", Rule::Match::extensions({"iso", "dmg"}), "~/Images")};
    MarblethCore::SettingsFile<Config> file(config, "1.0", System::Date(std::chrono::seconds(1700000000)));
    EXPECT_EQ(MarblethCore::SettingsFile<Config>::settingsFrom(file.encoded()), config);
    // A bare object with one known key reads leniently; the rest keep their defaults.
    Config bare = MarblethCore::SettingsFile<Config>::settingsFrom(R"({"simultaneous": 5})");
    EXPECT_EQ(bare.simultaneous, 5);
    EXPECT_EQ(bare.connections, 8);
    // The optional speed limit counts as a settings key though the defaults leave it out.
    EXPECT_EQ(MarblethCore::SettingsFile<Config>::settingsFrom(R"({"speedLimit": 20000})").speedLimit, 20000);
}

} // namespace
