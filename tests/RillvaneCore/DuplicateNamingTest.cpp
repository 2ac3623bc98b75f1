/*
 * Checks how each naming style puts a number into a duplicate's file name, and how a style is
 * stored and read back. `example` is given whole names and finds the extension itself, while
 * `name` takes a stem, a number and an extension that are already apart. The stored string must
 * come back as the same style through both the raw and the JSON reader, and near misses must be
 * refused by both.
 */
#include "RillvaneCore/DuplicateNaming.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneCore {
namespace {

using System::Json::parse;

TEST(DuplicateNamingTest, StylesInSettingsOrderWithTheirForms) {
    struct Row {
        DuplicateNaming style;
        std::string rawValue;
        std::int64_t first;
        std::string album;
        std::optional<std::string> usedBy;
    };
    // Rows stand in the order of `allCases`, since the loop pairs the two by index. Numbering
    // starts at 2 for `spaceNumber` and at 1 for the others.
    const std::vector<Row> rows{
        {DuplicateNaming::spaceParentheses, "spaceParentheses", 1, "Album (1).zip", "Chrome, Chromium, Edge, Brave"},
        {DuplicateNaming::parentheses, "parentheses", 1, "Album(1).zip", "Firefox"},
        {DuplicateNaming::hyphen, "hyphen", 1, "Album-1.zip", std::nullopt},
        {DuplicateNaming::underscore, "underscore", 1, "Album_1.zip", std::nullopt},
        {DuplicateNaming::spaceNumber, "spaceNumber", 2, "Album 2.zip", std::nullopt},
    };
    // A shorter `allCases` would be indexed past its end below, so a mismatch has to stop the
    // test.
    ASSERT_EQ(DuplicateNaming::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].rawValue);
        const DuplicateNaming style = DuplicateNaming::allCases()[i];
        EXPECT_EQ(style, rows[i].style);
        EXPECT_EQ(style.rawValue(), rows[i].rawValue);
        EXPECT_EQ(style.first(), rows[i].first);
        EXPECT_EQ(style.example("Album.zip"), rows[i].album);
        EXPECT_EQ(style.usedBy(), rows[i].usedBy);
        EXPECT_EQ(DuplicateNaming::fromRawValue(rows[i].rawValue), style);
        EXPECT_EQ(style.toJson(), System::Json::Value(rows[i].rawValue));
        EXPECT_EQ(DuplicateNaming::fromJson(parse(System::Json::dump(style.toJson()))), style);
    }
}

TEST(DuplicateNamingTest, DefaultIsSpaceParentheses) {
    EXPECT_EQ(DuplicateNaming::defaultValue(), DuplicateNaming::spaceParentheses);
    EXPECT_EQ(DuplicateNaming(), DuplicateNaming::spaceParentheses);
}

TEST(DuplicateNamingTest, NamesAndExamples) {
    struct Row {
        DuplicateNaming style;
        std::string input;
        std::string expected;
    };
    // The number goes before a compound ending such as ".tar.gz", whose inner part comes out in
    // lower case. A name with only a leading dot has no extension, and an empty name leaves just
    // the number.
    const std::vector<Row> examples{
        {DuplicateNaming::hyphen, "README", "README-1"},
        {DuplicateNaming::spaceParentheses, "data.tar.gz", "data (1).tar.gz"},
        {DuplicateNaming::spaceNumber, "Archive.TAR.gz", "Archive 2.tar.gz"},
        {DuplicateNaming::underscore, ".bashrc", ".bashrc_1"},
        {DuplicateNaming::parentheses, "", "(1)"},
    };
    for (const Row& row : examples) {
        EXPECT_EQ(row.style.example(row.input), row.expected) << row.input;
    }
    EXPECT_EQ(DuplicateNaming(DuplicateNaming::spaceParentheses).name("report", 12, ""), "report (12)");
    // The largest signed 64-bit number is still written out in full.
    EXPECT_EQ(DuplicateNaming(DuplicateNaming::hyphen).name("a", 9223372036854775807, ".b"), "a-9223372036854775807.b");
}

TEST(DuplicateNamingTest, OnlyTheExactStoredStringsRead) {
    for (const char* text : {"SpaceParentheses", "space", "", " hyphen", "hyphen\n", "default"}) {
        EXPECT_FALSE(DuplicateNaming::fromRawValue(text)) << text;
        EXPECT_THROW(DuplicateNaming::fromJson(System::Json::Value(text)), System::DecodingError) << text;
    }
    // The explicit length of 7 keeps the NUL after "hyphen"; a comparison that stopped at the NUL
    // would accept this string.
    EXPECT_THROW(DuplicateNaming::fromJson(System::Json::Value(std::string("hyphen\0", 7))), System::DecodingError);
    for (const char* json : {"0", "null", "true", "{}", "[\"hyphen\"]", "{\"hyphen\":{}}"}) {
        EXPECT_THROW(DuplicateNaming::fromJson(parse(json)), System::DecodingError) << json;
    }
}

} // namespace
} // namespace RillvaneCore
