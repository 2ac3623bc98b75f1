/*
 * Checks the words that RuleText::subject() gives for what a rule matches: a kind of file, a list
 * of extensions or a site.
 */
#include "RillvaneUI/RuleText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using RillvaneCore::FileKind;
using RillvaneCore::Rule;

TEST(RuleTextTest, SaysWhatARuleAppliesTo) {
    struct Case {
        Rule::Match match;
        std::string subject;
    };
    // Extensions get a dot each, commas between them and "or" before the last, so zip, rar and 7z
    // read ".zip, .rar or .7z". A rule still being filled in has words too: no extension gives an
    // ellipsis, and an empty site gives "a site".
    const std::vector<Case> cases = {
        {Rule::Match::kind(FileKind::diskImages), "disk images and installers"},
        {Rule::Match::kind(FileKind::archives), "archives"},
        {Rule::Match::kind(FileKind::video), "video"},
        {Rule::Match::kind(FileKind::audio), "audio"},
        {Rule::Match::kind(FileKind::documents), "documents"},
        {Rule::Match::kind(FileKind::images), "images"},
        {Rule::Match::extensions({}), "files ending in \u2026"},
        {Rule::Match::extensions({"dmg"}), "files ending in .dmg"},
        {Rule::Match::extensions({"zip", "rar"}), "files ending in .zip or .rar"},
        {Rule::Match::extensions({"zip", "rar", "7z"}), "files ending in .zip, .rar or .7z"},
        {Rule::Match::extensions({"a", "b", "c", "d"}), "files ending in .a, .b, .c or .d"},
        {Rule::Match::site("example.com"), "example.com"},
        {Rule::Match::site(""), "a site"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RillvaneUI::RuleText::subject(Rule("r", c.match, "~/Somewhere")), c.subject) << c.subject;
    }
    // The folder plays no part in the subject.
    EXPECT_EQ(RillvaneUI::RuleText::subject(Rule("r", Rule::Match::site("x.org"))), "x.org");
}

} // namespace
