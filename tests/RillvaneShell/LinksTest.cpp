/*
 * Checks how web links are drawn from free text, from a single argument, from text files and from
 * the clipboard. Most tests turn the links found into strings and compare whole lists, so order,
 * repeats, letter case and escapes all count. The file tests write their own files in a temporary
 * folder, because a file's name, size and kind decide whether it is read at all.
 */
#include "RillvaneShell/Links.h"

#include "RillvaneCore/NumberedRange.h"
#include "support/TempHome.h"

#include <QMimeData>
#include <QUrl>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Links = RillvaneShell::Links;

namespace {

// Keeps the order given and drops nothing, so a repeat that the search let through would show up
// in the comparison.
std::vector<std::string> texts(const std::vector<System::Url>& urls) {
    std::vector<std::string> result;
    for (const auto& url : urls) {
        result.push_back(url.absoluteString());
    }
    return result;
}

// The view carries its length, so a NUL byte inside a std::string reaches the search instead of
// ending the text.
std::vector<std::string> found(std::string_view text) {
    return texts(Links::find(text));
}

// Binary mode writes the bytes unchanged, including those that aren't UTF-8. The stream closes on
// return, so the file is complete before a test reads it.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

// Each row pairs a text with the exact list of links expected from it, in order; V{} means none.
TEST(LinksTest, FindsWebLinksInText) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> links;
    };
    using V = std::vector<std::string>;
    const std::vector<Case> cases = {
        {"nothing", "", V{}},
        {"plain words", "no links here, just example.com and www.example.com", V{}},
        {"one link", "https://example.com/a.zip", V{"https://example.com/a.zip"}},
        {"a repeat keeps its first place", "http://a.com/1 https://b.com/2 http://a.com/1",
         V{"http://a.com/1", "https://b.com/2"}},
        {"scheme in capitals, kept as written", "HTTPS://Example.com/File.ZIP Http://x.com/",
         V{"HTTPS://Example.com/File.ZIP", "Http://x.com/"}},
        {"letter case and trailing slash make different links", "https://x.com/a https://x.com/a/ https://X.com/a",
         V{"https://x.com/a", "https://x.com/a/", "https://X.com/a"}},
        {"other schemes are left out",
         "ftp://x.com/a mailto:a@b.com rillvane://add?url=https file:///etc/passwd https://ok.com/",
         V{"https://ok.com/"}},
        {"a scheme inside a word is not one", "xhttp://a.com svn+https://b.com/ 1http://c.com/", V{}},
        {"end of a sentence", "Get it at https://x.com/a.zip. Or https://x.com/b!",
         V{"https://x.com/a.zip", "https://x.com/b"}},
        {"lists", "https://x.com/a, https://x.com/b; https://x.com/c:",
         V{"https://x.com/a", "https://x.com/b", "https://x.com/c"}},
        {"parentheses", "(see https://x.com/a)", V{"https://x.com/a"}},
        {"balanced parentheses stay", "https://en.wikipedia.org/wiki/Foo_(bar)",
         V{"https://en.wikipedia.org/wiki/Foo_(bar)"}},
        {"angle brackets", "<https://x.com/a>", V{"https://x.com/a"}},
        {"quotes", "\"https://x.com/a\" 'https://x.com/b' \u201Chttps://x.com/c\u201D",
         V{"https://x.com/a", "https://x.com/b", "https://x.com/c"}},
        {"markdown", "[the file](https://x.com/f.iso)", V{"https://x.com/f.iso"}},
        {"query and fragment", "https://x.com/get?id=1&part=2#top.", V{"https://x.com/get?id=1&part=2#top"}},
        {"white space of every kind",
         "https://x.com/1\thttps://x.com/2\nhttps://x.com/3\u00A0https://x.com/4\u2028https://x.com/5",
         V{"https://x.com/1", "https://x.com/2", "https://x.com/3", "https://x.com/4", "https://x.com/5"}},
        {"no host", "http:// http:///path https://", V{}},
        {"not a link after all", "https://x.com:99999/ https://bad host/", V{"https://bad/"}},
        {"control characters end a link", std::string("https://x.com/a") + '\0' + "https://x.com/b\x01",
         V{"https://x.com/a", "https://x.com/b"}},
        {"bytes that are not UTF-8 stay in the link, escaped", "https://x.com/caf\xe9.txt https://x.com/a\xff\xfe",
         V{"https://x.com/caf%E9.txt", "https://x.com/a%FF%FE"}},
        {"a scheme after bytes that are not UTF-8 is part of the link", "https://x.com/a\xff\xfehttps://x.com/b",
         V{"https://x.com/a%FF%FEhttps://x.com/b"}},
        {"a link starts after bytes that are not UTF-8", "\xc3(https://x.com/b) \xe9https://x.com/c",
         V{"https://x.com/b", "https://x.com/c"}},
        {"a link running into a replacement character is left out, not cut",
         "https://x.com/caf\uFFFD.txt https://x.com/b \uFFFDhttps://x.com/c", V{"https://x.com/b", "https://x.com/c"}},
        {"a series keeps bytes that are not UTF-8", "https://x.com/\xe9[1-2]",
         V{"https://x.com/%E91", "https://x.com/%E92"}},
        {"a series stands for a link per number, in place", "https://x.com/part[1-3].zip then https://x.com/after",
         V{"https://x.com/part1.zip", "https://x.com/part2.zip", "https://x.com/part3.zip", "https://x.com/after"}},
        {"a series with its width", "https://x.com/p[08-10].rar",
         V{"https://x.com/p08.rar", "https://x.com/p09.rar", "https://x.com/p10.rar"}},
        {"a series outside a link makes nothing", "[1-3] file[1-2].zip", V{}},
    };
    // The row's description goes into the message, as the texts alone can be hard to tell apart.
    for (const auto& c : cases) {
        EXPECT_EQ(found(c.text), c.links) << c.what;
    }
}

// Links add up across series: 999 + 5 + 1 = 1005. Counting from 0, the first series ends at index
// 998 and the second starts at 999.
TEST(LinksTest, GivesEveryLinkFoundHoweverMany) {
    auto links = found("https://x.com/[1-999] https://y.com/[1-5] https://z.com/");
    // ASSERT rather than EXPECT, because the lines below index into the list and would read past
    // its end if it came out short.
    ASSERT_EQ(links.size(), 1005u);
    EXPECT_EQ(links[998], "https://x.com/999");
    EXPECT_EQ(links[999], "https://y.com/1");
    EXPECT_EQ(links.back(), "https://z.com/");

    // The same without any series: 12,000 different hosts, so none is dropped as a repeat.
    std::string many;
    for (int i = 0; i < 12'000; ++i) {
        many += "https://host" + std::to_string(i) + ".example/ ";
    }
    links = found(many);
    ASSERT_EQ(links.size(), 12'000u);
    EXPECT_EQ(links[1000], "https://host1000.example/");
    EXPECT_EQ(links.back(), "https://host11999.example/");
}

// One argument that is one link, spaces and all, is that link with its spaces as %20; anything else is free text.
TEST(LinksTest, TakesAnArgumentThatIsOneLinkWhole) {
    struct Case {
        std::string argument;
        std::optional<std::string> link;
    };
    // An empty optional means that the argument isn't one whole link. White space around the link
    // is dropped, while each space inside becomes its own %20, so two in a row give %20%20. A
    // series such as [1-3] comes back as written, not spread into its links.
    const std::vector<Case> cases = {
        {"http://host/a b.bin", "http://host/a%20b.bin"},
        {"  HTTPS://host/my  file.iso\n", "HTTPS://host/my%20%20file.iso"},
        {"https://host/caf\xE9 au lait.txt", "https://host/caf%E9%20au%20lait.txt"},
        {"https://host/part [1-3].zip", "https://host/part%20[1-3].zip"},
        // No space: the link is found as any is.
        {"https://host/a.bin", std::nullopt},
        // Free text: a link is not its start, white space other than spaces, or another link after a space.
        {"see https://host/a b", std::nullopt},
        {"https://host/a\tb", std::nullopt},
        {"https://host/a\nhttps://host/b", std::nullopt},
        {"https://host/a and https://host/b", std::nullopt},
        {"https://host/a (mirror:https://host/b)", std::nullopt},
        {"ftp://host/a b", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RillvaneShell::Links::wholeLink(c.argument), c.link) << c.argument;
    }
}

// Feeds the search large texts built to make careless scanning slow, and puts one time limit on
// all of them together.
TEST(LinksTest, HostileTextStaysCheap) {
    // A steady clock, so a change of the system's time can't fail the test or hide a slow run.
    const auto started = std::chrono::steady_clock::now();
    std::string repeated;
    for (int i = 0; i < 100'000; ++i) {
        repeated += "https://x.com/[1-1000]\n";
    }
    // Every line stands for the same links and repeats are dropped, so 100,000 lines give no more
    // than one series does.
    EXPECT_EQ(found(repeated).size(), RillvaneCore::NumberedRange::limit);
    // None of the million parentheses was opened in the link, so all must go. Counting them afresh
    // after each removal would take hundreds of billions of steps.
    EXPECT_EQ(found("https://x.com/a" + std::string(1'000'000, ')')), std::vector<std::string>{"https://x.com/a"});
    std::string schemes;
    for (int i = 0; i < 200'000; ++i) {
        schemes += "http://";
    }
    // Only an upper bound: the run of schemes may count as one link or none, but must not give one
    // for each scheme.
    EXPECT_LE(found(schemes).size(), 1u);
    EXPECT_EQ(found(std::string(1'000'000, '[')), std::vector<std::string>{});
    // Wide enough for a slow machine, yet far too short for work that grows with the square of
    // these lengths.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// GoogleTest builds a new fixture for each test, so files written by one are never seen by
// another.
class LinksFileTest : public testing::Test {
protected:
    // Must stay above folder, whose initial value is taken from it; members are set up in the
    // order they are declared.
    TestSupport::TempHome home;
    std::filesystem::path folder = home.root() / "files";

    // Makes only the last folder of the path, so the temporary home has to exist by then.
    void SetUp() override { std::filesystem::create_directory(folder); }

    // The name need not exist: a missing file is expected to give an empty list, as gone.txt does
    // below.
    std::vector<std::string> inFile(const std::string& name) {
        return texts(Links::findInFile(System::Url::file(folder / name)));
    }
};

TEST_F(LinksFileTest, ReadsTextFilesUpToTheLimit) {
    const std::string link = "https://x.com/file.iso";
    // The link stands in the file twice and is expected once, at its first place, followed by the
    // two links of the series.
    write(folder / "links.txt", "first " + link + "\nhttps://x.com/p[1-2].zip " + link + "\n");
    EXPECT_EQ(inFile("links.txt"), (std::vector<std::string>{link, "https://x.com/p1.zip", "https://x.com/p2.zip"}));

    // Pads the link with spaces to exactly the limit, which must be longer than the link or resize
    // would cut it. That file is still read; with one byte more the whole file is passed over, not
    // just its end.
    std::string exact = link + " ";
    exact.resize(static_cast<std::size_t>(Links::fileSizeLimit), ' ');
    write(folder / "exact.txt", exact);
    EXPECT_EQ(inFile("exact.txt"), std::vector<std::string>{link});
    write(folder / "over.txt", exact + " ");
    EXPECT_EQ(inFile("over.txt"), std::vector<std::string>{});

    // Stray bytes before a link don't hide it, but a stray byte after it belongs to it as %80.
    // That makes it a different link from the plain one at the end, so both are kept.
    write(folder / "mixed.txt", "\xff\xfe" + link + "\x80\n\xc3(https://x.com/b) " + link);
    EXPECT_EQ(inFile("mixed.txt"), (std::vector<std::string>{link + "%80", "https://x.com/b", link}));

    write(folder / "page.html", "<a href=\"" + link + "\">x</a>");
    EXPECT_EQ(inFile("page.html"), std::vector<std::string>{link});

    // A symbolic link to a text file is followed, and gives the same three links as the file
    // itself.
    std::filesystem::create_symlink(folder / "links.txt", folder / "alias.txt");
    EXPECT_EQ(inFile("alias.txt").size(), 3u);
}

// The first three files hold a link and are passed over for their names. The others have a name
// that would do, but are a pipe, a folder, an endless device and a file that doesn't exist.
TEST_F(LinksFileTest, ReadsNothingElse) {
    const std::string link = "https://x.com/file.iso";
    write(folder / "doc.pdf", link);
    write(folder / "image.png", link);
    write(folder / "no-extension", link);
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a reader
    // that didn't check the kind of file would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.txt");
    // Reading /dev/zero never reaches an end, so the kind must be judged by what the symbolic link
    // leads to.
    std::filesystem::create_symlink("/dev/zero", folder / "device.txt");
    for (const char* name :
         {"doc.pdf", "image.png", "no-extension", "pipe.txt", "folder.txt", "device.txt", "gone.txt"}) {
        EXPECT_EQ(inFile(name), std::vector<std::string>{}) << name;
    }
    // The name ends in .txt, but the address is on the web and not a file, so nothing is read.
    EXPECT_EQ(texts(Links::findInFile(*System::Url::parse("https://x.com/links.txt"))), std::vector<std::string>{});
}

TEST_F(LinksFileTest, ReadsTheClipboardInItsOrder) {
    write(folder / "list.txt", "https://file.com/1 https://web.com/1\n");
    // Holds a link that must not turn up, which shows that the image is left unread.
    write(folder / "image.png", "https://never.com/");
    QMimeData data;
    data.setUrls(
        {QUrl("https://web.com/1"), QUrl::fromLocalFile(QString::fromStdString((folder / "list.txt").string())),
         QUrl("ftp://other.com/x"), QUrl::fromLocalFile(QString::fromStdString((folder / "image.png").string())),
         QUrl("HTTP://Web.com/2")});
    data.setText("https://text.com/1 https://file.com/1 https://text.com/2");
    EXPECT_EQ(texts(Links::findOn(data)),
              (std::vector<std::string>{"https://web.com/1", "http://web.com/2", "https://file.com/1",
                                        "https://text.com/1", "https://text.com/2"}));

    // With neither addresses nor text on it, the clipboard gives an empty list.
    QMimeData empty;
    EXPECT_EQ(texts(Links::findOn(empty)), std::vector<std::string>{});
}
