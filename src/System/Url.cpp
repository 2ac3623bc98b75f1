/*
 * Builds, takes apart and rewrites absolute links with libcurl's URL API, and holds the
 * percent-encoding they need. Text from outside goes through parse, which calls parseOnce and may
 * read the result a second time; file paths go through file, which encodes them and skips libcurl.
 * Both end in make, which fills the immutable Parts that copies of a Url share. The path is stored
 * there with its escapes and decoded on each request. Changes such as appending or stripping build
 * a new Url and leave the old one alone.
 */
#include "System/Url.h"

#include "System/Ascii.h"
#include "System/Numbers.h"
#include "System/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <curl/curl.h>
#include <limits>
#include <memory>

namespace System {
namespace {

// Lets the handle be freed on every early return below.
struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Gives nullopt both for a part the link lacks and for a failed read, so callers can't tell the
// two apart. libcurl allocates the text, so it is copied and then released with curl_free. With no
// flags a port is reported just when the link writes one, not filled in from the scheme.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A host that is not valid UTF-8 or holds a control character (C0, DEL, C1) can't be written and read back as the
// same link: libcurl decodes escapes in hosts, so "ho%7Fst" would carry a raw DEL into the saved list.
bool isSoundHost(std::string_view host) {
    if (!Unicode::isValidUtf8(host)) {
        return false;
    }
    for (char32_t c : Unicode::codePoints(host)) {
        // The test is on code points, not bytes: "ß" is the bytes C3 9F, and a byte test would
        // take its 9F for a C1 control and refuse the host.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    std::optional<Url> url = parseOnce(text);
    // Only a link whose text reads back as the same link is taken, so that what is accepted, saved and loaded
    // again is always the link that was accepted.
    if (!url || text == url->absoluteString()) {
        return url;
    }
    std::optional<Url> again = parseOnce(url->absoluteString());
    if (!again || *again != *url) {
        return std::nullopt;
    }
    return url;
}

std::optional<Url> Url::parseOnce(std::string_view text) {
    // c_str() ends at the first NUL for libcurl, so a text with one inside would be read as a
    // shorter link.
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    UrlHandle handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    // A string_view need not end in NUL, which libcurl requires, hence the copy.
    const std::string owned(text);
    // The flags admit schemes libcurl can't transfer and keep dot segments, so "/a/../b" stays as
    // written.
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    auto full = part(handle.get(), CURLUPART_URL);
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!full || !scheme) {
        return std::nullopt;
    }
    std::string whole = std::move(*full);
    std::string lowerScheme = Ascii::lower(*scheme);
    // libcurl writes the scheme in lower case; a link keeps the letters it was written with.
    if (text.size() > scheme->size() && text[scheme->size()] == ':' &&
        Ascii::lower(text.substr(0, scheme->size())) == lowerScheme && whole.starts_with(lowerScheme + ":")) {
        whole.replace(0, scheme->size(), text.substr(0, scheme->size()));
    }
    std::optional<std::string> host;
    if (auto found = part(handle.get(), CURLUPART_HOST); found && !found->empty()) {
        std::string h = Ascii::lower(*found);
        // An IPv6 host loses its brackets: "[::1]" is stored as "::1". The text keeps them.
        if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
            h = h.substr(1, h.size() - 2);
        }
        if (!isSoundHost(h)) {
            return std::nullopt;
        }
        host = std::move(h);
    }
    std::optional<long> port;
    if (auto number = part(handle.get(), CURLUPART_PORT)) {
        // libcurl gives the digits of a port up to 65535; a port that reads otherwise is no link we could keep.
        const std::optional<std::int64_t> value = Numbers::parseInt64(*number);
        if (!value || *value < 0 || *value > 65535) {
            return std::nullopt;
        }
        port = static_cast<long>(*value);
    }
    const std::string path = part(handle.get(), CURLUPART_PATH).value_or("");
    return make(std::move(whole), lowerScheme, std::move(host), port, path);
}

// Expects a lower-case scheme, and a text that starts with that scheme, in any case, and a colon.
Url Url::make(std::string text, const std::string& scheme, std::optional<std::string> host, std::optional<long> port,
              std::string_view path) {
    static const std::string common[] = {"http", "https", "file", "ftp", "ftps"};
    auto parts = std::make_shared<Parts>();
    for (const std::string& known : common) {
        if (known == scheme) {
            // Common schemes point into the static array, so links with them allocate no scheme
            // string of their own.
            parts->scheme = &known;
        }
    }
    if (!parts->scheme) {
        parts->ownScheme = std::make_unique<const std::string>(scheme);
        parts->scheme = parts->ownScheme.get();
    }
    // The path follows the scheme's colon, or the authority when "//" comes after it.
    std::size_t begin = scheme.size() + 1;
    if (text.compare(begin, 2, "//") == 0) {
        begin = std::min(text.find_first_of("/?#", begin + 2), text.size());
    }
    // The place is kept in 32 bits, so a longer text, or one that doesn't hold the path at this
    // spot, gets a separate copy of the path.
    if (begin <= text.size() && text.compare(begin, path.size(), path) == 0 &&
        text.size() <= std::numeric_limits<std::uint32_t>::max()) {
        parts->pathBegin = static_cast<std::uint32_t>(begin);
        parts->pathSize = static_cast<std::uint32_t>(path.size());
    } else {
        parts->ownPath = std::make_unique<const std::string>(path);
    }
    parts->text = std::move(text);
    parts->host = std::move(host);
    parts->port = port.value_or(0);
    parts->hasPort = port.has_value();
    return Url(std::move(parts));
}

Url Url::file(const std::filesystem::path& path, bool isDirectory) {
    std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    // Trailing slashes go first, so a folder ends in exactly one whichever way it was given. The
    // root keeps its single "/" and gets no second one.
    while (absolute.size() > 1 && absolute.back() == '/') {
        absolute.pop_back();
    }
    if (isDirectory && absolute.back() != '/') {
        absolute.push_back('/');
    }
    // "?", "#" and "%" are not in the kept set, so they can't be taken for a query, a fragment or
    // an escape: "/a b#1" becomes "/a%20b%231".
    std::string encoded = percentEncode(absolute, "/!$&'()*+,;=:@");
    return make("file://" + encoded, "file", std::nullopt, std::nullopt, encoded);
}

// The view points into the shared parts and must not outlive the last Url that holds them.
std::string_view Url::encodedPath() const {
    if (parts_->ownPath) {
        return *parts_->ownPath;
    }
    return std::string_view(parts_->text).substr(parts_->pathBegin, parts_->pathSize);
}

std::string Url::path() const {
    return percentDecodeLenient(encodedPath());
}

// Splits after decoding, so an escaped slash separates too. "/a/b/" gives "b", and a path without
// a slash is returned whole.
std::string Url::lastPathComponent() const {
    std::string decoded = path();
    if (decoded.empty()) {
        return "";
    }
    std::string_view view(decoded);
    while (view.size() > 1 && view.back() == '/') {
        view.remove_suffix(1);
    }
    if (view == "/") {
        return "/";
    }
    auto slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

std::filesystem::path Url::filePath() const {
    std::string decoded = path();
    // deletingLastPathComponent relies on this: parent_path of "/a/b/" would be "/a/b", while that
    // of "/a/b" is "/a".
    while (decoded.size() > 1 && decoded.back() == '/') {
        decoded.pop_back();
    }
    return std::filesystem::path(decoded);
}

Url Url::appending(std::string_view component, bool isDirectory) const {
    std::filesystem::path base = filePath();
    return file(base / std::string(component), isDirectory);
}

Url Url::deletingLastPathComponent() const {
    return file(filePath().parent_path(), true);
}

Url Url::withoutUserInfoAndFragment() const {
    return stripped(false);
}

Url Url::withoutUserInfoQueryAndFragment() const {
    return stripped(true);
}

std::string Url::textWithoutPassword() const {
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, parts_->text.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
        return parts_->text;
    }
    const auto password = part(handle.get(), CURLUPART_PASSWORD);
    if (!password || password->empty() || curl_url_set(handle.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK) {
        return parts_->text;
    }
    auto full = part(handle.get(), CURLUPART_URL);
    if (!full) {
        // Shown without it rather than in full.
        return withoutUserInfoAndFragment().absoluteString();
    }
    // libcurl writes the scheme in lower case; the text keeps the letters it was written with.
    const std::size_t schemeSize = parts_->scheme->size();
    if (full->size() > schemeSize && parts_->text.size() > schemeSize) {
        full->replace(0, schemeSize, parts_->text, 0, schemeSize);
    }
    return std::move(*full);
}

Url Url::stripped(bool query) const {
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, parts_->text.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
        return *this;
    }
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    // libcurl keeps login options apart from user and password, so they need a call of their own.
    curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
    if (query) {
        curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
    }
    auto full = part(handle.get(), CURLUPART_URL);
    if (!full) {
        return *this;
    }
    // When nothing changed, the copy shares the existing parts instead of building new ones.
    if (*full == parts_->text) {
        return *this;
    }
    // Host, port and path are untouched by the removal and are carried over without being read
    // again.
    return make(std::move(*full), *parts_->scheme, parts_->host, port(), encodedPath());
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters, so "%4" at the end of the text fails.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int high = hexDigitValue(text[i + 1]);
        int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter "A".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked once the whole text is decoded, because one character may span several escapes, as
    // "é" does in "%C3%A9".
    if (!Unicode::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::string percentDecodeLenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two digits is copied alone and reading goes on right after it: "%%41"
        // becomes "%A", and "100%" stays.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexDigitValue(text[i + 1]);
            int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a byte above 7F would be negative and give a negative index into
        // the digits.
        auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte) || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
        }
    }
    return out;
}

} // namespace System
