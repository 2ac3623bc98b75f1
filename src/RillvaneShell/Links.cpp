#include "RillvaneShell/Links.h"

#include "RillvaneCore/NumberedRange.h"
#include "System/Ascii.h"
#include "System/LocalPath.h"
#include "System/ReadFile.h"
#include "System/Unicode.h"

#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace RillvaneShell::Links {
namespace {

// The links found so far, in order, each once.
class Collector {
public:
    void add(const System::Url& url) {
        ++given_;
        if (seen_.insert(url.absoluteString()).second) {
            links_.push_back(url);
        } else {
            ++repeats_;
        }
    }
    // Every link found so far, repeats included.
    std::int64_t given() const { return given_; }
    // A word already searched gives its links again, each a repeat.
    void repeated(std::int64_t links) { repeats_ += links; }

    std::vector<System::Url> take() { return std::move(links_); }
    void cut(CutSeries series) { cut_.push_back(std::move(series)); }
    Found takeAll() { return Found{std::move(links_), std::move(cut_), repeats_}; }

private:
    std::vector<System::Url> links_;
    std::vector<CutSeries> cut_;
    std::unordered_set<std::string> seen_;
    std::int64_t given_ = 0;
    std::int64_t repeats_ = 0;
};

bool isSchemeCharacter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// The length of "http://" or "https://" (any letter case) when one starts at `at`, else 0.
std::size_t webSchemeAt(std::u32string_view word, std::size_t at) {
    for (std::u32string_view scheme : {std::u32string_view(U"http://"), std::u32string_view(U"https://")}) {
        if (word.size() - at < scheme.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            same = System::Ascii::lower(word[at + i]) == scheme[i];
        }
        if (same) {
            return scheme.size();
        }
    }
    return 0;
}

// White space as Unicode defines it, without asking ICU about ASCII, which makes up most text.
bool isWhiteSpace(char32_t c) {
    if (c < 0x80) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    return System::Unicode::isWhiteSpace(c);
}

bool endsLink(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == '<' || c == '>' || c == '"' || c == '`' ||
           c == 0xFFFD || isWhiteSpace(c);
}

bool isTrailingPunctuation(char32_t c) {
    switch (c) {
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case '\'':
    case '*':
    case U'\u2019': // right single quotation mark
    case U'\u201D': // right double quotation mark
    case U'\u00BB': // right-pointing double angle quotation mark
    case U'\u2026': // horizontal ellipsis
    case U'\u3001': // ideographic comma
    case U'\u3002': // ideographic full stop
    case U'\uFF0C': // fullwidth comma
        return true;
    default:
        return false;
    }
}

// The bracket pairs whose closing one ends a link unless the link opened it.
constexpr std::u32string_view opening = U"([{";
constexpr std::u32string_view closing = U")]}";

// The link without what a sentence put after it. Bracket counts are kept while trimming, so a link of any length
// is trimmed in one pass.
std::u32string_view trimmed(std::u32string_view link, std::size_t schemeLength) {
    std::size_t opens[3] = {0, 0, 0};
    std::size_t closes[3] = {0, 0, 0};
    for (char32_t c : link) {
        if (auto at = opening.find(c); at != std::u32string_view::npos) {
            ++opens[at];
        } else if (auto close = closing.find(c); close != std::u32string_view::npos) {
            ++closes[close];
        }
    }
    while (link.size() > schemeLength) {
        const char32_t last = link.back();
        if (isTrailingPunctuation(last)) {
            link.remove_suffix(1);
            continue;
        }
        if (auto at = closing.find(last); at != std::u32string_view::npos && closes[at] > opens[at]) {
            --closes[at];
            link.remove_suffix(1);
            continue;
        }
        break;
    }
    return link;
}

// Whether a web scheme starts anywhere in the word where a link may start.
bool holdsLinkStart(std::u32string_view word) {
    for (std::size_t at = 0; at < word.size(); ++at) {
        if ((at == 0 || !isSchemeCharacter(word[at - 1])) && webSchemeAt(word, at) > 0) {
            return true;
        }
    }
    return false;
}

// The links written in one word (a text without white space), in order.
void findInWord(std::u32string_view word, Collector& links) {
    std::size_t at = 0;
    while (at < word.size()) {
        const std::size_t scheme = (at == 0 || !isSchemeCharacter(word[at - 1])) ? webSchemeAt(word, at) : 0;
        if (scheme == 0) {
            ++at;
            continue;
        }
        std::size_t end = at + scheme;
        while (end < word.size() && !endsLink(word[end])) {
            ++end;
        }
        const std::u32string_view link = trimmed(word.substr(at, end - at), scheme);
        // A replacement character stands for bytes lost before the text came here: the link they were part of is
        // not known, and a cut one would fetch another file. A host must follow the scheme: "http:///path" is no
        // link.
        const bool lostBytes = end < word.size() && word[end] == U'\uFFFD';
        if (!lostBytes && link.size() > scheme && link[scheme] != '/') {
            if (auto url = System::Url::parse(System::Unicode::utf8EscapingKeptBytes(link));
                url && (url->scheme() == "http" || url->scheme() == "https") && url->host()) {
                links.add(*url);
            }
        }
        at = end;
    }
}

void findInText(std::string_view text, Collector& links) {
    // Bytes that are not UTF-8 stay in the words, so that a link holding them is taken whole, escaped.
    const std::u32string points = System::Unicode::codePointsKeepingBytes(text);
    const std::u32string_view all(points);
    // A repeated word gives only links already found: each word's count of links is kept to count its repeats.
    std::unordered_map<std::u32string_view, std::int64_t> searched;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = start;
        while (end < all.size() && !isWhiteSpace(all[end])) {
            ++end;
        }
        const std::u32string_view word = all.substr(start, end - start);
        start = end + 1;
        // Expanding a series only puts digits in, so it never makes a link where no web scheme is written.
        if (word.empty() || !holdsLinkStart(word)) {
            continue;
        }
        const auto [seen, first] = searched.try_emplace(word, 0);
        if (!first) {
            links.repeated(seen->second);
            continue;
        }
        const std::int64_t before = links.given();
        if (word.find(U'[') == std::u32string_view::npos) {
            findInWord(word, links);
            seen->second = links.given() - before;
            continue;
        }
        const std::string written = System::Unicode::utf8EscapingKeptBytes(word);
        if (const std::int64_t count = RillvaneCore::NumberedRange::countWord(written);
            count > static_cast<std::int64_t>(RillvaneCore::NumberedRange::limit)) {
            links.cut(CutSeries{written, count});
        }
        for (const std::string& expanded : RillvaneCore::NumberedRange::expandWord(written)) {
            findInWord(System::Unicode::codePoints(expanded), links);
        }
        seen->second = links.given() - before;
    }
}

// Whether the file's name says it holds text, as the shared MIME database knows the types. Only the name is read,
// so nothing blocks on a special file.
bool namesTextFile(const std::filesystem::path& path) {
    static const QString plainText = QStringLiteral("text/plain");
    const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(QFile::decodeName(path.c_str()), QMimeDatabase::MatchExtension);
    return type.isValid() && (type.name() == plainText || type.inherits(plainText));
}

// The bytes of a regular file of at most `fileSizeLimit` bytes, or absent.
std::optional<std::string> readTextFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !namesTextFile(path) || !S_ISREG(info.st_mode) ||
        info.st_size > fileSizeLimit) {
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew past the limit since it was measured. The reader takes only
    // a regular file and never waits on one swapped for a FIFO after the check.
    std::optional<std::string> bytes;
    try {
        bytes = System::readFile(path, static_cast<std::size_t>(fileSizeLimit) + 1);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
    if (!bytes || bytes->size() > static_cast<std::size_t>(fileSizeLimit)) {
        return std::nullopt;
    }
    return bytes;
}

void findInFile(const System::Url& file, Collector& links) {
    const auto path = System::localPath(file);
    if (!path) {
        return;
    }
    if (auto bytes = readTextFile(*path)) {
        findInText(*bytes, links);
    }
}

} // namespace

std::optional<std::string> wholeLink(std::string_view argument) {
    const std::u32string points = System::Unicode::codePointsKeepingBytes(argument);
    std::u32string_view link(points);
    while (!link.empty() && isWhiteSpace(link.front())) {
        link.remove_prefix(1);
    }
    while (!link.empty() && isWhiteSpace(link.back())) {
        link.remove_suffix(1);
    }
    if (webSchemeAt(link, 0) == 0 || link.find(U' ') == std::u32string_view::npos) {
        return std::nullopt;
    }
    std::string encoded;
    std::size_t start = 0;
    while (start <= link.size()) {
        const std::size_t space = std::min(link.find(U' ', start), link.size());
        const std::u32string_view word = link.substr(start, space - start);
        const bool otherSpace = std::ranges::any_of(word, [](char32_t c) { return isWhiteSpace(c); });
        if (otherSpace || (start > 0 && holdsLinkStart(word))) {
            return std::nullopt;
        }
        encoded += (start > 0 ? "%20" : "") + System::Unicode::utf8EscapingKeptBytes(word);
        start = space + 1;
    }
    return encoded;
}

std::vector<System::Url> find(std::string_view text) {
    Collector links;
    findInText(text, links);
    return links.take();
}

std::vector<System::Url> findInFile(const System::Url& file) {
    Collector links;
    findInFile(file, links);
    return links.take();
}

Found findTelling(std::string_view text) {
    Collector links;
    findInText(text, links);
    return links.takeAll();
}

Found findInFileTelling(const System::Url& file) {
    Collector links;
    findInFile(file, links);
    return links.takeAll();
}

std::vector<System::Url> findOn(const QMimeData& data) {
    Collector links;
    const QList<QUrl> urls = data.hasUrls() ? data.urls() : QList<QUrl>();
    for (const QUrl& url : urls) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            if (auto parsed = System::Url::parse(url.toString(QUrl::FullyEncoded).toStdString());
                parsed && parsed->host()) {
                links.add(*parsed);
            }
        }
    }
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            findInFile(System::Url::file(std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString())),
                       links);
        }
    }
    if (data.hasText()) {
        findInText(data.text().toStdString(), links);
    }
    return links.take();
}

std::vector<System::Url> findOnClipboard(QClipboard::Mode mode) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    return data ? findOn(*data) : std::vector<System::Url>();
}

} // namespace RillvaneShell::Links
