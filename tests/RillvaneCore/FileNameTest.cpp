/*
 * Follows a file name from untrusted text to a free name on disk. `suggested` picks a name from
 * the header, the link or a default, passes it through the rules of `clean`, and adds an extension
 * for the media type when there is none; `unique` then numbers it until the caller's predicate
 * reports it free. Byte limits tie these steps together: a cleaned name leaves room for a copy
 * number, and a numbered one still leaves room for the partial-file suffix. Expected lengths in
 * the tables are worked out from those limits, so changing a limit means recalculating them.
 */
#include "RillvaneCore/FileName.h"

#include "System/Unicode.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace RillvaneCore {
namespace {

using std::string_literals::operator""s;

// The count is in pieces, not bytes: 100 euro signs of three bytes each make 300 bytes. That lets
// the tests set exact byte lengths with multi-byte characters.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// A link that doesn't parse is recorded as a failure, but a fixed address is returned so that the
// caller never dereferences an empty optional. ASSERT_TRUE can't be used here, as it needs a
// function returning void.
System::Url link(std::string_view text) {
    auto url = System::Url::parse(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : *System::Url::parse("https://example.com/");
}

// The expected lengths below are built on these two numbers. Their difference is 7 bytes, the
// length of " (9999)".
static_assert(FileName::nameLimit == 239 && FileName::numberedLimit == 246);
// Ties the limits together at compile time: the longest cleaned name, the room for a copy number
// and the partial-file suffix fill `maxBytes` exactly, so one can't be changed without another.
static_assert(FileName::nameLimit + FileName::copyNumberReserve + FileName::partialSuffix.size() == FileName::maxBytes);

// ---- Cleaning ----

TEST(FileNameCleanTest, ReplacesTrimsAndDropsLeadingDots) {
    // An `expected` of nullopt means that nothing usable as a name is left.
    struct Row {
        std::string input;
        std::optional<std::string> expected;
    };
    // Order matters here. Separators become "-" and control or invisible characters become spaces,
    // then the ends are trimmed, leading dots are dropped, and the ends are trimmed again. So
    // "../../etc/passwd" first becomes "..-..-etc-passwd" and then "-..-etc-passwd". Dots are
    // dropped only once: ". .profile" loses its first dot and the space, and keeps the dot of
    // ".profile". Trimming touches only the ends, which is why "width .txt" keeps its inner space.
    // Each invalid byte in the UTF-8 row becomes its own U+FFFD.
    const std::vector<Row> rows{
        {"report.pdf", "report.pdf"},
        {"a/b:c\\d.txt", "a-b-c-d.txt"},
        {"line\tone\ntwo.txt", "line one two.txt"},
        {"nul\0byte.bin"s, "nul byte.bin"},
        {"\uFEFFzero\u200Bwidth\u2060.txt", "zero width .txt"},
        {"\u202Efdp.exe", "fdp.exe"},
        {"\u00A0\u3000 spaced name.zip \t\r\n\u2029", "spaced name.zip"},
        {"...", std::nullopt},
        {".hidden", "hidden"},
        {"  ..name.zip", "name.zip"},
        {". .profile", ".profile"},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"\x01\x1F\x7F\u0085", std::nullopt},
        {"../../etc/passwd", "-..-etc-passwd"},
        {"bad\xFF\xFEutf8.txt", "bad\uFFFD\uFFFDutf8.txt"},
        {"caf\u00E9 \U0001F600.txt", "caf\u00E9 \U0001F600.txt"},
        // "." and ".." would name the folder or its parent, so they are not names.
        {". .", std::nullopt},
        {". ..", std::nullopt},
        {"..", std::nullopt},
        {". ...", "..."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FileName::clean(row.input), row.expected) << row.input;
    }
}

TEST(FileNameCleanTest, CutsLongNamesSoNumberedPartialFilesStillFit) {
    const std::string a(500, 'a');
    struct Row {
        std::string name;
        std::string input;
        std::string expected;
    };
    // The stem is cut and the extension kept as long as it has at most 20 bytes: 239 - 4 leaves
    // 235 for a stem before ".zip", and 239 - 21 leaves 218 before a dot and 20 letters. With 21
    // letters the whole name is cut flat at 239. Cuts fall between whole characters, so a result
    // may be shorter than the limit: 235 bytes hold 78 euro signs (234 bytes) or 29 flags of 8
    // bytes (232).
    const std::vector<Row> rows{
        {"at the limit", a.substr(0, 235) + ".zip", a.substr(0, 235) + ".zip"},
        {"one over", a.substr(0, 236) + ".zip", a.substr(0, 235) + ".zip"},
        {"300-byte stem", a.substr(0, 300) + ".zip", a.substr(0, 235) + ".zip"},
        {"no extension", a.substr(0, 300), a.substr(0, 239)},
        {"20-byte extension kept", a.substr(0, 300) + "." + std::string(20, 'e'),
         a.substr(0, 218) + "." + std::string(20, 'e')},
        {"21-byte extension cut", a.substr(0, 300) + "." + std::string(21, 'e'), a.substr(0, 239)},
        {"long extension cut", "x." + a, "x." + a.substr(0, 237)},
        {"three-byte characters", repeat("\u20AC", 100) + ".txt", repeat("\u20AC", 78) + ".txt"},
        {"combining accents stay with their letter", repeat("e\u0301", 100), repeat("e\u0301", 79)},
        {"flags are never split", repeat("\U0001F1E9\U0001F1EA", 40) + ".png",
         repeat("\U0001F1E9\U0001F1EA", 29) + ".png"},
        {"the cut is not trimmed", a.substr(0, 234) + " " + a + ".zip", a.substr(0, 234) + " .zip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cleaned = FileName::clean(row.input);
        // Stops before the lines below read an empty optional.
        ASSERT_TRUE(cleaned);
        EXPECT_EQ(*cleaned, row.expected);
        EXPECT_LE(cleaned->size(), FileName::nameLimit);
        // The reason for the limit: even with a four-digit copy number and the partial-file
        // suffix, the name must fit in `maxBytes`.
        EXPECT_LE(cleaned->size() + std::string_view(" (9999)").size() + FileName::partialSuffix.size(),
                  FileName::maxBytes);
    }
}

TEST(FileNameCleanTest, ACharacterTooLongToKeepLeavesNothing) {
    // One letter with hundreds of accents is one character of 401 bytes; an empty name or ".zip" is no answer.
    const std::string huge = "a" + repeat("\u0301", 200);
    EXPECT_EQ(FileName::clean(huge), std::nullopt);
    // The extension would fit, but no part of the stem does, and the name is refused instead of
    // being reduced to its ending.
    EXPECT_EQ(FileName::clean(huge + ".zip"), std::nullopt);
    // 201 bytes are the letter and 100 accents of two bytes, still one character but below the
    // limit, so it is kept whole.
    EXPECT_EQ(FileName::clean(huge.substr(0, 201)), huge.substr(0, 201));
}

// Exact results are left open here; what counts is that any name given is non-empty, within the
// limit, valid UTF-8 and free of slashes and NULs. The inputs include a megabyte of text,
// four-byte sequences broken off halfway, and a direction override followed by a lone lead byte.
TEST(FileNameCleanTest, HostileTextGivesBoundedValidNames) {
    const std::vector<std::string> inputs{
        std::string(1 << 20, 'x'), repeat("\xF0\x9F", 5000),         std::string(10000, '\0'),
        repeat("/\\:", 1000),      repeat("\xE2\x80\xAE\xC3", 4000), repeat(".", 100000) + "x",
    };
    for (const std::string& input : inputs) {
        auto cleaned = FileName::clean(input);
        // No name is an accepted answer too: 10000 NULs turn into spaces and are trimmed away.
        if (cleaned) {
            EXPECT_FALSE(cleaned->empty());
            EXPECT_LE(cleaned->size(), FileName::nameLimit);
            EXPECT_TRUE(System::Unicode::isValidUtf8(*cleaned));
            EXPECT_EQ(cleaned->find('/'), std::string::npos);
            EXPECT_EQ(cleaned->find('\0'), std::string::npos);
        }
    }
}

// ---- Extensions and splitting ----

TEST(FileNameSplitTest, ExtensionsAndCompoundArchives) {
    // `extension` is the last part without its dot, as `FileName::extension` gives it. `ext` is
    // what `split` gives: with the dot, and with the inner part of a compound ending.
    struct Row {
        std::string name;
        std::string extension;
        std::string stem;
        std::string ext;
    };
    // A compound ending is taken only if a stem remains before it, so "tar.gz" and ".tar.gz" split
    // at the last dot alone. The inner part must match as a whole, which "star" does not. It is
    // matched without regard to case and given back in lower case, while the outer part keeps its
    // spelling: ".TAR.gz" becomes ".tar.gz", but ".tar.XZ" stays. Stem and extension joined
    // therefore don't always spell the original name. A trailing dot or a lone leading dot starts
    // no extension.
    const std::vector<Row> rows{
        {"report.pdf", "pdf", "report", ".pdf"},
        {"README", "", "README", ""},
        {"archive.tar.gz", "gz", "archive", ".tar.gz"},
        {"tar.gz", "gz", "tar", ".gz"},
        {"name.tar", "tar", "name", ".tar"},
        {"Archive.TAR.gz", "gz", "Archive", ".tar.gz"},
        {"x.cpio.bz2", "bz2", "x", ".cpio.bz2"},
        {"site.tar.zip", "zip", "site", ".tar.zip"},
        {"a.b.tar.XZ", "XZ", "a.b", ".tar.XZ"},
        {"notes.star.gz", "gz", "notes.star", ".gz"},
        {".tar.gz", "gz", ".tar", ".gz"},
        {".bashrc", "", ".bashrc", ""},
        {"name.", "", "name.", ""},
        {"a..gz", "gz", "a.", ".gz"},
        {"", "", "", ""},
        {"\xFF.\xFE", "\xFE", "\xFF", ".\xFE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FileName::extension(row.name), row.extension);
        EXPECT_EQ(FileName::split(row.name), (FileName::Parts{row.stem, row.ext}));
    }
    EXPECT_EQ(FileName::withoutExtension("report.pdf"), "report");
    // A name without an extension comes back whole, trailing dot included.
    EXPECT_EQ(FileName::withoutExtension("name."), "name.");
    EXPECT_EQ(FileName::withoutExtension(".bashrc"), ".bashrc");
}

// ---- Media types ----

TEST(FileNameMediaTypeTest, PreferredExtensions) {
    struct Row {
        std::optional<std::string> mimeType;
        std::optional<std::string> expected;
    };
    // The type is cut at the semicolon, trimmed (also of a no-break space) and compared in lower
    // case. Empty pieces before it are skipped, so ";;image/png" still gives "png", but in "
    // ;image/png" the space is a piece of its own: it is taken as the type, trims to nothing and
    // gives none. The generic "application/octet-stream" gives no extension either.
    const std::vector<Row> rows{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"application/octet-stream", std::nullopt},
        {" Application/Octet-Stream ; name=x.bin", std::nullopt},
        {"application/x-unknown-thing", std::nullopt},
        {" ;image/png", std::nullopt},
        {";;image/png", "png"},
        {"\tIMAGE/PNG\u00A0; q=1", "png"},
        {"text/plain; charset=utf-8", "txt"},
        {"text/html", "html"},
        {"image/jpeg", "jpg"},
        {"application/pdf", "pdf"},
        {"application/zip", "zip"},
        {"application/gzip", "gz"},
        {"application/x-7z-compressed", "7z"},
        {"application/x-apple-diskimage", "dmg"},
        {"application/x-iso9660-image", "iso"},
        {"application/vnd.debian.binary-package", "deb"},
        {"application/vnd.android.package-archive", "apk"},
        {"application/x-msdownload", "exe"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"audio/mpeg", "mp3"},
        {"video/mp4", "mp4"},
        {"video/quicktime", "mov"},
        {"font/woff2", "woff2"},
        {"application/json", "json"},
        {"nul\0type"s, std::nullopt},
        {"\xFF/\xFE", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mimeType.value_or("(none)"));
        EXPECT_EQ(FileName::fileExtension(row.mimeType), row.expected);
    }
}

// The registry answers first, with the bare lower-case type; the table answers only for a type the registry lacks or
// an answer that could not end a name. A type the registry has without an extension gets none, whatever the table.
TEST(FileNameMediaTypeTest, TheRegistryAnswersBeforeTheTable) {
    // Collects the types the registry is asked for, in order, to show both how they are spelled
    // and how often it is asked.
    std::vector<std::string> asked;
    // An empty string says that the type is known but has no extension, which differs from a type
    // that is not in the map. The entries from "image/x-slash" on can't be used as an extension.
    const std::map<std::string, std::string> answers{
        {"video/quicktime", "qt"},
        {"application/x-compressed-tar", "tar.gz"},
        {"audio/webm", ""},
        {"application/zip", ""},
        {"image/x-slash", "a/b"},
        {"image/x-dot", ".hidden"},
        {"image/x-trailing-dot", "gz."},
        {"image/x-space", " gz"},
        {"image/x-long", std::string(21, 'x')},
        {"image/x-bytes", "\xFF"},
        {"image/x-tab", "t\tb"},
        {"image/png", "p\0ng"s},
    };
    // Holds references to `asked` and `answers`, so both must outlive it.
    const FileName::TypeRegistry registry = [&](std::string_view type) -> std::optional<std::string> {
        // Recorded before the lookup, so that types the registry doesn't know are counted too.
        asked.emplace_back(type);
        if (auto found = answers.find(std::string(type)); found != answers.end()) {
            return found->second;
        }
        return std::nullopt;
    };
    struct Row {
        std::string mimeType;
        std::optional<std::string> expected;
    };
    // An inner dot is fine, as in "tar.gz". A slash, a dot or space at the edge, a control
    // character, invalid UTF-8 or a length of 21 bytes rules an answer out. For "image/png" the
    // answer has a NUL in it, so the table's "png" is used; the other unusable answers belong to
    // types the table lacks.
    const std::vector<Row> rows{
        {"Video/QuickTime; codecs=x", "qt"},
        {"application/x-compressed-tar", "tar.gz"},
        {"audio/webm", std::nullopt},
        {"application/zip", std::nullopt},
        // Not in the registry: the table's, else none.
        {"text/plain", "txt"},
        {"application/x-unknown-thing", std::nullopt},
        // Answers that would not end a name as they stand: the table's, else none.
        {"image/x-slash", std::nullopt},
        {"image/x-dot", std::nullopt},
        {"image/x-trailing-dot", std::nullopt},
        {"image/x-space", std::nullopt},
        {"image/x-long", std::nullopt},
        {"image/x-bytes", std::nullopt},
        {"image/x-tab", std::nullopt},
        {"image/png", "png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mimeType);
        EXPECT_EQ(FileName::fileExtension(row.mimeType, registry), row.expected);
    }
    EXPECT_EQ(asked.front(), "video/quicktime");
    // One question for each row, also where the table had to step in. It has to be checked before
    // `asked` is cleared below.
    EXPECT_EQ(asked.size(), rows.size());

    // The generic type and an empty one are never asked about.
    asked.clear();
    EXPECT_EQ(FileName::fileExtension("application/octet-stream", registry), std::nullopt);
    EXPECT_EQ(FileName::fileExtension(" ; x", registry), std::nullopt);
    EXPECT_TRUE(asked.empty());

    // The same registry works through `suggested`: "clip" has no extension and gets "qt", where
    // the table would have said "mov".
    EXPECT_EQ(FileName::suggested(std::nullopt, link("https://example.com/clip"), "video/quicktime", registry),
              "clip.qt");
    // The registry knows this type without an extension, so the default name stays bare although
    // the table has "zip" for it.
    EXPECT_EQ(FileName::suggested(std::nullopt, link("https://example.com/"), "application/zip", registry), "download");
    // A name that already has an extension keeps it, whatever the registry says.
    EXPECT_EQ(FileName::suggested(std::nullopt, link("https://example.com/a.mov"), "video/quicktime", registry),
              "a.mov");
}

// ---- Suggesting ----

TEST(FileNameSuggestedTest, HeaderThenLinkThenDownload) {
    struct Row {
        std::optional<std::string> disposition;
        std::string url;
        std::optional<std::string> mimeType;
        std::string expected;
    };
    // Longer than a name may be, to see the cut both with and without an added extension.
    const std::string longStem(300, 'n');
    // A header name that cleans to nothing, such as "...", counts as absent and the link is tried
    // next. Escapes left after decoding the link are decoded once more: "twice%2520encoded"
    // becomes "twice%20encoded" and then "twice encoded". The choice between UTF-8 and Latin-1 is
    // made for the whole name, so one stray E9 byte turns the valid pair C3 A9 into two characters
    // as well. A link ending in a slash gives its last folder. The media type only adds to a name
    // without an extension: ".profile" is cleaned to "profile" and then gets ".txt".
    const std::vector<Row> rows{
        {"attachment; filename=\"from header.pdf\"", "https://example.com/from-link.zip", std::nullopt,
         "from header.pdf"},
        {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "https://example.com/x.zip", std::nullopt,
         "r\u00E9sum\u00E9.pdf"},
        {"attachment; filename=\"a/b.txt\"", "https://example.com/x.zip", std::nullopt, "a-b.txt"},
        {"attachment; filename=\"...\"", "https://example.com/files/kept.zip", std::nullopt, "kept.zip"},
        {"inline", "https://example.com/files/kept.zip", std::nullopt, "kept.zip"},
        {std::nullopt, "https://example.com/files/my%20file.zip", std::nullopt, "my file.zip"},
        {std::nullopt, "https://example.com/files/twice%2520encoded.zip", std::nullopt, "twice encoded.zip"},
        // A name is kept however it is spelled: a "%" that starts no escape stays, bytes that aren't UTF-8 are Latin-1.
        {std::nullopt, "https://example.com/files/100%25.zip", std::nullopt, "100%.zip"},
        {std::nullopt, "https://example.com/files/%FF.zip", std::nullopt, "\u00FF.zip"},
        {std::nullopt, "https://example.com/files/caf%E9.zip", std::nullopt, "caf\u00E9.zip"},
        {std::nullopt, "https://example.com/files/caf%25E9.zip", std::nullopt, "caf\u00E9.zip"},
        {std::nullopt, "https://example.com/files/%C3%A9t%E9.zip", std::nullopt, "\u00C3\u00A9t\u00E9.zip"},
        {std::nullopt, "https://example.com/files/...", std::nullopt, "download"},
        {std::nullopt, "https://example.com/files/", std::nullopt, "files"},
        {std::nullopt, "https://example.com/", std::nullopt, "download"},
        {std::nullopt, "https://example.com/", "application/pdf", "download.pdf"},
        {std::nullopt, "https://example.com/", "application/octet-stream", "download"},
        {std::nullopt, "https://example.com/readme", "text/plain; charset=utf-8", "readme.txt"},
        {std::nullopt, "https://example.com/a.zip", "text/html", "a.zip"},
        {std::nullopt, "https://example.com/a.tar.gz", "application/gzip", "a.tar.gz"},
        {std::nullopt, "https://example.com/.profile", "text/plain", "profile.txt"},
        // A name cut to the limit still fits with the extension the media type adds.
        {"attachment; filename=" + longStem, "https://example.com/", "application/pdf",
         longStem.substr(0, 235) + ".pdf"},
        {"attachment; filename=" + longStem, "https://example.com/", std::nullopt, longStem.substr(0, 239)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url + " " + row.disposition.value_or("(none)"));
        const std::string name = FileName::suggested(row.disposition, link(row.url), row.mimeType);
        EXPECT_EQ(name, row.expected);
        // The limit covers the added extension too: 235 bytes of stem and ".pdf" make 239.
        EXPECT_LE(name.size(), FileName::nameLimit);
    }
}

TEST(FileNameSuggestedTest, HostileHeaderAndTypeStillGiveAName) {
    // Cut-off quotes and escapes, empty values, a megabyte of text and stray bytes. The `s` suffix
    // keeps the embedded NULs, which would otherwise end the string early.
    const std::vector<std::string> dispositions{
        "",
        ";",
        "attachment; filename=",
        "attachment; filename=\"\\",
        "attachment; filename*=''",
        "attachment; filename=\"" + std::string(1 << 20, 'z') + "\"",
        "attachment; filename=\"\0\0\"\0"s,
        "attachment; filename=\xFF\xFE",
        "attachment; filename*=UTF-8''%" + std::string(1000, '%'),
    };
    for (const std::string& disposition : dispositions) {
        // The root link offers no name and the type starts with 10000 empty pieces, so neither the
        // header, the link nor the type is easy to use. Whatever comes out must still be a valid
        // name.
        const std::string name =
            FileName::suggested(disposition, link("https://example.com/"), std::string(10000, ';') + "text/plain");
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), FileName::nameLimit);
        EXPECT_TRUE(System::Unicode::isValidUtf8(name));
    }
}

// ---- Free names ----

struct TakenSet {
    // The names that count as existing. The predicate looks them up exactly, with regard to case.
    std::set<std::string> names;
    std::vector<std::string> asked;
    // Answers from `names` and notes each question in `asked`. It captures `this`, so the set must
    // stay alive and in place while the predicate is used.
    std::function<bool(const std::string&)> predicate() {
        return [this](const std::string& name) {
            asked.push_back(name);
            return names.count(name) > 0;
        };
    }
};

// Checks the order of the questions as well as the answer: the plain name first, then the numbered
// copies upward until one is free.
TEST(FileNameUniqueTest, FirstFreeNumberedCopy) {
    struct Row {
        std::string name;
        DuplicateNaming style;
        std::set<std::string> taken;
        std::vector<std::string> asked; // the last one is the answer
    };
    // Numbering starts where the style says, so `spaceNumber` asks for "report 2.pdf" right after
    // the plain name and never for a 1. The number goes before the whole of ".tar.gz".
    const std::vector<Row> rows{
        {"report.pdf", DuplicateNaming::spaceParentheses, {}, {"report.pdf"}},
        {"report.pdf",
         DuplicateNaming::spaceParentheses,
         {"report.pdf", "report (1).pdf"},
         {"report.pdf", "report (1).pdf", "report (2).pdf"}},
        {"report.pdf",
         DuplicateNaming::spaceNumber,
         {"report.pdf", "report 2.pdf"},
         {"report.pdf", "report 2.pdf", "report 3.pdf"}},
        {"data.tar.gz", DuplicateNaming::spaceParentheses, {"data.tar.gz"}, {"data.tar.gz", "data (1).tar.gz"}},
        {"Album.zip", DuplicateNaming::parentheses, {"Album.zip"}, {"Album.zip", "Album(1).zip"}},
        {"Album.zip", DuplicateNaming::hyphen, {"Album.zip"}, {"Album.zip", "Album-1.zip"}},
        {"README", DuplicateNaming::underscore, {"README", "README_1"}, {"README", "README_1", "README_2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " " + std::string(row.style.rawValue()));
        // A named variable, because the predicate points back to it and `asked` is read after the
        // call.
        TakenSet taken{row.taken, {}};
        EXPECT_EQ(FileName::unique(row.name, row.style, taken.predicate()), row.asked.back());
        EXPECT_EQ(taken.asked, row.asked);
    }
}

// Crosses the point where the number outgrows its reserved room. The name has 239 bytes, and "
// (9999)" brings it to 246, the numbered limit. " (10000)" is one byte longer, so the stem gives
// up one letter: 234 + 8 + 4 is 246 again.
TEST(FileNameUniqueTest, NumberedCopiesOfLongNamesAreCutToFit) {
    const std::string stem(235, 'a');
    const std::string name = stem + ".zip"; // as long as `clean` makes a name
    std::set<std::string> seen;
    int count = 0;
    std::vector<std::string> candidates;
    const std::string answer = FileName::unique(name, DuplicateNaming::spaceParentheses, [&](const std::string& c) {
        candidates.push_back(c);
        // Calls 1 to 10001 say taken and call 10002 says free. The first call is for the plain
        // name, so the free one is copy 10001.
        return ++count <= 10001; // the name and copies 1 to 10000 are taken
    });
    // Has to stop the test on a mismatch, since fixed positions in the list are read below.
    ASSERT_EQ(candidates.size(), 10002u);
    for (const std::string& candidate : candidates) {
        EXPECT_LE(candidate.size() + FileName::partialSuffix.size(), FileName::maxBytes);
        // Cutting the stem must not bring back a name that was already tried.
        EXPECT_TRUE(seen.insert(candidate).second) << candidate;
    }
    // Position and copy number agree, because the plain name is at 0.
    EXPECT_EQ(candidates[9999], stem + " (9999).zip"); // up to 9999 nothing is cut
    EXPECT_EQ(candidates[10000], stem.substr(1) + " (10000).zip");
    EXPECT_EQ(answer, stem.substr(1) + " (10001).zip");
}

TEST(FileNameUniqueTest, CutsByWholeCharactersAndKeepsTheNumber) {
    struct Row {
        std::string name;
        std::string input;
        std::string expected;
    };
    // The number is never cut, so everything else must fit in what it leaves of 246 bytes. For the
    // euro signs that is 242, or 80 whole characters; with ".txt" it is 238, or 79 accented
    // letters of three bytes. An extension of 300 letters takes all the room, is itself cut to a
    // dot and 241 letters, and leaves no stem. A single character of 401 bytes can't be split, so
    // it goes entirely.
    const std::vector<Row> rows{
        {"three-byte characters", repeat("\u20AC", 82), repeat("\u20AC", 80) + " (1)"},
        {"accented letters", repeat("e\u0301", 82) + ".txt", repeat("e\u0301", 79) + " (1).txt"},
        {"absurd extension", "a." + std::string(300, 'b'), " (1)." + std::string(241, 'b')},
        {"one huge character", "a" + repeat("\u0301", 200) + ".zip", " (1).zip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the input itself is taken, so the answer is always the first copy.
        const std::string answer = FileName::unique(row.input, DuplicateNaming::spaceParentheses,
                                                    [&](const std::string& c) { return c == row.input; });
        EXPECT_EQ(answer, row.expected);
        EXPECT_LE(answer.size(), FileName::numberedLimit);
        EXPECT_TRUE(System::Unicode::isValidUtf8(answer));
    }
    // A free name is the caller's own and comes back whole, however long.
    const std::string longFree(400, 'f');
    EXPECT_EQ(FileName::unique(longFree, DuplicateNaming::hyphen, [](const std::string&) { return false; }), longFree);
}

// `isCopyOf` must agree with the names `unique` gives, including those with a shortened stem, and
// the plain name counts as well.
TEST(FileNameUniqueTest, ACopyIsKnownByTheNumberedFormsUniqueGives) {
    struct Row {
        std::string candidate;
        std::string name;
        DuplicateNaming style;
        bool copy;
    };
    const std::string stem(235, 'a');
    // The number must be written as `unique` writes it: 0 lies below the first number, "01" has a
    // leading zero, and twenty nines don't fit in 64 bits. The style must match too, so
    // "file-3.bin" is a copy with hyphens but not with parentheses. In the long row the stem has
    // lost one letter to the fifth digit, so comparing with the full stem would miss it.
    const std::vector<Row> rows{
        {"file.bin", "file.bin", DuplicateNaming::spaceParentheses, true},
        {"file (1).bin", "file.bin", DuplicateNaming::spaceParentheses, true},
        {"file (27).bin", "file.bin", DuplicateNaming::spaceParentheses, true},
        {"x (2).tar.gz", "x.tar.gz", DuplicateNaming::spaceParentheses, true},
        {"file-3.bin", "file.bin", DuplicateNaming::hyphen, true},
        {"file 2.bin", "file.bin", DuplicateNaming::spaceNumber, true},
        {stem.substr(1) + " (10000).zip", stem + ".zip", DuplicateNaming::spaceParentheses, true},
        {"file (0).bin", "file.bin", DuplicateNaming::spaceParentheses, false},
        {"file (01).bin", "file.bin", DuplicateNaming::spaceParentheses, false},
        {"file-3.bin", "file.bin", DuplicateNaming::spaceParentheses, false},
        {"other (1).bin", "file.bin", DuplicateNaming::spaceParentheses, false},
        {"thesis.docx", "file.bin", DuplicateNaming::spaceParentheses, false},
        {"file.bin.rillvane", "file.bin", DuplicateNaming::spaceParentheses, false},
        {"file (99999999999999999999).bin", "file.bin", DuplicateNaming::spaceParentheses, false},
        {"", "file.bin", DuplicateNaming::spaceParentheses, false},
    };
    for (const Row& row : rows) {
        // Shortened because one candidate is over 240 bytes long.
        SCOPED_TRACE(row.candidate.substr(0, 40));
        EXPECT_EQ(FileName::isCopyOf(row.candidate, row.name, row.style), row.copy);
    }
}

} // namespace
} // namespace RillvaneCore
