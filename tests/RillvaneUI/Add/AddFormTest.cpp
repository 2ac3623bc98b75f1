/*
 * Tests the model behind the form for adding downloads, without opening a window. A form takes its
 * first links, referrer and clipboard source at construction, then its link text, checksum text
 * and chosen folder through setters. The tests read it back through shown(), which gives the
 * titles, notes and flags a window would display, and through adding(), which gives what Download
 * would hand on, or nothing. The settings' folder and the rules aren't held by the form: they are
 * passed in with each call that needs them. Tables of typed text and expected answers carry the
 * bulk of the checks.
 */
#include "RillvaneUI/Add/AddForm.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using RillvaneCore::Checksum;
using RillvaneCore::FileKind;
using RillvaneCore::Rule;
using RillvaneCore::RuleList;
using RillvaneUI::AddForm;

// Dereferences the parse result unchecked, so it must be given text that parses as a URL.
System::Url url(std::string_view text) {
    return *System::Url::parse(text);
}

// The form starts with no links, no referrer and no clipboard source, so its text is exactly what
// the case sets.
AddForm formWith(std::string text, std::string checksum = "") {
    AddForm form({}, std::nullopt, {});
    form.setText(std::move(text));
    form.setChecksumText(std::move(checksum));
    return form;
}

// The lengths matter here, not the digits: 64 hex digits are read as SHA-256, 40 as SHA-1 and 32
// as MD5, even when no algorithm is named.
const std::string sha256 = std::string(64, 'a');
const std::string sha1 = std::string(40, 'b');
const std::string md5 = std::string(32, 'c');
const std::string seriesNote =
    "For files in a series, put the numbers in brackets: part[01-20].zip is part01.zip to part20.zip.";
const System::Url settingsFolder = System::Url::file("/settings/Downloads", true);

TEST(AddFormTest, OpensWithTheGivenLinksElseTheFirstOnTheClipboard) {
    const std::vector<System::Url> three{url("https://a.com/1.zip"), url("https://b.com/2.zip"), url("http://c.com/3")};
    int asked = 0;
    // Counts its calls, so the test can tell a clipboard that was asked and ignored from one that
    // was never asked.
    const AddForm::ClipboardLinks clipboard = [&] {
        ++asked;
        return three;
    };

    EXPECT_EQ(AddForm({three[0], three[1]}, std::nullopt, clipboard).text(),
              "https://a.com/1.zip\nhttps://b.com/2.zip");
    EXPECT_EQ(asked, 0) << "given links leave the clipboard alone";
    // The clipboard offers three links but only the first is taken, while links given outright are
    // all used, one per line.
    EXPECT_EQ(AddForm({}, std::nullopt, clipboard).text(), "https://a.com/1.zip");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(AddForm({}, std::nullopt, [] { return std::vector<System::Url>{}; }).text(), "");
    // A form must also cope with having no clipboard source at all, not just with a source that
    // returns an empty list.
    EXPECT_EQ(AddForm({}, std::nullopt, {}).text(), "");

    const AddForm fresh({three[2]}, url("https://page.com/"), clipboard);
    EXPECT_EQ(fresh.checksumText(), "");
    EXPECT_EQ(fresh.chosenFolder(), std::nullopt);
    EXPECT_EQ(fresh.referrer(), url("https://page.com/"));
}

TEST(AddFormTest, TitlesNotesAndTheChecksumSectionFollowTheLinksOfTheText) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string title;
        std::string button;
        std::string rangeNote;
    };
    // The count is of distinct links after ranges are expanded, capped at 1000: [1-5000] stops at
    // 1000 and carries the same note as [1-1000], while [1-999] stays under the cap. In the mixed
    // case 3 + 4 + 1 links make 8. One range on its own reports its own size, so file[1-3] says 3
    // with no link present. Several ranges report the links of the whole text, so two ranges on
    // plain words beside one link say 1. The range [5-5] yields a single link and leaves the usual
    // hint in place.
    const std::vector<Case> cases = {
        {"", 0, "Download a file", "Download", seriesNote},
        {"no links here, ftp://x.com/a mailto:a@b.c", 0, "Download a file", "Download", seriesNote},
        {"https://a.com/x", 1, "Download a file", "Download", seriesNote},
        {"https://a.com/x\nhttps://a.com/x", 1, "Download a file", "Download", seriesNote},
        {"https://a.com/x\nhttps://b.com/y", 2, "Download 2 files", "Download 2", seriesNote},
        // Links are found anywhere, not only one per line.
        {"see https://a.com/x, and (https://b.com/y) too", 2, "Download 2 files", "Download 2", seriesNote},
        {"https://a.com/part[01-20].zip", 20, "Download 20 files", "Download 20", "That range makes 20 links."},
        {"https://a.com/f[1-5000]", 1000, "Download 1000 files", "Download 1000",
         "That range makes 1000 links, the most at once."},
        {"https://a.com/f[1-1000]", 1000, "Download 1000 files", "Download 1000",
         "That range makes 1000 links, the most at once."},
        {"https://a.com/f[1-999]", 999, "Download 999 files", "Download 999", "That range makes 999 links."},
        // A word need not be a link to count as a range.
        {"file[1-3]", 0, "Download a file", "Download", "That range makes 3 links."},
        {"https://a.com/a[1-3] https://a.com/b[1-4]\thttps://a.com/plain", 8, "Download 8 files", "Download 8",
         "Those ranges make 8 links in all."},
        {"x[1-3]\u2003y[1-2] https://a.com/z", 1, "Download a file", "Download", "Those ranges make 1 links in all."},
        {"https://a.com/x[5-5]", 1, "Download a file", "Download", seriesNote},
    };
    for (const Case& c : cases) {
        // No rules are passed, as this table is about text and counts alone.
        const AddForm::Shown shown = formWith(c.text).shown(settingsFolder, {});
        EXPECT_EQ(shown.count, c.count) << c.text;
        EXPECT_EQ(shown.title, c.title) << c.text;
        EXPECT_EQ(shown.downloadTitle, c.button) << c.text;
        EXPECT_EQ(shown.rangeNote, c.rangeNote) << c.text;
        // This equality holds because the checksum text is empty in every case here.
        EXPECT_EQ(shown.showsChecksum, c.count <= 1) << c.text;
        EXPECT_EQ(shown.canDownload, c.count > 0) << c.text;
    }
}

TEST(AddFormTest, WhileTheTextHoldsNoLinkTheNoteSaysWhy) {
    struct Case {
        std::string text;
        std::optional<std::string> note;
    };
    const std::string prompt = "Type or paste a link that starts with http:// or https://.";
    const std::string none = "There's no link here: a link starts with http:// or https://.";
    // Blank text, including spaces, tabs and line breaks, gets the prompt. Words without an http
    // or https link get the other message, even a word with a range such as file[1-3]. One link
    // anywhere in the text is enough to drop the note.
    const std::vector<Case> cases{
        {"", prompt},
        {" \n\t", prompt},
        {"just words", none},
        {"ftp://example.com/a.zip", none},
        {"file[1-3]", none},
        {"https://example.com/a.zip", std::nullopt},
        {"words then https://example.com/a.zip", std::nullopt},
    };
    for (const Case& c : cases) {
        RillvaneUI::AddForm form({}, std::nullopt, {});
        form.setText(c.text);
        const auto shown = form.shown(System::Url::file("/tmp", true), {});
        EXPECT_EQ(shown.linkNote, c.note) << c.text;
        // With an empty checksum the missing link is the only thing that can hold Download back,
        // so the flag and the note must be exact opposites.
        EXPECT_EQ(shown.canDownload, !c.note.has_value()) << c.text;
    }
}

TEST(AddFormTest, TheChecksumFieldNotesWhatItHoldsAndBlocksDownloadWhenUnreadable) {
    struct Case {
        std::string text;
        std::string checksum;
        std::optional<AddForm::Note> note;
        bool canDownload;
    };
    const std::string one = "https://a.com/x.iso";
    const std::string two = "https://a.com/x.iso https://a.com/y.iso";
    // The second field is true just for the unreadable checksum; the notes that name an algorithm
    // carry false.
    const AddForm::Note unknown{"That isn't a checksum Rillvane knows.", true};
    // A digest may have a label before it, with spaces around the whole, or a file name after it
    // as checksum tools print it. Spaces, tabs and no-break spaces alone count as an empty field.
    // At 63 digits the text is one short of SHA-256 and matches no algorithm. The last case shows
    // that a readable checksum doesn't make up for a missing link.
    const std::vector<Case> cases = {
        {one, "", std::nullopt, true},
        {one, " \t \u00A0", std::nullopt, true},
        {one, sha256, AddForm::Note{"SHA-256: checked once every byte is in.", false}, true},
        {one, "  SHA1: " + sha1 + "  ", AddForm::Note{"SHA-1: checked once every byte is in.", false}, true},
        {one, md5 + "  x.iso", AddForm::Note{"MD5: checked once every byte is in.", false}, true},
        {one, "not a digest", unknown, false},
        {one, std::string(63, 'a'), unknown, false},
        // Line breaks are not trimmed away: they are text that holds no digest.
        {one, "\n", unknown, false},
        // Hidden with two links, an unreadable checksum still holds Download back.
        {two, "not a digest", unknown, false},
        {two, sha256, AddForm::Note{"SHA-256: checked once every byte is in.", false}, true},
        {"", sha256, AddForm::Note{"SHA-256: checked once every byte is in.", false}, false},
    };
    for (const Case& c : cases) {
        const AddForm::Shown shown = formWith(c.text, c.checksum).shown(settingsFolder, {});
        EXPECT_EQ(shown.checksumNote, c.note) << c.text << " / " << c.checksum;
        EXPECT_EQ(shown.canDownload, c.canDownload) << c.text << " / " << c.checksum;
        // Ties the flag to the action: adding() must give a value exactly when shown() says that
        // Download is possible, or the button would be enabled with nothing to add.
        EXPECT_EQ(formWith(c.text, c.checksum).adding().has_value(), c.canDownload) << c.checksum;
    }
}

TEST(AddFormTest, TheRuleLineNamesTheRuleForTheFirstLinkUntilAFolderIsChosen) {
    // The folders are written in three ways: under ~, absolute with a trailing slash, and as a
    // bare name. The rule line shows just the last part of each, so "/srv/Films/" reads as Films.
    const RuleList rules{{
        Rule("none", Rule::Match::extensions({"dmg"})), // no folder: passed over
        Rule("dmg", Rule::Match::extensions({"dmg"}), "~/Installers"),
        Rule("site", Rule::Match::site("videos.example"), "/srv/Films/"),
        Rule("archives", Rule::Match::kind(FileKind::archives), "Archive Folder"),
    }};
    struct Case {
        std::string text;
        std::optional<std::string> ruleId;
        std::optional<std::string> line;
    };
    // The site rule for videos.example also takes its www host, and extensions match whatever
    // their case, with the query left out. The last case ends in .dmg but holds no link, so no
    // rule applies.
    const std::vector<Case> cases = {
        {"https://a.com/setup.dmg", "dmg",
         "Unless the server names it differently, it goes to \u201cInstallers\u201d, by the rule for files ending "
         "in .dmg."},
        // Only the first link counts.
        {"https://a.com/readme.txt https://a.com/setup.dmg", std::nullopt, std::nullopt},
        {"https://www.videos.example/clip.mp4", "site",
         "Unless the server names it differently, it goes to \u201cFilms\u201d, by the rule for videos.example."},
        {"https://a.com/b.tar.gz", "archives",
         "Unless the server names it differently, it goes to \u201cArchive Folder\u201d, by the rule for archives."},
        // The name comes from the link's path, percent-encoding removed.
        {"https://a.com/My%20Disk.DMG?x=1", "dmg",
         "Unless the server names it differently, it goes to \u201cInstallers\u201d, by the rule for files ending "
         "in .dmg."},
        {"file[1-3].dmg", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const AddForm form = formWith(c.text);
        const std::optional<Rule> rule = form.rule(rules);
        // Reduces the rule to its id, so that the table can name the expected rule by a string and
        // "no rule" by nullopt.
        EXPECT_EQ(rule ? std::optional<std::string>(rule->id) : std::nullopt, c.ruleId) << c.text;
        EXPECT_EQ(form.shown(settingsFolder, rules).ruleLine, c.line) << c.text;
    }

    AddForm chosen = formWith("https://a.com/setup.dmg");
    // Choosing a folder overrides the rules altogether, so both the rule and its line must go
    // although the link still matches.
    chosen.choose(System::Url::file("/elsewhere", true));
    EXPECT_EQ(chosen.rule(rules), std::nullopt);
    EXPECT_EQ(chosen.shown(settingsFolder, rules).ruleLine, std::nullopt);
    // A rule without a folder has no destination to name, so there is no sentence to build.
    EXPECT_EQ(AddForm::ruleLine(Rule("bare", Rule::Match::site("x.com"))), std::nullopt);
}

TEST(AddFormTest, TheFolderShownIsTheChosenOneElseTheSettingsOne) {
    // Gives the test a home folder of its own; the tooltips below are shortened against it.
    TestSupport::TempHome home;
    AddForm form = formWith("https://a.com/x");
    const System::Url inHome = System::Url::file(home.home() / "Downloads", true);
    AddForm::Shown shown = form.shown(inHome, {});
    EXPECT_EQ(shown.folder, inHome);
    EXPECT_EQ(shown.folderName, "Downloads");
    EXPECT_EQ(shown.folderTooltip, "~/Downloads");

    // This folder lies outside the home, so its tooltip keeps the full path instead of starting
    // with ~.
    form.choose(System::Url::file("/srv/Big Files", true));
    shown = form.shown(inHome, {});
    EXPECT_EQ(shown.folderName, "Big Files");
    EXPECT_EQ(shown.folderTooltip, "/srv/Big Files");
    // A second choice replaces the first.
    form.choose(System::Url::file(home.home() / "b", true));
    EXPECT_EQ(form.shown(inHome, {}).folderTooltip, "~/b");
}

TEST(AddFormTest, DownloadAddsEachLinkInOrderWithTheChosenFolderReferrerAndChecksumItShould) {
    using Adding = AddForm::Adding;
    const System::Url page = url("https://page.com/list");
    const System::Url chosen = System::Url::file("/chosen", true);
    const Checksum digest(Checksum::Algorithm::sha256, sha256);
    struct Case {
        std::string what;
        std::string text;
        std::string checksum;
        std::optional<System::Url> folder;
        std::optional<Adding> adding;
    };
    // One digest can't describe two files, so a readable checksum is dropped for two links, yet an
    // unreadable one still stops the whole addition. The series [08-11] keeps its zero padding:
    // p08, p09, p10, p11. A folder left at nullopt means that none was chosen, not that the
    // settings' folder was copied in.
    const std::vector<Case> cases = {
        {"one link with a digest", "https://a.com/x.iso", "sha256 " + sha256, std::nullopt,
         Adding{{url("https://a.com/x.iso")}, std::nullopt, digest, page}},
        {"two links: no checksum", "https://a.com/1 https://a.com/2", sha256, std::nullopt,
         Adding{{url("https://a.com/1"), url("https://a.com/2")}, std::nullopt, std::nullopt, page}},
        {"spaces only", "https://a.com/1", "  ", std::nullopt,
         Adding{{url("https://a.com/1")}, std::nullopt, std::nullopt, page}},
        {"a chosen folder, repeats dropped", "https://a.com/1\nhttps://a.com/1\nhttps://a.com/2", "", chosen,
         Adding{{url("https://a.com/1"), url("https://a.com/2")}, chosen, std::nullopt, page}},
        {"a series, ascending", "https://a.com/p[08-11].zip", "", std::nullopt,
         Adding{{url("https://a.com/p08.zip"), url("https://a.com/p09.zip"), url("https://a.com/p10.zip"),
                 url("https://a.com/p11.zip")},
                std::nullopt,
                std::nullopt,
                page}},
        {"no link", "just words", "", std::nullopt, std::nullopt},
        {"an unreadable checksum", "https://a.com/1", "nope", std::nullopt, std::nullopt},
        {"an unreadable checksum with two links", "https://a.com/1 https://a.com/2", "nope", std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Built directly and not through formWith(), which leaves the referrer out.
        AddForm form({}, page, {});
        form.setText(c.text);
        form.setChecksumText(c.checksum);
        if (c.folder) {
            form.choose(*c.folder);
        }
        // Compares the whole result at once, so a case that expects nullopt fails if anything at
        // all would be added.
        EXPECT_EQ(form.adding(), c.adding) << c.what;
    }
}

} // namespace
