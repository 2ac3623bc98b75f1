#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace System {

// A link: an absolute URL with a scheme, parsed by libcurl's URL API and kept as its normalised absolute text.
// Paths are kept as given (no dot-segment removal) and the scheme keeps its letters as written ("HTTPS://…"), so the
// text that was read is the text that is written.
//
// A Url is immutable and its parts are shared by its copies (a pointer and a reference count), so the many records,
// views and saved copies naming one link or one folder hold it once; the path is kept as its place in the text. A
// copy may go to another thread. A Url moved from still holds its link.
class Url {
public:
    // An absolute URL ("scheme://…" or "file:/…"); absent for text that is no such URL (relative, spaces, NUL…),
    // whose host is not valid UTF-8 or holds control characters, or whose normalised text would not read back as
    // the same link.
    static std::optional<Url> parse(std::string_view text);
    // The file URL of a path; a folder's URL ends in "/". Relative paths are made absolute against the current folder.
    static Url file(const std::filesystem::path& path, bool isDirectory = false);

    Url(const Url&) = default;
    Url& operator=(const Url&) = default;
    ~Url() = default;

    const std::string& absoluteString() const { return parts_->text; }
    // Lower-case scheme, "http", "https", "file", …
    const std::string& scheme() const { return *parts_->scheme; }
    // Lower-case host without user information or port; absent when the URL has none (file URLs, "mailto:").
    const std::optional<std::string>& host() const { return parts_->host; }
    std::optional<long> port() const { return parts_->hasPort ? std::optional(parts_->port) : std::nullopt; }
    // The percent-decoded path ("" for a URL without one). Invalid escapes are kept as they stand.
    std::string path() const;
    // The last component of the decoded path: "/" for the root path, "" for an empty path; a trailing "/" is ignored.
    std::string lastPathComponent() const;

    bool isFile() const { return *parts_->scheme == "file"; }
    // The file system path of a file URL (decoded); a folder's path keeps no trailing "/" except for the root.
    std::filesystem::path filePath() const;
    // A file URL for a name inside this folder URL.
    Url appending(std::string_view component, bool isDirectory = false) const;
    // The folder URL that holds this file URL.
    Url deletingLastPathComponent() const;

    // The same link without user information and fragment (what may be logged or sent as Referer).
    Url withoutUserInfoAndFragment() const;
    // Without its query too: what is recorded on a file others may read, as a query may carry a token.
    Url withoutUserInfoQueryAndFragment() const;
    // The link's text with its password, if it has one, written as "***": what may be shown. The link keeps it.
    std::string textWithoutPassword() const;

    friend bool operator==(const Url& a, const Url& b) {
        return a.parts_ == b.parts_ || a.parts_->text == b.parts_->text;
    }
    friend bool operator<(const Url& a, const Url& b) { return a.parts_->text < b.parts_->text; }

private:
    // The path as written, with its escapes.
    std::string_view encodedPath() const;
    // The same link without user information and fragment, and without its query when asked.
    Url stripped(bool query) const;

    struct Parts {
        std::string text;
        std::optional<std::string> host;
        // A common scheme's one shared text, or `ownScheme`.
        const std::string* scheme = nullptr;
        std::unique_ptr<const std::string> ownScheme;
        // The path's place in `text`, or the path itself in `ownPath` when the text doesn't hold it as it stands.
        std::unique_ptr<const std::string> ownPath;
        std::uint32_t pathBegin = 0;
        std::uint32_t pathSize = 0;
        long port = 0;
        bool hasPort = false;
    };

    explicit Url(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}
    // The parts of a link, its path found in its text where the text holds it.
    static Url make(std::string text, const std::string& scheme, std::optional<std::string> host,
                    std::optional<long> port, std::string_view path);
    static std::optional<Url> parseOnce(std::string_view text);

    std::shared_ptr<const Parts> parts_; // never null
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
