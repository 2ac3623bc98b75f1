/*
 * Checks the settings export, a JSON object that wraps the settings with the application's name, a
 * version and a date, and the reading of such exports or of bare settings objects. Small model
 * types stand for an application's settings and differ in how they supply the full set of known
 * keys: by a function, by a constant, by their defaults, or not at all. Content that isn't
 * recognised fails with SettingsFileError, while recognised settings with a wrong value fail with
 * the model's own decoding error. The fixture's identity supplies the name "Tool" that exports are
 * written with and matched against.
 */
#include "MarblethCore/SettingsFile.h"

#include "support/ScopedIdentity.h"

#include <gtest/gtest.h>

namespace {

using MarblethCore::SettingsFile;
using MarblethCore::SettingsFileError;
using System::Json::Value;
using TestSupport::ScopedIdentity;

// Settings read leniently, like the application's own: every key optional, a wrong kind fails the reading, and
// one setting left absent by the defaults.
struct Settings {
    std::int64_t connections = 8;
    std::optional<std::int64_t> speedLimit;
    bool keepAwake = true;

    // An unset speedLimit is left out rather than written as null, so the JSON of default settings
    // doesn't show that this key exists.
    Value toJson() const {
        Value json{{"connections", connections}, {"keepAwake", keepAwake}};
        if (speedLimit) {
            json["speedLimit"] = *speedLimit;
        }
        return json;
    }
    static Settings fromJson(const Value& json) {
        // The result is not used; the call is there for its check that the value is an object.
        System::Json::asObject(json);
        Settings settings;
        // An absent key keeps the default, 8 for connections, while a value of the wrong kind
        // throws instead of falling back to it.
        settings.connections = System::Json::optionalInt64(json, "connections").value_or(settings.connections);
        settings.speedLimit = System::Json::optionalInt64(json, "speedLimit");
        settings.keepAwake = System::Json::optionalBool(json, "keepAwake").value_or(settings.keepAwake);
        return settings;
    }
    // Fills in the one optional setting so that toJson writes all three keys. Without it, a file
    // holding just speedLimit would not be recognised. The amount itself doesn't matter for that.
    static Settings everySetting() {
        Settings settings;
        settings.speedLimit = 5'000'000;
        return settings;
    }
    friend bool operator==(const Settings&, const Settings&) = default;
};

static_assert(MarblethCore::SettingsModel<Settings>);

// Has no everySetting, so its known keys have to come from a default-constructed value, which
// writes "theme".
struct WithoutEverySetting {
    std::string theme = "dark";
    Value toJson() const { return {{"theme", theme}}; }
    static WithoutEverySetting fromJson(const Value& json) { return {System::Json::requireString(json, "theme")}; }
};

// Offers everySetting as a static constant instead of a function. The constant is defined after
// the struct because the type is incomplete inside its own body.
struct EverySettingAsConstant {
    int size = 1;
    static const EverySettingAsConstant everySetting;
    Value toJson() const { return {{"size", size}}; }
    static EverySettingAsConstant fromJson(const Value&) { return {}; }
};
// The size 2 differs from the default 1, so a test can tell this constant from a
// default-constructed value.
const EverySettingAsConstant EverySettingAsConstant::everySetting{2};

// Writing the type itself fails, so nothing can be recognised as its settings.
struct Unwritable {
    Value toJson() const { throw std::runtime_error("cannot write"); }
    static Unwritable fromJson(const Value&) { return {}; }
};

const System::Date exportDate{std::chrono::seconds(1740821400)}; // 2025-03-01T09:30:00Z

class SettingsFileTest : public testing::Test {
protected:
    ScopedIdentity identity{{"Tool", "org.example.tool", ""}};

    static std::string exported(const Value& top) { return System::Json::dump(top); }
    // A complete export that reads successfully. Most cases below change one member of it, so a
    // failure points at that member.
    static Value validFile() {
        return {{"app", "Tool"},
                {"version", "1.2"},
                {"exported", "2025-03-01T09:30:00Z"},
                {"settings", {{"connections", 3}}}};
    }
};

TEST_F(SettingsFileTest, EncodedIsSortedPrettyJsonWithAWholeSecondDate) {
    Settings settings;
    settings.connections = 4;
    settings.speedLimit = 20000;
    // The 999 milliseconds must be cut off, not rounded: the date is expected as 09:30:00, not
    // 09:30:01.
    SettingsFile<Settings> file(settings, "1.2", exportDate + std::chrono::milliseconds(999));
    EXPECT_EQ(file.app, "Tool");
    EXPECT_EQ(file.encoded(), R"({
  "app": "Tool",
  "exported": "2025-03-01T09:30:00Z",
  "settings": {
    "connections": 4,
    "keepAwake": true,
    "speedLimit": 20000
  },
  "version": "1.2"
})");
}

TEST_F(SettingsFileTest, EncodedFilesReadBackAsTheirSettings) {
    // Runs once without a limit and once with one, since an absent setting must come back absent
    // and not as zero.
    for (std::optional<std::int64_t> limit : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{16000}}) {
        Settings settings;
        settings.connections = 12;
        settings.keepAwake = false;
        settings.speedLimit = limit;
        std::string bytes = SettingsFile<Settings>(settings, "1.0", exportDate).encoded();
        EXPECT_EQ(SettingsFile<Settings>::settingsFrom(bytes), settings);
        auto file = SettingsFile<Settings>::fromJson(System::Json::parse(bytes));
        EXPECT_EQ(file.app, "Tool");
        EXPECT_EQ(file.version, "1.0");
        // This equality needs exportDate to be a whole second, as encoding drops any fraction.
        EXPECT_EQ(file.exported, exportDate);
    }
}

// Takes the object by value and returns the changed copy, so the cases can all start from the same
// untouched file. An existing member is replaced, a new one added.
Value with(Value value, const std::string& key, Value member) {
    value[key] = std::move(member);
    return value;
}

Value without(Value value, const std::string& key) {
    value.erase(key);
    return value;
}

TEST_F(SettingsFileTest, ReadingAcceptsFilesOfThisApplicationAndBareSettings) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::int64_t> connections; // absent: fails with notSettings
    };
    const Value file = validFile();
    // An object is read as an export if its wrapper is valid and names this application, otherwise
    // as bare settings if a known key stands at its top level. The broken wrapper shows the order:
    // "Other" rules out the export, so the top-level 7 is read and not the nested 3. A bare object
    // holding only speedLimit is accepted and leaves connections at 8. The explicit length 19
    // keeps the text after each NUL, which would otherwise be cut off and make the case a
    // truncated file.
    const std::vector<Case> cases = {
        {"an export of this application", exported(file), 3},
        {"unknown members beside the four", exported(with(file, "extra", 1)), 3},
        {"a fractional date", exported(with(file, "exported", "2025-03-01T09:30:00.5Z")), 3},
        {"another application's export", exported(with(file, "app", "Other")), std::nullopt},
        {"the name in another case", exported(with(file, "app", "tool")), std::nullopt},
        {"a date that is a number", exported(with(file, "exported", 1740821400)), std::nullopt},
        {"a date in another form", exported(with(file, "exported", "1 March 2025")), std::nullopt},
        {"no version", exported(without(file, "version")), std::nullopt},
        {"a version that is a number", exported(with(file, "version", 1)), std::nullopt},
        {"no date", exported(without(file, "exported")), std::nullopt},
        {"empty settings", exported(with(file, "settings", Value::object())), std::nullopt},
        {"settings that are no object", exported(with(file, "settings", Value::array())), std::nullopt},
        {"settings without a known key", exported(with(file, "settings", {{"colour", 1}})), std::nullopt},
        {"app that is no text", exported(with(file, "app", 5)), std::nullopt},
        {"a bare object with one key", R"({"connections": 5})", 5},
        {"a bare object with the key only everySetting has", R"({"speedLimit": 20000})", 8},
        {"a bare object with unknown keys too", R"({"keepAwake": false, "colour": "red"})", 8},
        {"a broken wrapper with settings keys at the top", exported(with(with(file, "app", "Other"), "connections", 7)),
         7},
        {"a bare object without a known key", R"({"colour": "red"})", std::nullopt},
        {"nested keys do not count", R"({"group": {"connections": 5}})", std::nullopt},
        {"an empty object", "{}", std::nullopt},
        {"an array", R"([{"connections": 5}])", std::nullopt},
        {"a number", "5", std::nullopt},
        {"text that is no JSON", "connections: 5", std::nullopt},
        {"nothing", "", std::nullopt},
        {"truncated", R"({"connections": )", std::nullopt},
        {"a NUL byte", std::string("{\"connections\": 5\0}", 19), std::nullopt},
        {"a NUL inside a key", std::string("{\"connections\0\": 5}", 19), std::nullopt},
        {"invalid UTF-8", "{\"connections\": 5, \"\xff\": 1}", std::nullopt},
        {"deep nesting", std::string(10000, '[') + std::string(10000, ']'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.connections) {
            EXPECT_EQ(SettingsFile<Settings>::settingsFrom(c.bytes).connections, *c.connections);
        } else {
            // The type matters: a DecodingError here would mean the content had been taken for
            // settings, and the check would fail.
            EXPECT_THROW(SettingsFile<Settings>::settingsFrom(c.bytes), SettingsFileError);
        }
    }
}

// In each case a known key is present, so the content counts as settings and the wrong value is
// reported as such, not hidden behind notSettings. The last one shows that the number 1 is not
// accepted as a boolean.
TEST_F(SettingsFileTest, SettingsThatDoNotReadPassTheirErrorOn) {
    EXPECT_THROW(SettingsFile<Settings>::settingsFrom(exported(with(validFile(), "settings", {{"connections", "x"}}))),
                 System::DecodingError);
    EXPECT_THROW(SettingsFile<Settings>::settingsFrom(R"({"connections": "many"})"), System::DecodingError);
    EXPECT_THROW(SettingsFile<Settings>::settingsFrom(R"({"keepAwake": 1, "connections": 2})"), System::DecodingError);
}

TEST_F(SettingsFileTest, NotSettingsNamesTheCurrentApplicationWhenAsked) {
    SettingsFileError error;
    EXPECT_EQ(error.kind(), SettingsFileError::Kind::notSettings);
    EXPECT_EQ(error.description(), "This file doesn't have Tool settings in it.");
    EXPECT_STREQ(error.what(), "This file doesn't have Tool settings in it.");
    // The same error object is asked again after the rename. Both description() and what() must
    // follow the current identity, so neither may return text fixed at construction.
    ScopedIdentity renamed({"Renamed", "org.example.tool", ""});
    EXPECT_EQ(error.description(), "This file doesn't have Renamed settings in it.");
    EXPECT_STREQ(error.what(), "This file doesn't have Renamed settings in it.");
}

TEST_F(SettingsFileTest, TheKeysComeFromEverySettingElseTheDefaults) {
    EXPECT_EQ(SettingsFile<WithoutEverySetting>::settingsFrom(R"({"theme": "light"})").theme, "light");
    EXPECT_THROW(SettingsFile<WithoutEverySetting>::settingsFrom(R"({"size": 1})"), SettingsFileError);
    EXPECT_EQ(MarblethCore::everySetting<EverySettingAsConstant>().size, 2);
    // Recognition succeeds through the constant's "size" key; fromJson then ignores the content.
    EXPECT_NO_THROW(SettingsFile<EverySettingAsConstant>::settingsFrom(R"({"size": 1})"));
    // Unwritable could read anything, so this failure comes from finding no keys: the exception
    // from toJson is turned into SettingsFileError. When encoding, the same exception passes
    // through unchanged.
    EXPECT_THROW(SettingsFile<Unwritable>::settingsFrom(R"({"anything": 1})"), SettingsFileError);
    EXPECT_THROW(SettingsFile<Unwritable>({}, "1", exportDate).encoded(), std::runtime_error);
}

} // namespace
