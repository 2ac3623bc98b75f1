/*
 * Checks the plain functions behind three settings panes: the choices for connections and speed,
 * the choices for naming and folders, and the edits of the rule list. None of them needs a widget.
 * The first two sets turn a stored value into what is offered, or a choice into what is stored,
 * with std::nullopt for no value or no change. The rule edits find a rule by its id in a RuleList
 * and change that list in place.
 */
#include "RillvaneUI/Settings/ConnectionsChoices.h"
#include "RillvaneUI/Settings/FilesChoices.h"
#include "RillvaneUI/Settings/RuleEdits.h"

#include <gtest/gtest.h>
#include <set>

namespace {

namespace Choices = RillvaneUI::ConnectionsChoices;
namespace Files = RillvaneUI::FilesChoices;
namespace Edits = RillvaneUI::RuleEdits;
using RillvaneCore::FileKind;
using RillvaneCore::Rule;
using RillvaneCore::RuleList;

TEST(ConnectionsChoices, OffersThePerServerCountsNotBelowThePerDownloadCount) {
    // An equal count is still offered: 4 keeps the 4, while 6 drops it and starts at 8.
    const std::pair<int, std::vector<int>> cases[] = {
        {1, {4, 8, 16, 24, 32}}, {3, {4, 8, 16, 24, 32}}, {4, {4, 8, 16, 24, 32}}, {6, {8, 16, 24, 32}},
        {8, {8, 16, 24, 32}},    {12, {16, 24, 32}},      {16, {16, 24, 32}}};
    for (const auto& [connections, offered] : cases) {
        EXPECT_EQ(Choices::perServer(connections), offered) << connections;
    }
}

TEST(ConnectionsChoices, RaisesThePerServerCountToAtLeastSixteenOnlyWhenItFallsBelow) {
    // The arguments are the count for each server and then the one for each download. 4 is below
    // 6, so it is raised, to 16 and not just to 6. 20 is below 24, which is over 16, so it becomes
    // 24. std::nullopt means that the stored count can stay.
    EXPECT_EQ(Choices::raisedPerServer(4, 6), 16);
    EXPECT_EQ(Choices::raisedPerServer(8, 12), 16);
    EXPECT_EQ(Choices::raisedPerServer(16, 16), std::nullopt);
    EXPECT_EQ(Choices::raisedPerServer(16, 1), std::nullopt);
    EXPECT_EQ(Choices::raisedPerServer(20, 24), 24);
}

TEST(ConnectionsChoices, TheSpeedSwitchGivesFiveMegabytesOrKeepsTheStoredLimit) {
    // Switching on fills in 5 MB/s only if nothing is stored, and switching off gives no limit
    // whatever was stored.
    EXPECT_EQ(Choices::switchedLimit(true, std::nullopt), 5'000'000);
    EXPECT_EQ(Choices::switchedLimit(true, 3'000'000), 3'000'000);
    EXPECT_EQ(Choices::switchedLimit(false, 3'000'000), std::nullopt);
    EXPECT_EQ(Choices::downloadsAtOnce(3), "Downloads at once: 3");
}

TEST(ConnectionsChoices, ListsTheOfferedLimitsAndAStoredOneThatIsNoneOfThemLast) {
    const std::vector<Choices::SpeedItem> listed = Choices::speedItems(5'000'000);
    ASSERT_EQ(listed.size(), 9u);
    EXPECT_EQ(listed.front(), (Choices::SpeedItem{250'000, "250 kB/s"}));
    EXPECT_EQ(listed[4], (Choices::SpeedItem{5'000'000, "5 MB/s"}));
    EXPECT_EQ(listed.back(), (Choices::SpeedItem{100'000'000, "100 MB/s"}));
    // 3 MB/s isn't offered, so it makes a tenth entry. It goes last instead of between its
    // neighbours, so the places of the nine offered ones don't shift.
    const std::vector<Choices::SpeedItem> extra = Choices::speedItems(3'000'000);
    ASSERT_EQ(extra.size(), 10u);
    EXPECT_EQ(extra.back(), (Choices::SpeedItem{3'000'000, "3 MB/s"}));
    EXPECT_EQ(Choices::place(extra, extra.back()), 9u);
}

TEST(FilesChoices, ShowsEachNamingStyleWithTheProgramsThatUseIt) {
    const std::vector<Files::NamingRow> rows = Files::namingRows();
    ASSERT_EQ(rows.size(), 5u);
    // The order matters, as rows are compared by index. A style with no program to name has
    // std::nullopt, not an empty string.
    const std::pair<const char*, std::optional<std::string>> expected[] = {
        {"Album (1).zip", "Chrome, Chromium, Edge, Brave"},
        {"Album(1).zip", "Firefox"},
        {"Album-1.zip", std::nullopt},
        {"Album_1.zip", std::nullopt},
        {"Album 2.zip", std::nullopt}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].example, expected[i].first);
        EXPECT_EQ(rows[i].names, expected[i].second) << i;
    }
}

TEST(FilesChoices, StoresAChosenFolderWithTheHomeAbbreviatedAndTheDownloadsFolderAsNone) {
    const std::filesystem::path home = "/home/ann";
    const std::filesystem::path downloads = "/home/ann/Downloads";
    EXPECT_EQ(Files::storedFolder("/home/ann/Downloads", downloads, home), std::nullopt);
    // The slash at the end makes this a different text from the downloads folder, so it is stored
    // as a folder of its own and not as none.
    EXPECT_EQ(Files::storedFolder("/home/ann/Downloads/", downloads, home), "~/Downloads") << "compared as text only";
    EXPECT_EQ(Files::storedFolder("/home/ann/Videos/Films", downloads, home), "~/Videos/Films");
    EXPECT_EQ(Files::storedFolder("/media/disk/Films", downloads, home), "/media/disk/Films");
    // Starts with the letters of "/home/ann" but lies outside it. Comparing bare prefixes would
    // turn it into "~ex/x".
    EXPECT_EQ(Files::storedFolder("/home/annex/x", downloads, home), "/home/annex/x");
    EXPECT_EQ(Files::storedFolder("/home/ann", downloads, home), "~");
    // With the root as home every absolute path would lie inside it, so nothing is abbreviated.
    EXPECT_EQ(Files::storedFolder("/home/ann/a", downloads, "/"), "/home/ann/a");
}

// Makes a new list at each call, so a test can change one and compare it with an untouched one. It
// has one rule of each sort of match: kind, extensions and site.
RuleList three() {
    return RuleList{{Rule("a", Rule::Match::kind(FileKind::video), "~/Videos"),
                     Rule("b", Rule::Match::extensions({"dmg", "iso"})),
                     Rule("c", Rule::Match::site("example.org"), std::nullopt, 4)}};
}

// Joins the ids so that an order can be compared as one word, such as "abc".
std::string ids(const RuleList& list) {
    std::string text;
    for (const Rule& rule : list.rules) {
        text += rule.id;
    }
    return text;
}

TEST(RuleEdits, MovesByIdWithinTheListOnly) {
    // A move past either end is refused, not cut short: "b" by 5 stays where it is. An unknown id
    // is refused as well, and a refused move leaves the order alone.
    const std::tuple<const char*, int, bool, const char*> cases[] = {{"a", -1, false, "abc"}, {"c", 1, false, "abc"},
                                                                     {"a", 1, true, "bac"},   {"c", -1, true, "acb"},
                                                                     {"b", 5, false, "abc"},  {"zz", 1, false, "abc"}};
    for (const auto& [id, offset, moved, order] : cases) {
        RuleList list = three();
        EXPECT_EQ(Edits::move(list, id, offset), moved) << id << " " << offset;
        EXPECT_EQ(ids(list), order) << id << " " << offset;
    }
}

TEST(RuleEdits, TwoRulesWithOneIdAreReadWrittenAndMovedAsTheFirstAndRemovedTogether) {
    RuleList list{{Rule("x", Rule::Match::site("one.org")), Rule("y", Rule::Match::site("two.org")),
                   Rule("x", Rule::Match::site("three.org"))}};
    EXPECT_EQ(*Edits::read(list, "x").match.siteName(), "one.org");
    Rule edited = Edits::read(list, "x");
    // Changes only the copy; the list has the new folder once write() has put it there.
    edited.folder = "~/One";
    EXPECT_TRUE(Edits::write(list, edited));
    EXPECT_EQ(list.rules[0].folder, "~/One");
    EXPECT_EQ(list.rules[2].folder, std::nullopt);
    // The order x, y, x becomes y, x, x, and the site below shows that the first x is the one that
    // moved.
    EXPECT_TRUE(Edits::move(list, "x", 1));
    EXPECT_EQ(*list.rules[1].match.siteName(), "one.org");
    Edits::remove(list, "x");
    EXPECT_EQ(ids(list), "y");
}

TEST(RuleEdits, AGoneRuleReadsAsAnEmptySiteRuleAndTakesNoWrites) {
    RuleList list = three();
    const Rule placeholder = Edits::read(list, "gone");
    EXPECT_EQ(placeholder, Rule("gone", Rule::Match::site("")));
    EXPECT_FALSE(Edits::write(list, placeholder));
    EXPECT_EQ(list, three());
    Edits::remove(list, "gone");
    EXPECT_EQ(list, three());
}

TEST(RuleEdits, GivesEachRowItsNumberItsFieldsTextAndItsCapEntry) {
    EXPECT_EQ(Edits::number(0), "1.");
    EXPECT_EQ(Edits::number(11), "12.");
    // A rule by kind has nothing to type, so its field is empty. Extensions are joined with commas
    // and shown without dots.
    EXPECT_EQ(Edits::fieldText(three().rules[0]), "");
    EXPECT_EQ(Edits::fieldText(three().rules[1]), "dmg, iso");
    EXPECT_EQ(Edits::fieldText(three().rules[2]), "example.org");
    // Entry 0, "As usual", stands for no cap. A cap of 4 is entry 3, and 3 isn't among the
    // entries, so it has no place to select.
    EXPECT_EQ(Edits::capEntry(std::nullopt), 0u);
    EXPECT_EQ(Edits::capEntry(4), 3u);
    EXPECT_EQ(Edits::capEntry(3), std::nullopt);
    EXPECT_EQ(Edits::capEntries().front().title, "As usual");
}

TEST(RuleEdits, FreshIdsAreUuidsThatDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = Edits::freshId();
        // 32 hex digits and four hyphens, without braces around them.
        EXPECT_EQ(id.size(), 36u);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

} // namespace
