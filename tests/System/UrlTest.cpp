#include "System/Url.h"

#include <gtest/gtest.h>
#include <utility>

using System::Url;

TEST(UrlTest, ParsesPartsOfLinks) {
    struct Case {
        const char* text;
        const char* scheme;
        std::optional<std::string> host;
        const char* path;
        const char* last;
        std::optional<long> port = std::nullopt;
    };
    const Case cases[] = {
        {"https://Example.COM/files/a%20b.zip", "https", "example.com", "/files/a b.zip", "a b.zip"},
        {"HTTP://user:secret@host.org:8080/x/y/?q=1#frag", "http", "host.org", "/x/y/", "y", 8080},
        {"https://example.com", "https", "example.com", "/", "/"},
        {"https://example.com/", "https", "example.com", "/", "/"},
        {"https://example.com/a/../b", "https", "example.com", "/a/../b", "b"},
        {"http://[::1]:8080/f", "http", "::1", "/f", "f", 8080},
        {"http://host:65535/f", "http", "host", "/f", "f", 65535},
        {"http://host:0/f", "http", "host", "/f", "f", 0},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->lastPathComponent(), c.last) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
    }
}

TEST(UrlTest, RejectsTextThatIsNoAbsoluteLink) {
    using namespace std::string_literals;
    for (std::string text :
         {""s, "example.com/file"s, "/just/a/path"s, "http://exa mple.com/"s, "http://host/a\0b"s, "not a url"s,
          "http://host:65536/"s, "http://host:99999999999999999999/"s, "http://host:-1/"s}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(UrlTest, EqualityIsOnNormalisedText) {
    // The scheme keeps its letters as written, and links differing in letter case are different links.
    EXPECT_EQ(Url::parse("HTTPS://example.com/a")->absoluteString(), "HTTPS://example.com/a");
    EXPECT_EQ(Url::parse("HTTPS://example.com/a")->scheme(), "https");
    EXPECT_NE(*Url::parse("HTTPS://example.com/a"), *Url::parse("https://example.com/a"));
    EXPECT_EQ(*Url::parse("HTTPS://example.com/a"), *Url::parse("HTTPS://example.com/a"));
    EXPECT_NE(*Url::parse("https://example.com/a"), *Url::parse("https://example.com/b"));
}

TEST(UrlTest, FileUrlsForFoldersAndFiles) {
    Url folder = Url::file("/home/u/My Downloads", true);
    EXPECT_EQ(folder.absoluteString(), "file:///home/u/My%20Downloads/");
    EXPECT_TRUE(folder.isFile());
    EXPECT_TRUE(folder.absoluteString().ends_with("/"));
    EXPECT_EQ(folder.filePath(), "/home/u/My Downloads");
    Url file = folder.appending("Ré sumé #1.pdf");
    EXPECT_EQ(file.filePath(), "/home/u/My Downloads/Ré sumé #1.pdf");
    EXPECT_EQ(file.lastPathComponent(), "Ré sumé #1.pdf");
    EXPECT_EQ(file.deletingLastPathComponent(), folder);
    auto reread = Url::parse(file.absoluteString());
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, file);
    EXPECT_EQ(reread->filePath(), file.filePath());
}

TEST(UrlTest, StripsUserInformationAndFragment) {
    auto url = Url::parse("https://user:pw@example.com/page?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->withoutUserInfoAndFragment().absoluteString(), "https://example.com/page?x=1");
}

TEST(UrlTest, StripsTheQueryTooForWhatOthersMayRead) {
    auto url = Url::parse("https://user:pw@example.com/page?token=secret#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->withoutUserInfoQueryAndFragment().absoluteString(), "https://example.com/page");
    EXPECT_EQ(url->withoutUserInfoQueryAndFragment().path(), "/page");
    EXPECT_EQ(Url::parse("https://example.com/f")->withoutUserInfoQueryAndFragment().absoluteString(),
              "https://example.com/f");
}

// Only the password is hidden: the rest of the link reads as it stands, its scheme's letters included.
TEST(UrlTest, ShowsALinkWithoutItsPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@example.com/f.zip?x=1#top", "https://user:***@example.com/f.zip?x=1#top"},
        {"HTTPS://u:p%40ss@host:8443/x", "HTTPS://u:***@host:8443/x"},
        {"https://:secret@host/", "https://:***@host/"},
        {"ftp://anonymous@host/dir/", "ftp://anonymous@host/dir/"},
        {"https://example.com/a:b@c", "https://example.com/a:b@c"},
        {"https://example.com/?u=a:b@c", "https://example.com/?u=a:b@c"},
    };
    for (const auto& [text, shown] : cases) {
        auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->textWithoutPassword(), shown) << text;
        EXPECT_EQ(url->absoluteString(), Url::parse(text)->absoluteString()) << "the link keeps it";
    }
}

// The path is kept as its place in the link's text: whatever comes before it (user information, a port, an IPv6
// host) or after it (a query, a fragment), and after stripping, it is the path the link holds.
TEST(UrlTest, ThePathIsFoundInTheLinkWhateverSurroundsIt) {
    struct Case {
        const char* text;
        const char* path;
        const char* stripped; // the path after withoutUserInfoAndFragment
    };
    const Case cases[] = {
        {"https://user:pw@example.com:8443/a%20b/c?x=/y#/z", "/a b/c", "/a b/c"},
        {"http://[::1]:8080/f?q", "/f", "/f"},
        {"https://example.com", "/", "/"},
        {"https://example.com?only=query", "/", "/"},
        {"HTTPS://u@host/x/", "/x/", "/x/"},
        {"file:///tmp/My%20Downloads/f.bin", "/tmp/My Downloads/f.bin", "/tmp/My Downloads/f.bin"},
        {"ftp://anonymous@host/dir/file.txt;type=i", "/dir/file.txt;type=i", "/dir/file.txt;type=i"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->withoutUserInfoAndFragment().path(), c.stripped) << c.text;
        const Url copy = *url;
        EXPECT_EQ(copy, *url);
        EXPECT_EQ(copy.path(), c.path) << c.text;
        EXPECT_EQ(copy.absoluteString(), url->absoluteString());
    }
    EXPECT_EQ(Url::file("/a b/c", true).path(), "/a b/c/");
    EXPECT_EQ(Url::file("/a b/c", true).absoluteString(), "file:///a%20b/c/");
}

// Copies share one text; moving one leaves the link where it was, as a copy would.
TEST(UrlTest, CopiesShareTheirTextAndAMovedFromUrlKeepsItsLink) {
    auto url = Url::parse("https://example.com/a/long/enough/path/to/be/kept/apart.bin").value();
    const Url copy = url;
    EXPECT_EQ(copy.absoluteString().data(), url.absoluteString().data());
    Url moved = std::move(url);
    EXPECT_EQ(moved, copy);
    EXPECT_EQ(url.absoluteString(), copy.absoluteString()); // NOLINT(bugprone-use-after-move): what is checked
    EXPECT_EQ(url.path(), "/a/long/enough/path/to/be/kept/apart.bin");
}

TEST(UrlTest, PercentDecoding) {
    EXPECT_EQ(System::percentDecode("a%20b%C3%A9"), "a bé");
    EXPECT_FALSE(System::percentDecode("100%"));
    EXPECT_FALSE(System::percentDecode("%4"));
    EXPECT_FALSE(System::percentDecode("%G1"));
    EXPECT_FALSE(System::percentDecode("%FF")); // not UTF-8
    EXPECT_EQ(System::percentDecodeLenient("100%"), "100%");
    EXPECT_EQ(System::percentDecodeLenient("%41%zz"), "A%zz");
    EXPECT_EQ(System::percentEncode("a b/c", "/"), "a%20b/c");
}
