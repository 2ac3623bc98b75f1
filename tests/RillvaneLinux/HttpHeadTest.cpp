/*
 * Table-driven tests check how raw HTTP header lines become a response head, which statuses count
 * as redirects, and which header lines a request produces. Each response case feeds its lines one
 * at a time to a fresh ResponseHead, checks after each line whether a head has ended, then
 * compares the status, fields and redirect target left behind. Line order matters, because a
 * folded line extends the field before it and a new status line starts the head over. Request
 * cases keep no such state: a TransferRequest and an agent string go in, and a list of lines comes
 * out.
 */
#include "RillvaneLinux/HttpHead.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using RillvaneLinux::ResponseHead;
using Fields = RillvaneEngine::TransferResponse::Fields;
using namespace std::string_literals;

// Raw lines as libcurl hands them over, and the head they leave behind.
struct HeadCase {
    const char* name;
    std::vector<std::string> lines;
    // Runs parallel to lines, one entry for each. An entry is true just where the line is blank,
    // whether that is "\r\n" or a bare "\n".
    std::vector<bool> ends; // which lines end a head
    // Empty when the status line yields no three-digit code, as with "HTTP/1.1 abc" or "HTTP/1.1
    // 20".
    std::optional<int> status;
    // Names keep the case they arrived in, and duplicates stay separate entries, so Set-Cookie and
    // set-cookie are both expected.
    Fields fields;
    std::optional<std::string> redirect; // for the status read, else for 200
};

// A line with leading whitespace continues the previous field only if this head already has one;
// otherwise it is split at its colon like any other. Continuations are trimmed and joined with one
// space, so "one", "\t two " and "   three" give "one two three". An empty value gets no joining
// space: "X-Empty:" followed by " more" gives "more".
TEST(ResponseHead, ReadsRawLinesIntoOneHeadPerAnswer) {
    // A blank line ends a head but does not clear it, so status and fields can still be read
    // afterwards. The next status line does the clearing: after the 302 and then the 200, the
    // Location "/second" is gone.
    const std::vector<HeadCase> cases = {
        {"status and fields",
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-9/10\r\n", "ETag: \"v1\"\r\n", "\r\n"},
         {false, false, false, true},
         206,
         {{"Content-Range", "bytes 0-9/10"}, {"ETag", "\"v1\""}},
         std::nullopt},
        {"HTTP/2 status without a reason", {"HTTP/2 200\r\n", "\r\n"}, {false, true}, 200, {}, std::nullopt},
        {"bare line feeds and no line end",
         {"HTTP/1.0 404 Not Found\n", "Server: x", "\n"},
         {false, false, true},
         404,
         {{"Server", "x"}},
         std::nullopt},
        {"a status line without a code", {"HTTP/1.1 abc\r\n", "\r\n"}, {false, true}, std::nullopt, {}, std::nullopt},
        {"a status line cut short", {"HTTP/1.1 20\r\n"}, {false}, std::nullopt, {}, std::nullopt},
        {"names and values trimmed",
         {"HTTP/1.1 200 OK\r\n", "  X-Spaced \t:   padded  \r\n", "Empty:\r\n"},
         {false, false, false},
         200,
         {{"X-Spaced", "padded"}, {"Empty", ""}},
         std::nullopt},
        {"a value's first colon splits it",
         {"HTTP/1.1 200 OK\r\n", "Link: <http://a/b>; rel=x\r\n"},
         {false, false},
         200,
         {{"Link", "<http://a/b>; rel=x"}},
         std::nullopt},
        {"folded lines join with one space",
         {"HTTP/1.1 200 OK\r\n", "X-Folded: one\r\n", "\t two \r\n", "   three\r\n", "X-Empty:\r\n", " more\r\n"},
         {false, false, false, false, false, false},
         200,
         {{"X-Folded", "one two three"}, {"X-Empty", "more"}},
         std::nullopt},
        {"a folded line with no field before it reads as a field",
         {"HTTP/1.1 200 OK\r\n", " Early: yes\r\n"},
         {false, false},
         200,
         {{"Early", "yes"}},
         std::nullopt},
        {"lines without a colon are passed over",
         {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "A: b\r\n"},
         {false, false, false},
         200,
         {{"A", "b"}},
         std::nullopt},
        {"duplicates kept in order",
         {"HTTP/1.1 200 OK\r\n", "Set-Cookie: a\r\n", "set-cookie: b\r\n"},
         {false, false, false},
         200,
         {{"Set-Cookie", "a"}, {"set-cookie", "b"}},
         std::nullopt},
        {"an interim answer's fields go with the next status line",
         {"HTTP/1.1 100 Continue\r\n", "X-Interim: yes\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "ETag: \"new\"\r\n",
          "\r\n"},
         {false, false, true, false, false, true},
         200,
         {{"ETag", "\"new\""}},
         std::nullopt},
        {"each redirect's head is its own",
         {"HTTP/1.1 302 Found\r\n", "Location: /second\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
         {false, false, true, false, true},
         200,
         {},
         std::nullopt},
        {"a redirect's Location in any case",
         {"HTTP/1.1 301 Moved\r\n", "LOCATION:  /next \r\n", "\r\n"},
         {false, false, true},
         301,
         {{"LOCATION", "/next"}},
         "/next"},
        {"an empty Location gives way to a later one",
         {"HTTP/1.1 307 Temporary\r\n", "Location:\r\n", "location: https://b/\r\n"},
         {false, false, false},
         307,
         {{"Location", ""}, {"location", "https://b/"}},
         "https://b/"},
        {"a folded Location",
         {"HTTP/1.1 308 Permanent\r\n", "Location:\r\n", "\t/folded\r\n"},
         {false, false, false},
         308,
         {{"Location", "/folded"}},
         "/folded"},
        {"no Location, no redirect", {"HTTP/1.1 303 See Other\r\n", "\r\n"}, {false, true}, 303, {}, std::nullopt},
        {"other 3xx answers are not followed",
         {"HTTP/1.1 300 Multiple\r\n", "Location: /a\r\n"},
         {false, false},
         300,
         {{"Location", "/a"}},
         std::nullopt},
        {"nor 304",
         {"HTTP/1.1 304 Not Modified\r\n", "Location: /a\r\n"},
         {false, false},
         304,
         {{"Location", "/a"}},
         std::nullopt},
        {"nor a 200 with a Location",
         {"HTTP/1.1 200 OK\r\n", "Location: /a\r\n"},
         {false, false},
         200,
         {{"Location", "/a"}},
         std::nullopt},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop below indexes ends by positions in lines, so a shorter ends would be read out
        // of bounds. The assertion leaves the test before that can happen.
        ASSERT_EQ(c.lines.size(), c.ends.size());
        ResponseHead head;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(head.read(c.lines[i]), c.ends[i]) << c.lines[i];
        }
        EXPECT_EQ(head.status(), c.status);
        EXPECT_EQ(head.fields(), c.fields);
        // A head without a status is asked about 200, which is not a followed status, so those
        // cases expect no target.
        EXPECT_EQ(head.redirect(c.status.value_or(200)), c.redirect);
    }
}

TEST(ResponseHead, FollowsOnlyTheFiveRedirects) {
    for (int status = 100; status < 600; ++status) {
        // The neighbours 300, 304, 305 and 306 must come out false, so a plain 3xx range check
        // would fail here.
        const bool followed = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        EXPECT_EQ(RillvaneLinux::followsRedirect(status), followed) << status;
    }
}

// In the "everything" case, from 5 and to 9 become "bytes=5-9", and the referrer loses its user
// info and fragment. CR, LF and NUL are removed rather than replaced, and the text after them
// stays, which is why the If-Range value ends in "yesmore".
TEST(RequestHead, SendsItsLinesInOrderWithOutsideValuesOnOneLine) {
    const auto url = System::Url::parse("http://127.0.0.1/f");
    const auto referrer = System::Url::parse("https://me:pw@example.com/from#frag");
    // Both results are dereferenced in the table below, so a failed parse has to stop the test
    // here.
    ASSERT_TRUE(url && referrer);
    struct Case {
        const char* name;
        RillvaneEngine::TransferRequest request;
        std::vector<std::string> lines;
    };
    // The s suffix on the ifRange literal keeps the text after its embedded NUL; a plain literal
    // converted to a string would end there.
    const std::vector<Case> cases = {
        {"the whole resource", {.url = *url, .label = "whole"}, {"User-Agent: agent", "Accept-Encoding: identity"}},
        {"a last byte alone asks no range",
         {.url = *url, .to = 99, .label = "last"},
         {"User-Agent: agent", "Accept-Encoding: identity"}},
        {"everything",
         {.url = *url,
          .from = 5,
          .to = 9,
          .ifRange = "\"v1\"\r\nX-Injected: yes\0more"s,
          .referrer = *referrer,
          .label = "all"},
         {"User-Agent: agent", "Accept-Encoding: identity", "Range: bytes=5-9", "If-Range: \"v1\"X-Injected: yesmore",
          "Referer: https://example.com/from"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RillvaneLinux::requestHeaderLines(c.request, "agent"), c.lines);
    }
    // The agent string is a separate argument from the request, so its line breaks are checked
    // separately: "a\r\ngent\n" becomes "agent". Taking front() relies on User-Agent being the
    // first line.
    EXPECT_EQ(RillvaneLinux::requestHeaderLines({.url = *url, .label = "agent"}, "a\r\ngent\n").front(),
              "User-Agent: agent");
}

} // namespace
