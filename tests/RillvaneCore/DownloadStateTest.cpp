/*
 * Checks a download's state as a plain value: which questions it answers yes to, when two states
 * are equal, and how it turns into JSON and back. States are built with the named factory
 * functions or with `of` and then compared directly, so there is no fixture and the tests can run
 * in any order. The JSON tests compare states with the same equality that EqualityAndPayloads
 * checks, so when both fail, start with equality.
 */
#include "RillvaneCore/DownloadState.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace RillvaneCore {
namespace {

using System::Json::parse;
using Wait = DownloadState::Wait;

// Each wait reason used here has its own row, since the answers depend on the reason as well as on
// the case. The table is written by hand, so a new state is checked only once it gets a row.
TEST(DownloadStateTest, Flags) {
    struct Row {
        DownloadState state;
        bool isRunning;
        bool isActive;
        bool usesNetwork;
        bool isDone;
        bool claimsSpace;          // once its own space was checked
        bool claimsSpaceUnchecked; // before that
    };
    // The braces fill the fields by position and six of them are bools, so a swapped pair still
    // compiles. Retrying is the odd wait: it is active, uses the network and claims space without
    // running, while the other waits have false in every column.
    const std::vector<Row> rows{
        {DownloadState::queued(), false, false, false, false, false, false},
        {DownloadState::starting(), true, true, true, false, true, false},
        {DownloadState::downloading(), true, true, true, false, true, true},
        {DownloadState::paused(), false, false, false, false, false, false},
        {DownloadState::waiting(Wait::offline), false, false, false, false, false, false},
        {DownloadState::waiting(Wait::retrying), false, true, true, false, true, true},
        {DownloadState::waiting(Wait::linkExpired), false, false, false, false, false, false},
        {DownloadState::waiting(Wait::limitedNetwork), false, false, false, false, false, false},
        {DownloadState::verifying(), false, true, false, false, false, false},
        {DownloadState::finishing(), false, true, false, false, false, false},
        {DownloadState::finished(), false, false, false, true, false, false},
        {DownloadState::failed("x"), false, false, false, true, false, false},
    };
    for (const Row& row : rows) {
        // The state's JSON names the row in a failure message.
        SCOPED_TRACE(System::Json::dump(row.state.toJson()));
        EXPECT_EQ(row.state.isRunning(), row.isRunning);
        EXPECT_EQ(row.state.isActive(), row.isActive);
        EXPECT_EQ(row.state.usesNetwork(), row.usesNetwork);
        EXPECT_EQ(row.state.isDone(), row.isDone);
        // Needs no column because it is the opposite of `isDone`: a paused download holds its
        // name, a failed one does not.
        EXPECT_EQ(row.state.holdsName(), !row.isDone);
        // Only `starting` depends on the argument: it gives true here and false on the next line.
        EXPECT_EQ(row.state.claimsSpace(true), row.claimsSpace);
        EXPECT_EQ(row.state.claimsSpace(false), row.claimsSpaceUnchecked);
    }
}

TEST(DownloadStateTest, EqualityAndPayloads) {
    EXPECT_EQ(DownloadState(), DownloadState::queued());
    EXPECT_EQ(DownloadState::waiting(Wait::offline), DownloadState::waiting(Wait::offline));
    EXPECT_NE(DownloadState::waiting(Wait::offline), DownloadState::waiting(Wait::retrying));
    EXPECT_EQ(DownloadState::failed("a"), DownloadState::failed("a"));
    EXPECT_NE(DownloadState::failed("a"), DownloadState::failed("b"));
    // The case is compared as well as the payload, so an empty message doesn't make a failure
    // equal to a state without one.
    EXPECT_NE(DownloadState::failed(""), DownloadState::queued());
    EXPECT_NE(DownloadState::waiting(Wait::offline), DownloadState::queued());
    EXPECT_NE(DownloadState::finished(), DownloadState::finishing());
    // Made from a case and a reason, as the Downloads window counts its rows' states.
    using Case = DownloadState::Case;
    // `of` settles what the caller leaves out or gives in excess: waiting without a reason becomes
    // offline, a reason given with paused is dropped, and failed, which gets no message this way,
    // has an empty one.
    EXPECT_EQ(DownloadState::of(Case::waiting, Wait::retrying), DownloadState::waiting(Wait::retrying));
    EXPECT_EQ(DownloadState::of(Case::waiting, std::nullopt), DownloadState::waiting(Wait::offline));
    EXPECT_EQ(DownloadState::of(Case::paused, Wait::retrying), DownloadState::paused());
    EXPECT_EQ(DownloadState::of(Case::failed, std::nullopt), DownloadState::failed(""));

    EXPECT_EQ(DownloadState::waiting(Wait::linkExpired).waitReason(), Wait::linkExpired);
    EXPECT_EQ(DownloadState::queued().waitReason(), std::nullopt);
    // Has to stop the test on null, because the next line dereferences the pointer. The state
    // there is a temporary, so the pointer is used within the same expression and not kept.
    ASSERT_NE(DownloadState::failed("gone").failureMessage(), nullptr);
    EXPECT_EQ(*DownloadState::failed("gone").failureMessage(), "gone");
    EXPECT_EQ(DownloadState::finished().failureMessage(), nullptr);
}

TEST(DownloadStateTest, WaitStoredStrings) {
    const std::vector<std::pair<Wait, std::string>> rows{{Wait::offline, "offline"},
                                                         {Wait::retrying, "retrying"},
                                                         {Wait::linkExpired, "linkExpired"},
                                                         {Wait::limitedNetwork, "limitedNetwork"}};
    for (const auto& [reason, text] : rows) {
        EXPECT_EQ(reason.rawValue(), text);
        EXPECT_EQ(Wait::fromRawValue(text), reason);
        EXPECT_EQ(Wait::fromJson(reason.toJson()), reason);
    }
    // Matching is exact, without trimming or case folding, and a state's name such as "paused" is
    // no wait reason. The raw reader reports a bad string with nullopt, the JSON reader by
    // throwing.
    for (const char* text : {"paused", "Offline", "", "retrying "}) {
        EXPECT_EQ(Wait::fromRawValue(text), std::nullopt) << text;
        EXPECT_THROW(Wait::fromJson(System::Json::Value(text)), System::DecodingError) << text;
    }
    EXPECT_THROW(Wait::fromJson(parse("1")), System::DecodingError);
}

// A state is written as an object with one key, its case. A payload sits under "_0" inside it, and
// a case without payload holds an empty object.
TEST(DownloadStateJsonTest, WrittenForm) {
    const std::vector<std::pair<DownloadState, std::string>> rows{
        {DownloadState::queued(), R"({"queued":{}})"},
        {DownloadState::starting(), R"({"starting":{}})"},
        {DownloadState::downloading(), R"({"downloading":{}})"},
        {DownloadState::paused(), R"({"paused":{}})"},
        {DownloadState::waiting(Wait::retrying), R"({"waiting":{"_0":"retrying"}})"},
        {DownloadState::verifying(), R"({"verifying":{}})"},
        {DownloadState::finishing(), R"({"finishing":{}})"},
        {DownloadState::finished(), R"({"finished":{}})"},
        {DownloadState::failed("The server closed the connection early."),
         R"({"failed":{"_0":"The server closed the connection early."}})"},
    };
    for (const auto& [state, json] : rows) {
        // Parsed values are compared, not text, so spacing in the output doesn't matter.
        EXPECT_EQ(state.toJson(), parse(json)) << json;
        EXPECT_EQ(DownloadState::fromJson(parse(json)), state) << json;
    }
    // Goes through real JSON text, so quotes, control characters, backslashes and the three bytes
    // of U+2028 must survive both escaping and parsing.
    const DownloadState tricky = DownloadState::failed("say \"no\"\nthen\t\\ stop \xe2\x80\xa8");
    EXPECT_EQ(DownloadState::fromJson(parse(System::Json::dump(tricky.toJson()))), tricky);
}

TEST(DownloadStateJsonTest, Reading) {
    // Unknown keys are skipped at both levels, and so is a payload the case doesn't use. "Queued"
    // with a capital is such an unknown key, which leaves "finished" as the one case.
    const std::vector<std::pair<std::string, DownloadState>> good{
        {R"({"queued":{},"note":1})", DownloadState::queued()},
        {R"({"paused":{"_0":"ignored","x":[]}})", DownloadState::paused()},
        {R"({"failed":{"_0":"x","extra":true}})", DownloadState::failed("x")},
        {R"({"waiting":{"_0":"limitedNetwork","_1":0}})", DownloadState::waiting(Wait::limitedNetwork)},
        {R"({"Queued":{},"finished":{}})", DownloadState::finished()},
    };
    for (const auto& [json, state] : good) {
        EXPECT_EQ(DownloadState::fromJson(parse(json)), state) << json;
    }
    // Exactly one known case must be present: the first and last objects have none, the middle two
    // have two. In the third, the count is reported although the value of "waiting" is malformed
    // as well.
    for (const char* json :
         {R"({"stopped":{}})", R"({"queued":{},"paused":{}})", R"({"failed":{"_0":"x"},"waiting":1})", R"({})"}) {
        try {
            DownloadState::fromJson(parse(json));
            // Reached only when nothing was thrown. EXPECT_THROW would check the type but not the
            // message.
            ADD_FAILURE() << json;
        } catch (const System::DecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << json;
        }
    }
    // One known key is not enough: its value must be an object even for a case without payload,
    // and a needed "_0" must be a string, for waiting one of the stored reasons. The last three
    // are not objects at all.
    for (const char* json : {
             R"({"queued":null})",
             R"({"queued":[]})",
             R"({"queued":true})",
             R"({"waiting":{"_0":"paused"}})",
             R"({"waiting":{}})",
             R"({"waiting":{"_0":null}})",
             R"({"waiting":{"_0":1}})",
             R"({"waiting":"offline"})",
             R"({"failed":{}})",
             R"({"failed":{"_0":null}})",
             R"({"failed":{"_0":5}})",
             R"("queued")",
             R"(["queued"])",
             R"(null)",
         }) {
        EXPECT_THROW(DownloadState::fromJson(parse(json)), System::DecodingError) << json;
    }
}

} // namespace
} // namespace RillvaneCore
