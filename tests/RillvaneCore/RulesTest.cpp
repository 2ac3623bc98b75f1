#include "RillvaneCore/Rules.h"

#include "RillvaneCore/MimeTypes.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace RillvaneCore {
namespace {

using System::Json::parse;
using Match = Rule::Match;

// ---- File kinds ----

TEST(FileKindTest, CasesNamesAndStoredValuesInTableOrder) {
    struct Row {
        FileKind kind;
        std::string rawValue;
        std::string name;
        std::size_t extensionCount;
    };
    const std::vector<Row> rows{
        {FileKind::diskImages, "diskImages", "Disk images and installers", 14},
        {FileKind::archives, "archives", "Archives", 13},
        {FileKind::video, "video", "Video", 10},
        {FileKind::audio, "audio", "Audio", 10},
        {FileKind::documents, "documents", "Documents", 19},
        {FileKind::images, "images", "Images", 12},
    };
    ASSERT_EQ(FileKind::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].rawValue);
        const FileKind kind = FileKind::allCases()[i];
        EXPECT_EQ(kind, rows[i].kind);
        EXPECT_EQ(kind.rawValue(), rows[i].rawValue);
        EXPECT_EQ(kind.name(), rows[i].name);
        EXPECT_EQ(kind.extensions().size(), rows[i].extensionCount);
        EXPECT_EQ(FileKind::fromRawValue(rows[i].rawValue), kind);
        EXPECT_EQ(kind.toJson(), System::Json::Value(rows[i].rawValue));
        EXPECT_EQ(FileKind::fromJson(kind.toJson()), kind);
    }
}

TEST(FileKindTest, NoExtensionBelongsToTwoKinds) {
    std::set<std::string> seen;
    for (FileKind kind : FileKind::allCases()) {
        for (const std::string& extension : kind.extensions()) {
            EXPECT_TRUE(seen.insert(extension).second) << extension;
            EXPECT_EQ(extension.find('.'), std::string::npos);
        }
    }
}

// A Linux system's packages, installers and office files, under the types the shared MIME database gives them:
// each type names the extension, and a rule for the kind takes the file whatever the letter case of its name.
TEST(FileKindTest, LinuxPackagesAndOfficeFilesHaveTheirKind) {
    struct Case {
        std::string fileName;
        std::optional<std::string> mediaType; // the shared MIME database's, where it has one
        FileKind kind;
    };
    const std::vector<Case> cases{
        {"tool_1.0_amd64.deb", "application/vnd.debian.binary-package", FileKind::diskImages},
        {"tool-1.0.x86_64.rpm", "application/x-rpm", FileKind::diskImages},
        {"Tool-x86_64.AppImage", "application/x-iso9660-appimage", FileKind::diskImages},
        {"tool.flatpak", "application/vnd.flatpak", FileKind::diskImages},
        {"tool.flatpakref", "application/vnd.flatpak.ref", FileKind::diskImages},
        {"tool_1.0_amd64.snap", "application/vnd.snap", FileKind::diskImages},
        {"driver-installer.run", std::nullopt, FileKind::diskImages},
        {"slides.odp", "application/vnd.oasis.opendocument.presentation", FileKind::documents},
        {"drawing.ODG", "application/vnd.oasis.opendocument.graphics", FileKind::documents},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.fileName);
        const std::string extension = given.fileName.substr(given.fileName.rfind('.') + 1);
        for (FileKind kind : FileKind::allCases()) {
            EXPECT_EQ(Rule("r", Match::kind(kind)).fits(given.fileName, std::nullopt), kind == given.kind)
                << kind.rawValue();
        }
        if (given.mediaType) {
            std::string lower = extension;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(MimeTypes::preferredExtension(*given.mediaType), std::optional<std::string_view>(lower));
        }
    }
}

TEST(FileKindTest, OnlyTheExactStoredValuesRead) {
    for (const char* text : {"Archives", "archive", "", "fonts", "diskImages "}) {
        EXPECT_FALSE(FileKind::fromRawValue(text)) << text;
        EXPECT_THROW(FileKind::fromJson(System::Json::Value(text)), System::DecodingError) << text;
    }
    EXPECT_THROW(FileKind::fromJson(parse("3")), System::DecodingError);
    EXPECT_THROW(FileKind::fromJson(parse("null")), System::DecodingError);
}

// ---- Fitting ----

TEST(RuleTest, FitsByKindAndExtensions) {
    const Rule images("a", Match::kind(FileKind::images));
    const Rule archives("b", Match::kind(FileKind::archives));
    const Rule disks("c", Match::kind(FileKind::diskImages));
    const Rule typed("d", Match::extensions(Rule::extensions(".tar.gz")));
    const Rule emptyEntry("e", Match::extensions({""}));
    struct Case {
        const Rule& rule;
        std::string fileName;
        bool fits;
    };
    const std::vector<Case> cases{
        {disks, "Setup.DMG", true},
        {archives, "backup.tar.gz", true},
        {typed, "backup.tar.gz", true},
        {typed, "backup.TAR", true},
        {typed, "backup.zip", false},
        {images, "photo.jpeg", true},
        {images, "photo.jpeg.part", false}, // only the last extension counts
        {images, "jpg", false},             // no dot: empty extension
        {typed, "gz", false},
        {images, ".png", false}, // a leading dot starts a hidden name, not an extension
        {images, "photo.", false},
        {images, "", false},
        {emptyEntry, "README", true}, // an empty entry is the empty extension
        {emptyEntry, "a.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rule.fits(c.fileName, "example.com"), c.fits) << c.rule.id << " " << c.fileName;
        EXPECT_EQ(c.rule.fits(c.fileName, std::nullopt), c.fits) << c.rule.id << " " << c.fileName;
    }
}

TEST(RuleTest, ExtensionEntriesAreComparedAsStored) {
    // A hand-built entry in upper case never equals the lower-cased extension of a name.
    EXPECT_FALSE(Rule("x", Match::extensions({"ZIP"})).fits("a.ZIP", std::nullopt));
}

TEST(RuleTest, FitsBySite) {
    struct Case {
        std::string site;
        std::optional<std::string> host;
        bool fits;
    };
    const std::vector<Case> cases{
        {"example.com", "example.com", true},
        {"example.com", "cdn.example.com", true},
        {"example.com", "a.b.example.com", true},
        {"example.com", "EXAMPLE.COM", true},
        {"example.com", "Dl.Example.Com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil.net", false},
        {"example.com", "example.org", false},
        {"example.com", std::nullopt, false},
        {"", "example.com", false},
        {"", "", false},
        {"", std::nullopt, false},
        {"Example.com", "example.com", false}, // the site is compared as stored
    };
    for (const Case& c : cases) {
        const Rule rule("s", Match::site(c.site));
        std::optional<std::string_view> host;
        if (c.host) {
            host = *c.host;
        }
        EXPECT_EQ(rule.fits("file.zip", host), c.fits) << c.site << " / " << c.host.value_or("(none)");
    }
}

// ---- Normalisers ----

TEST(RuleTest, SiteFromTypedText) {
    struct Case {
        std::string typed;
        std::string site;
    };
    const std::vector<Case> cases{
        {"https://www.Example.com:8080/path/file?q=1", "example.com"},
        {"www.example.com", "example.com"},
        {"example.com", "example.com"},
        {"https://example.com", "example.com"},
        {"  \tExample.COM/downloads \t", "example.com"},
        {"ftp://user:secret@mirror.example.org/pub", "mirror.example.org"},
        {"user@files.example.net:21", "files.example.net"},
        {"www.www.example.com", "www.example.com"}, // removed once
        {"", ""},
        {"   ", ""},
        {"WWW.", ""},
        {"not a host", "not a host"},
        {" WWW.Not A Host ", "not a host"},
        {"\nexample.com", "\nexample.com"}, // line breaks are not white space here
        {std::string("exa\0mple.com", 12), std::string("exa\0mple.com", 12)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rule::site(c.typed), c.site) << c.typed;
    }
}

TEST(RuleTest, ExtensionsFromTypedText) {
    struct Case {
        std::string typed;
        std::vector<std::string> extensions;
    };
    const std::vector<Case> cases{
        {".ZIP, .tar.gz", {"zip", "tar", "gz"}},
        {"dmg iso;*.PKG", {"dmg", "iso", "pkg"}},
        {"mp3,mp3", {"mp3", "mp3"}},
        {"7z", {"7z"}},
        {"", {}},
        {" .,;*- ", {}},
        {"ÉPUB", {"épub"}},
        {"e\xcc\x81t\xc3\xa9", {"e\xcc\x81t\xc3\xa9"}}, // a combining accent stays with its letter
        {"\xd9\xa3gp", {"\xd9\xa3gp"}},                 // digits of other scripts count as numbers
        {"x\xc2\xbdy", {"x\xc2\xbdy"}},                 // so do other numeric characters
        {"a\xff"
         "b",
         {"a", "b"}}, // invalid UTF-8 separates
        {std::string("a\0b", 3), {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rule::extensions(c.typed), c.extensions) << c.typed;
    }
}

TEST(RuleTest, HostileTextNeverFails) {
    const std::string huge(1 << 16, 'a');
    for (const std::string& text : {std::string("\xff\xfe://\xc3"), std::string("https://\xed\xa0\x80.com"),
                                    std::string("http://[::1"), huge, "https://" + huge, huge + ".zip"}) {
        EXPECT_NO_THROW(Rule::site(text));
        EXPECT_NO_THROW(Rule::extensions(text));
        EXPECT_NO_THROW(Rule("s", Match::site("a")).fits(text, text));
        EXPECT_NO_THROW(Rule("k", Match::kind(FileKind::archives)).fits(text, text));
    }
    EXPECT_EQ(Rule::extensions(huge + ".zip"), (std::vector<std::string>{huge, "zip"}));
}

// ---- Queries ----

TEST(RuleListTest, FolderRulePassesOverRulesWithoutFolder) {
    const RuleList list{{
        Rule("cap", Match::site("example.com"), std::nullopt, 2),
        Rule("video", Match::kind(FileKind::video), "~/Movies"),
        Rule("site", Match::site("example.com"), "~/Example"),
        Rule("late", Match::kind(FileKind::archives), "~/Archives"),
    }};
    EXPECT_EQ(list.folderRule("a.zip", "dl.example.com"), list.rules[2]);
    EXPECT_EQ(list.folderRule("a.MKV", "dl.example.com"), list.rules[1]);
    EXPECT_EQ(list.folderRule("a.zip", "other.org"), list.rules[3]);
    EXPECT_EQ(list.folderRule("a.zip", std::nullopt), list.rules[3]);
    EXPECT_EQ(list.folderRule("a.txt", std::nullopt), std::nullopt);
    EXPECT_EQ(RuleList{}.folderRule("a.zip", "example.com"), std::nullopt);
}

TEST(RuleListTest, ConnectionsIsTheSmallestFittingSiteCap) {
    const Rule four("4", Match::site("example.com"), std::nullopt, 4);
    const Rule two("2", Match::site("cdn.example.com"), "~/X", 2);
    const Rule uncapped("n", Match::site("example.com"));
    const Rule kindCap("k", Match::kind(FileKind::archives), std::nullopt, 1);
    const Rule extensionCap("e", Match::extensions({""}), std::nullopt, 1);
    const Rule otherSite("o", Match::site("example.org"), std::nullopt, 1);
    const Rule emptySite("z", Match::site(""), std::nullopt, 1);

    EXPECT_EQ((RuleList{{four, two}}).connections("a.cdn.example.com"), 2);
    EXPECT_EQ((RuleList{{two, four}}).connections("a.cdn.example.com"), 2);
    EXPECT_EQ((RuleList{{two, four}}).connections("www.example.com"), 4);
    EXPECT_EQ((RuleList{{uncapped, kindCap, extensionCap, otherSite, emptySite}}).connections("example.com"),
              std::nullopt);
    EXPECT_EQ((RuleList{{four, kindCap}}).connections("EXAMPLE.com"), 4);
    EXPECT_EQ((RuleList{{four}}).connections(std::nullopt), std::nullopt);
    EXPECT_EQ(RuleList{}.connections("example.com"), std::nullopt);
    // Stored values come back as they are.
    EXPECT_EQ((RuleList{{Rule("0", Match::site("example.com"), std::nullopt, 0), four}}).connections("example.com"), 0);
}

// ---- JSON ----

TEST(RuleJsonTest, WrittenForm) {
    EXPECT_EQ(Rule("a", Match::kind(FileKind::archives)).toJson(), parse(R"({"id":"a","match":{"kind":"archives"}})"));
    EXPECT_EQ(Rule("b", Match::extensions({"tar", "gz"}), "~/Downloads/Archives", 3).toJson(),
              parse(R"({"id":"b","match":{"extensions":["tar","gz"]},"folder":"~/Downloads/Archives",
                        "connections":3})"));
    EXPECT_EQ(Rule("c", Match::site("example.com"), std::nullopt, 2).toJson(),
              parse(R"({"id":"c","match":{"site":"example.com"},"connections":2})"));
    EXPECT_EQ(Match::extensions({}).toJson(), parse(R"({"extensions":[]})"));
}

TEST(RuleJsonTest, RoundTrip) {
    const std::vector<Rule> rules{
        Rule("1", Match::kind(FileKind::diskImages)),
        Rule("2", Match::extensions({}), "/tmp"),
        Rule("3", Match::extensions({"zip", "zip", "épub"}), "~/A \"quoted\" folder", -1),
        Rule("4", Match::site(""), std::nullopt, INT64_MAX),
        Rule("5", Match::site("example.com"), "~", INT64_MIN),
    };
    for (const Rule& rule : rules) {
        EXPECT_EQ(Rule::fromJson(parse(System::Json::dump(rule.toJson()))), rule) << rule.id;
    }
}

TEST(RuleJsonTest, ReadingMatches) {
    struct Case {
        std::string json;
        Match match;
    };
    const std::vector<Case> cases{
        {R"({"kind":"video"})", Match::kind(FileKind::video)},
        {R"({"kind":null,"site":"Mirror"})", Match::site("mirror")},
        {R"({"extensions":["ZIP"]})", Match::extensions({"zip"})},
        {R"({"extensions":[]})", Match::extensions({})},
        {R"({"site":"WWW.Example.com "})", Match::site("www.example.com ")}, // no trimming or stripping here
        {R"({"site":"a","extensions":["b"],"kind":"audio"})", Match::kind(FileKind::audio)},
        {R"({"site":"a","extensions":["b"]})", Match::extensions({"b"})},
        {R"({"extensions":null,"site":"a","other":1})", Match::site("a")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Match::fromJson(parse(c.json)), c.match) << c.json;
    }
}

TEST(RuleJsonTest, BadMatchesFail) {
    for (const char* json : {
             R"({"kind":"fonts","site":"example.com"})", // a bad kind is not passed over
             R"({"kind":"Video"})",
             R"({"kind":1})",
             R"({"extensions":"zip"})",
             R"({"extensions":["zip",1]})",
             R"({"extensions":[null]})",
             R"({"site":5})",
             R"({"site":["a"]})",
             R"(["site"])",
             R"("site")",
             R"(null)",
         }) {
        EXPECT_THROW(Match::fromJson(parse(json)), System::DecodingError) << json;
    }
    for (const char* json : {R"({})", R"({"kind":null,"extensions":null,"site":null})", R"({"Site":"a"})"}) {
        try {
            Match::fromJson(parse(json));
            ADD_FAILURE() << json;
        } catch (const System::DecodingError& error) {
            EXPECT_STREQ(error.what(), "No kind, extensions or site") << json;
        }
    }
}

TEST(RuleJsonTest, ReadingRules) {
    EXPECT_EQ(Rule::fromJson(parse(R"({"id":"x","match":{"site":"a"},"folder":null,"connections":null,"extra":[]})")),
              Rule("x", Match::site("a")));
    for (const char* json : {
             R"({"match":{"site":"a"}})",
             R"({"id":"x"})",
             R"({"id":null,"match":{"site":"a"}})",
             R"({"id":"x","match":null})",
             R"({"id":1,"match":{"site":"a"}})",
             R"({"id":"x","match":{}})",
             R"({"id":"x","match":{"site":"a"},"folder":1})",
             R"({"id":"x","match":{"site":"a"},"connections":"2"})",
             R"({"id":"x","match":{"site":"a"},"connections":2.0})",
             R"({"id":"x","match":{"site":"a"},"connections":9223372036854775808})",
             R"([])",
         }) {
        EXPECT_THROW(Rule::fromJson(parse(json)), System::DecodingError) << json;
    }
}

} // namespace
} // namespace RillvaneCore
