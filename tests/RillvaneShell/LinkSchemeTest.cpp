/*
 * Checks what opening a rillvane link does, with a recorder in place of the app's windows. Each
 * link goes through LinkScheme::open, which either has a window noted as one line of text or
 * returns a sentence that says why nothing opened. The table of cases compares the noted lines and
 * gives each link a fresh recorder. The test of reasons sends all its links to one recorder, so it
 * also checks the order in which windows open.
 */
#include "RillvaneShell/LinkScheme.h"

#include "WindowsRecorder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using RillvaneShell::LinkScheme;

namespace {

// What the links opened, one text per window: "add <links…> [referrer <link>]", "downloads", "settings <pane>",
// "welcome", "whats-new".
std::vector<std::string> opened(const std::string& link) {
    // Declared before the notes, whose callback holds a reference to it: locals go in reverse
    // order, so the recorder outlives the callback.
    WindowsTesting::WindowsRecorder windows;
    Marbleth::WhatsNew::Notes whatsNew;
    // What's New shows its latest release, which goes to the window opener like every other window.
    whatsNew.configure(
        {Marbleth::WhatsNew::Release{"0.3.0", {}}}, std::nullopt, {},
        [&](const std::vector<Marbleth::WhatsNew::Release>&) { windows.opened.emplace_back("whats-new"); });
    // The reason that open may return is dropped here, since the table looks only at windows; the
    // test of reasons below compares it.
    LinkScheme(windows, whatsNew).open(link);
    // Stays empty for a link that opens nothing, which is what a case with {} expects.
    return windows.opened;
}

// One row of the table. The name becomes part of the test's name, so GoogleTest needs it to be
// unique in the table and made of letters, digits and underscores only.
struct Case {
    const char* name;
    std::string link;
    std::vector<std::string> events;
};

// GoogleTest finds this by the namespace of Case, so the two must stay together. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The event expected for the series part[01-20].zip. It is a single text with twenty links in it,
// because one rillvane link opens one window however many downloads it stands for.
std::string twenty() {
    std::string event = "add";
    for (int i = 1; i <= 20; ++i) {
        // The series is written two digits wide, so numbers below ten get a zero: 7 gives
        // part07.zip and 10 gives part10.zip.
        event += " https://example.com/part" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".zip";
    }
    return event;
}

// Holds no state; it only ties the rows of Case to the test below.
class LinkSchemeCases : public testing::TestWithParam<Case> {};

// The link is added to the message because a failing case otherwise shows only its name.
TEST_P(LinkSchemeCases, OpensWhatTheLinkAsksFor) {
    EXPECT_EQ(opened(GetParam().link), GetParam().events) << GetParam().link;
}

// Each row runs as a test of its own, named by the function at the end, such as
// Links/LinkSchemeCases.OpensWhatTheLinkAsksFor/NoAction. Item values are unescaped once and no
// more: caf%25E9 in a link becomes caf%E9, which then stays as it is. The row with a NUL byte is
// joined from pieces, since a plain literal turned into a std::string would end at the NUL and the
// row would test nothing.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkSchemeCases,
    testing::Values(
        Case{"TwoUrlItemsInOrder",
             "rillvane://add?url=https://b.example/2.zip&url=https%3A%2F%2Fa.example%2F1.zip",
             {"add https://b.example/2.zip https://a.example/1.zip"}},
        Case{"ANumberedSeries", "rillvane://add?url=https://example.com/part%5B01-20%5D.zip", {twenty()}},
        Case{"OnlyAFileLink", "rillvane://add?url=file:///etc/passwd", {}},
        Case{"NoUrlItem", "rillvane://add?referrer=https://example.com/", {}},
        Case{"UrlWithoutValue", "rillvane://add?url", {}},
        Case{"AValidReferrer",
             "rillvane://add?url=https://example.com/a.zip&referrer=https://example.com/page",
             {"add https://example.com/a.zip referrer https://example.com/page"}},
        Case{"AnInvalidReferrer",
             "rillvane://add?url=https://example.com/a.zip&referrer=not%20a%20link",
             {"add https://example.com/a.zip"}},
        Case{"OnlyTheFirstReferrer",
             "rillvane://add?url=https://example.com/a.zip&referrer=https://one.example/&referrer=https://two.example/",
             {"add https://example.com/a.zip referrer https://one.example/"}},
        Case{"RepeatsKeptAcrossItems",
             "rillvane://add?url=https://example.com/a&url=https://example.com/a",
             {"add https://example.com/a https://example.com/a"}},
        Case{"AnInvalidEscapeLosesNoLink",
             "rillvane://add?url=https://example.com/a&x=%zz",
             {"add https://example.com/a"}},
        // Bytes that aren't UTF-8 stay in the link as the escapes they came as.
        Case{
            "ALatin1Name", "rillvane://add?url=https://example.com/caf%E9.zip", {"add https://example.com/caf%E9.zip"}},
        Case{"AnEscapedLatin1Name",
             "rillvane://add?url=https%3A%2F%2Fexample.com%2Fcaf%25E9.zip",
             {"add https://example.com/caf%E9.zip"}},
        Case{"Show", "rillvane://show", {"downloads"}}, Case{"Downloads", "rillvane://downloads", {"downloads"}},
        Case{"SettingsAtAPane", "rillvane://settings?pane=connections", {"settings connections"}},
        Case{"TheActionIsFreeOfCase", "rillvane://Settings?pane=about", {"settings about"}},
        Case{"ThePaneIsNot", "rillvane://settings?pane=Rules", {"settings general"}},
        Case{"NoPane", "rillvane://settings", {"settings general"}},
        Case{"AnUnknownPane", "rillvane://settings?pane=", {"settings general"}},
        Case{"WelcomeAsAPath", "rillvane:/welcome/", {"welcome"}},
        Case{"WelcomeBetweenSlashes", "rillvane:///welcome/", {"welcome"}},
        Case{"WhatsNew", "rillvane://whats-new", {"whats-new"}}, Case{"ACommandWordDoesNothing", "rillvane://list", {}},
        Case{"AnEmptyLink", "rillvane:", {}}, Case{"NoAction", "rillvane://?url=https://example.com/a", {}},
        Case{"AnotherScheme", "https://show", {}}, Case{"TheSchemeWithCapitals", "Rillvane://show", {"downloads"}},
        Case{"ANulByte",
             std::string("rillvane://add?url=https://example.com/a") + '\0' + "b",
             {"add https://example.com/a"}},
        Case{"InvalidUtf8", "rillvane://add?url=%FF%FE", {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A link that can't be carried out says why, so that whoever handed it over can tell the user; one that is carried
// out says nothing.
TEST(LinkSchemeTest, SaysWhyALinkDoesNothing) {
    // Shared by all the calls below, so the list compared at the end covers the whole run.
    WindowsTesting::WindowsRecorder windows;
    // Left without releases, as no link in this test asks for What's New.
    const Marbleth::WhatsNew::Notes whatsNew;
    const LinkScheme scheme(windows, whatsNew);
    // The same sentence answers a file link, bytes that make no link and a missing url item. Its
    // closing <link> is literal text.
    const std::string noLinks = "That rillvane link holds no http or https link to download: rillvane://add?url=<link>";
    // The end of the sentence for an unknown action; the link as the user is shown it goes in
    // front.
    const std::string unknown = ": it knows add, show, downloads, settings, welcome and whats-new.";
    EXPECT_EQ(scheme.open("rillvane://show"), std::nullopt);
    EXPECT_EQ(scheme.open("rillvane://add?url=https://example.com/a.zip"), std::nullopt);
    EXPECT_EQ(scheme.open("rillvane://add?url=file:///etc/passwd"), noLinks);
    EXPECT_EQ(scheme.open("rillvane://add?url=%FF%FE"), noLinks);
    EXPECT_EQ(scheme.open("rillvane://add"), noLinks);
    EXPECT_EQ(scheme.open("rillvane://list"), "Rillvane doesn't know the link rillvane://list" + unknown);
    // Here the action is empty, and the sentence still writes the link with its two slashes,
    // though the one given had none.
    EXPECT_EQ(scheme.open("rillvane:"), "Rillvane doesn't know the link rillvane://" + unknown);
    EXPECT_EQ(scheme.open("https://show"), "That isn't a rillvane link: they begin rillvane://");
    // A pane asked for by a name of none is refused as the settings word refuses it, and opens nothing.
    EXPECT_EQ(scheme.open("rillvane://settings?pane=bogus"),
              "There's no settings pane \"bogus\": give general, files, rules, connections or about.");
    // A link whose spaces came escaped is one link, whole, its spaces escaped again.
    EXPECT_EQ(scheme.open("rillvane://add?url=http://h/sp%20ace%20d.bin"), std::nullopt);
    EXPECT_EQ(scheme.open("RILLVANE://show"), std::nullopt);
    // Four of the eleven calls open a window. The refused ones leave no entry, and the rest stand
    // in the order of the calls.
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"downloads", "add https://example.com/a.zip",
                                                        "add http://h/sp%20ace%20d.bin", "downloads"}));
}

// The colon is needed but the slashes are not: rillvane:welcome counts, while the bare word
// rillvane doesn't. The scheme must match whole, so rillvanex is refused although it begins with
// the same letters.
TEST(LinkSchemeTest, TellsItsOwnLinksByTheirSchemeAsWritten) {
    EXPECT_TRUE(LinkScheme::isSchemeLink("rillvane://show"));
    EXPECT_TRUE(LinkScheme::isSchemeLink("rillvane:welcome"));
    EXPECT_TRUE(LinkScheme::isSchemeLink("RILLVANE://show")); // schemes are case-blind
    EXPECT_FALSE(LinkScheme::isSchemeLink("rillvane"));
    EXPECT_FALSE(LinkScheme::isSchemeLink("rillvanex://show"));
    EXPECT_FALSE(LinkScheme::isSchemeLink(""));
}

} // namespace
