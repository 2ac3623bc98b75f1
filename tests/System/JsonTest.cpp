/*
 * Checks that JSON access is strict about kinds and ranges and that bad input surfaces as a
 * DecodingError. Values are parsed from literals and read by key, with "require" and "optional"
 * readers differing in how they treat null and absent keys. The streaming parse is compared with
 * the whole parse, which serves as its reference.
 */
#include "System/Json.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace Json = System::Json;
using System::DecodingError;

TEST(JsonTest, IntegersMustBeIntegersInRange) {
    auto value = Json::parse(R"({"i":5,"f":5.0,"s":"5","big":9223372036854775808,"max":9223372036854775807,
                                 "neg":-9223372036854775808,"n":null})");
    EXPECT_EQ(Json::requireInt64(value, "i"), 5);
    EXPECT_EQ(Json::requireInt64(value, "max"), INT64_MAX);
    EXPECT_EQ(Json::requireInt64(value, "neg"), INT64_MIN);
    // 5.0 is refused although its value is whole, and 9223372036854775808 is one above the largest
    // int64, so neither is quietly converted.
    for (const char* key : {"f", "s", "big", "n", "missing"}) {
        EXPECT_THROW(Json::requireInt64(value, key), DecodingError) << key;
    }
    EXPECT_EQ(Json::optionalInt64(value, "n"), std::nullopt);
    EXPECT_EQ(Json::optionalInt64(value, "missing"), std::nullopt);
    // An optional reader forgives only null and absence; a value of the wrong kind still throws.
    EXPECT_THROW(Json::optionalInt64(value, "s"), DecodingError);
}

TEST(JsonTest, KindsAreCheckedExplicitly) {
    auto value = Json::parse(R"({"b":true,"s":"x","o":{},"a":[],"d":1.5,"i":2})");
    EXPECT_TRUE(Json::requireBool(value, "b"));
    EXPECT_THROW(Json::requireBool(value, "i"), DecodingError);
    EXPECT_EQ(Json::requireString(value, "s"), "x");
    EXPECT_THROW(Json::requireString(value, "b"), DecodingError);
    EXPECT_EQ(Json::optionalDouble(value, "d"), 1.5);
    // A top-level array has no keys to look up, which must also come out as a DecodingError.
    EXPECT_THROW(Json::requireInt64(Json::parse("[1]"), "x"), DecodingError);
}

TEST(JsonTest, ParseAndDumpNeverThrowOnBadText) {
    EXPECT_THROW(Json::parse("{"), DecodingError);
    EXPECT_THROW(Json::parse(""), DecodingError);
    EXPECT_THROW(Json::parse("\xFF"), DecodingError);
    // The explicit length keeps the NUL and the bytes after it in the string. The object before
    // them is complete, so only the trailing text can make this fail.
    EXPECT_THROW(Json::parse(std::string("{\"a\":5}\0garbage", 16)), DecodingError);
    // FF is never valid in UTF-8, so dump writes the replacement character U+FFFD, the bytes EF BF
    // BD, in its place.
    EXPECT_EQ(Json::dump(Json::Value("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

// The items of one array of the top-level object are handed over as they are read and never kept; the rest of the
// value is what a whole parse gives, and bad text fails as it does there.
TEST(JsonTest, ParseItemsHandsOverTheItemsOfOneArray) {
    std::vector<Json::Value> items;
    int restarts = 0;
    const auto item = [&](Json::Value&& value) { items.push_back(std::move(value)); };
    // Runs when an array under the key begins, so that items gathered from an earlier one are
    // dropped.
    const auto restart = [&] {
        ++restarts;
        items.clear();
    };
    const Json::Value value = Json::parseItems(
        R"({"a": [9], "list": [{"id": 1, "in": [{"x": 1}]}, 2, [3], "four", null], "o": {"list": [5]}, "v": 1})",
        "list", item, restart);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], Json::parse(R"({"id": 1, "in": [{"x": 1}]})"));
    EXPECT_EQ(items[1], 2);
    EXPECT_EQ(items[2], Json::parse("[3]"));
    EXPECT_EQ(items[3], "four");
    EXPECT_TRUE(items[4].is_null());
    EXPECT_EQ(value, Json::parse(R"({"a": [9], "list": [], "o": {"list": [5]}, "v": 1})"));
    // Only the top-level "list" counts; the one inside "o" stays in the value and causes no
    // restart.
    EXPECT_EQ(restarts, 1);

    // A later array under the key is the one that counts, as in a whole parse.
    items.clear();
    Json::parseItems(R"({"list": [1, 2], "list": [3]})", "list", item, restart);
    EXPECT_EQ(items, std::vector<Json::Value>{3});
    // One restart came from the first parse and two from this one, one for each of its arrays.
    EXPECT_EQ(restarts, 3);

    const std::vector<std::string> bad = {R"({"list": [1, 2})", "", "\xFF", std::string("{\"list\":[1]}\0x", 14)};
    for (const std::string& text : bad) {
        EXPECT_THROW(Json::parseItems(text, "list", item, restart), DecodingError) << text;
    }
}

TEST(JsonTest, DateCodings) {
    auto date = *System::Dates::parseIso8601("2026-12-19T02:54:44.500Z");
    auto whole = Json::DateCoding::iso8601();
    // The half second is cut off here, so only the millisecond coding below can give the same date
    // back.
    EXPECT_EQ(whole.encode(date), "2026-12-19T02:54:44Z");
    auto exact = Json::DateCoding::iso8601Milliseconds();
    EXPECT_EQ(exact.decode(exact.encode(date)), date);
    EXPECT_THROW(whole.decode(Json::Value(12)), DecodingError);
    EXPECT_THROW(whole.decode(Json::Value("yesterday")), DecodingError);
}
