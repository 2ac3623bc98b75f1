#include "System/Json.h"

#include <gtest/gtest.h>

namespace Json = System::Json;
using System::DecodingError;

TEST(JsonTest, IntegersMustBeIntegersInRange) {
    auto value = Json::parse(R"({"i":5,"f":5.0,"s":"5","big":9223372036854775808,"max":9223372036854775807,
                                 "neg":-9223372036854775808,"n":null})");
    EXPECT_EQ(Json::requireInt64(value, "i"), 5);
    EXPECT_EQ(Json::requireInt64(value, "max"), INT64_MAX);
    EXPECT_EQ(Json::requireInt64(value, "neg"), INT64_MIN);
    for (const char* key : {"f", "s", "big", "n", "missing"}) {
        EXPECT_THROW(Json::requireInt64(value, key), DecodingError) << key;
    }
    EXPECT_EQ(Json::optionalInt64(value, "n"), std::nullopt);
    EXPECT_EQ(Json::optionalInt64(value, "missing"), std::nullopt);
    EXPECT_THROW(Json::optionalInt64(value, "s"), DecodingError);
}

TEST(JsonTest, KindsAreCheckedExplicitly) {
    auto value = Json::parse(R"({"b":true,"s":"x","o":{},"a":[],"d":1.5,"i":2})");
    EXPECT_TRUE(Json::requireBool(value, "b"));
    EXPECT_THROW(Json::requireBool(value, "i"), DecodingError);
    EXPECT_EQ(Json::requireString(value, "s"), "x");
    EXPECT_THROW(Json::requireString(value, "b"), DecodingError);
    EXPECT_NO_THROW(Json::requireObject(value, "o"));
    EXPECT_THROW(Json::requireObject(value, "a"), DecodingError);
    EXPECT_EQ(Json::requireDouble(value, "i"), 2.0);
    EXPECT_EQ(Json::optionalDouble(value, "d"), 1.5);
    EXPECT_THROW(Json::requireInt64(Json::parse("[1]"), "x"), DecodingError);
}

TEST(JsonTest, ParseAndDumpNeverThrowOnBadText) {
    EXPECT_THROW(Json::parse("{"), DecodingError);
    EXPECT_THROW(Json::parse(""), DecodingError);
    EXPECT_THROW(Json::parse("\xFF"), DecodingError);
    EXPECT_THROW(Json::parse(std::string("{\"a\":5}\0garbage", 16)), DecodingError);
    EXPECT_EQ(Json::dump(Json::Value("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonTest, DateCodings) {
    auto date = *System::Dates::parseIso8601("2026-12-19T02:54:44.500Z");
    auto whole = Json::DateCoding::iso8601();
    EXPECT_EQ(whole.encode(date), "2026-12-19T02:54:44Z");
    auto exact = Json::DateCoding::iso8601Milliseconds();
    EXPECT_EQ(exact.decode(exact.encode(date)), date);
    EXPECT_THROW(whole.decode(Json::Value(12)), DecodingError);
    EXPECT_THROW(whole.decode(Json::Value("yesterday")), DecodingError);
}
