#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace System {

// A link: an absolute URL with a scheme, parsed by libcurl's URL API and kept as its normalised absolute text.
// Paths are kept as given (no dot-segment removal) and the scheme keeps its letters as written ("HTTPS://…"), so the
// text that was read is the text that is written.
class Url {
public:
    // An absolute URL ("scheme://…" or "file:/…"); absent for text that is no such URL (relative, spaces, NUL…),
    // whose host is not valid UTF-8 or holds control characters, or whose normalised text would not read back as
    // the same link.
    static std::optional<Url> parse(std::string_view text);
    // The file URL of a path; a folder's URL ends in "/". Relative paths are made absolute against the current folder.
    static Url file(const std::filesystem::path& path, bool isDirectory = false);

    const std::string& absoluteString() const { return text_; }
    // Lower-case scheme, "http", "https", "file", …
    const std::string& scheme() const { return scheme_; }
    // Lower-case host without user information or port; absent when the URL has none (file URLs, "mailto:").
    const std::optional<std::string>& host() const { return host_; }
    std::optional<long> port() const { return port_; }
    // The percent-decoded path ("" for a URL without one). Invalid escapes are kept as they stand.
    std::string path() const;
    // The last component of the decoded path: "/" for the root path, "" for an empty path; a trailing "/" is ignored.
    std::string lastPathComponent() const;
    bool hasDirectoryPath() const { return !path_.empty() && path_.back() == '/'; }

    bool isFile() const { return scheme_ == "file"; }
    // The file system path of a file URL (decoded); a folder's path keeps no trailing "/" except for the root.
    std::filesystem::path filePath() const;
    // A file URL for a name inside this folder URL.
    Url appending(std::string_view component, bool isDirectory = false) const;
    // The folder URL that holds this file URL.
    Url deletingLastPathComponent() const;

    // The same link without user information and fragment (what may be logged, sent as Referer or recorded).
    Url withoutUserInfoAndFragment() const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }
    friend bool operator<(const Url& a, const Url& b) { return a.text_ < b.text_; }

private:
    Url() = default;
    static std::optional<Url> parseOnce(std::string_view text);
    std::string text_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<long> port_;
    std::string path_;
};

// The value of an ASCII hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// Strict percent-decoding: every "%" must be followed by two hexadecimal digits and the bytes must be valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
// Percent-decoding that keeps invalid escapes as they stand and does not check UTF-8.
std::string percentDecodeLenient(std::string_view text);
// Percent-encodes every byte except unreserved characters and those in `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = "");

} // namespace System
