/*
 * Checks a JSON writer and a fixed-capacity text by what they leave behind. The writer tests hand
 * a callback to a fixture that runs it on a fresh writer over a temporary file, flushes and
 * returns the file's text, which is then parsed with nlohmann::json or compared byte for byte. The
 * text tests call FixedText directly and look at both the returned bool and the content that
 * remains after a refusal.
 */
#include "MarblethCore/SignalSafeWriter.h"

#include "support/FileText.h"
#include "support/TempHome.h"

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using MarblethCore::FixedText;
using MarblethCore::SignalSafeWriter;
using nlohmann::json;
using namespace std::string_literals;

class SignalSafeWriterTest : public testing::Test {
protected:
    TestSupport::TempHome temp;

    // What `write` puts out through a fresh writer into a file.
    std::string written(const std::function<void(SignalSafeWriter&)>& write) {
        // One file name serves every call; O_TRUNC empties it, so a loop over cases never sees the
        // output of the case before.
        const auto file = temp.root() / "out.json";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        auto writer = std::make_unique<SignalSafeWriter>();
        writer->start(fd);
        write(*writer);
        // Bytes may still sit in the writer's buffer, so the flush has to come before the close
        // and the read back.
        writer->flush();
        ::close(fd);
        return TestSupport::fileText(file);
    }
};

TEST_F(SignalSafeWriterTest, StringsAlwaysParseBackAsValidUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string read; // what a JSON reader makes of it
    };
    // Bad input is replaced byte by byte, not sequence by sequence: the cut E2 82 gives two
    // U+FFFD, and F4 90 80 80 gives four.
    const std::vector<Case> cases = {
        {"plain", "abc", "abc"},
        {"escapes", "\"quoted\" \\ back\nline\r\tend", "\"quoted\" \\ back\nline\r\tend"},
        {"controls", "\x01\x1f"s + '\0' + "x", "\x01\x1f"s + '\0' + "x"},
        {"valid sequences", "é € 😀 \u07ff \uffff \U0010ffff", "é € 😀 \u07ff \uffff \U0010ffff"},
        {"a stray continuation byte", "a\x80z", "a\uFFFDz"},
        {"a cut sequence at the end", "a\xE2\x82", "a\uFFFD\uFFFD"},
        {"an overlong form", "\xC0\xAF \xE0\x80\xAF", "\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD"},
        {"a surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80 \xF5\x80", "\uFFFD\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = written([&](SignalSafeWriter& writer) { writer.string(c.text); });
        // Comparing parsed values leaves the writer free to choose its escapes, while a raw
        // invalid byte still fails, because the parser rejects text that isn't UTF-8.
        EXPECT_EQ(json::parse(out), json(c.read)) << out;
    }
}

TEST_F(SignalSafeWriterTest, PlacesEveryCommaItself) {
    const std::string out = written([](SignalSafeWriter& writer) {
        writer.beginObject();
        writer.key("a");
        // The smallest value has no positive counterpart in 64 signed bits, so a writer that
        // simply negated it would overflow.
        writer.integer(std::numeric_limits<std::int64_t>::min());
        writer.key("b");
        writer.beginArray();
        writer.unsignedInteger(std::numeric_limits<std::uint64_t>::max());
        writer.boolean(true);
        // The empty object and array wrote nothing inside, yet the value after each still needs
        // its comma.
        writer.beginObject();
        writer.endObject();
        writer.beginArray();
        writer.endArray();
        writer.string("x");
        writer.endArray();
        writer.key("with \"quote\"");
        writer.boolean(false);
        writer.endObject();
        writer.newline();
        writer.beginArray();
        writer.integer(-1);
        writer.integer(0);
        writer.endArray();
        writer.newline();
    });
    EXPECT_EQ(out, "{\"a\":-9223372036854775808,\"b\":[18446744073709551615,true,{},[],\"x\"],"
                   "\"with \\\"quote\\\"\":false}\n[-1,0]\n");
}

TEST_F(SignalSafeWriterTest, WritesMoreThanItsBufferHolds) {
    // The output is three strings of 10,002 bytes with their quotes, two commas and two brackets:
    // 30,010 bytes. One lost or repeated where the buffer empties would spoil the comparison.
    const std::string big(10'000, 'x');
    const std::string out = written([&](SignalSafeWriter& writer) {
        writer.beginArray();
        for (int i = 0; i < 3; ++i) {
            writer.string(big);
        }
        writer.endArray();
    });
    EXPECT_EQ(json::parse(out), json::array({big, big, big}));
}

TEST(BoundedText, AppendsOnlyWhatFits) {
    FixedText<8> text;
    EXPECT_TRUE(text.append("abc"));
    EXPECT_TRUE(text.appendNumber(7, 3));
    EXPECT_EQ(text.view(), "abc007");
    // Six of seven places are taken, so "xy" is refused whole; not even its "x" goes in, which
    // leaves room for the "z" below.
    EXPECT_FALSE(text.append("xy")) << "seven bytes and the NUL are all it holds";
    EXPECT_FALSE(text.appendNumber(12));
    EXPECT_TRUE(text.append("z"));
    EXPECT_EQ(std::string(text.c_str()), "abc007z");
    // A refused assign empties the text, whereas a refused append keeps what was there.
    EXPECT_FALSE(text.assign("too long!"));
    EXPECT_EQ(text.view(), "");

    FixedText<48> numbers;
    EXPECT_TRUE(numbers.appendInteger(std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(numbers.append(" "));
    EXPECT_TRUE(numbers.appendHex(0));
    EXPECT_TRUE(numbers.append(" "));
    EXPECT_TRUE(numbers.appendHex(0xdeadbeef));
    EXPECT_EQ(numbers.view(), "-9223372036854775808 0x0 0xdeadbeef");
    FixedText<4> small;
    EXPECT_TRUE(small.append("1"));
    // Three characters fit in all and one is used; "-99" needs three more.
    EXPECT_FALSE(small.appendInteger(-99));
    EXPECT_EQ(small.view(), "1") << "a number that doesn't fit leaves nothing of itself";
    EXPECT_FALSE(small.appendHex(0x10));
    EXPECT_EQ(small.view(), "1");
}

TEST(BoundedText, CutsAtACharacterBoundary) {
    FixedText<6> text;
    text.assignCut("ab€cd"); // "€" takes three bytes: 2 + 3 fit in five
    EXPECT_EQ(text.view(), "ab€");
    // Here 3 + 3 is six, one over the five that fit, so the whole character goes and three bytes
    // stay.
    text.assignCut("abc€d");
    EXPECT_EQ(text.view(), "abc");
    text.assignCut("abc");
    EXPECT_EQ(text.view(), "abc");
}

} // namespace
