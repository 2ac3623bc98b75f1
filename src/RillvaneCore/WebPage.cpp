#include "RillvaneCore/WebPage.h"

#include "System/Unicode.h"

#include <algorithm>
#include <array>
#include <string>

namespace RillvaneCore::WebPage {

namespace {

// A file this large is taken as a file even when it is served as HTML.
constexpr std::int64_t pageSizeLimit = 20'000'000;

constexpr std::array<std::string_view, 2> pageTypes{"text/html", "application/xhtml+xml"};
constexpr std::array<std::string_view, 6> pageExtensions{"html", "htm", "xhtml", "shtml", "mht", "mhtml"};

// The media type: the first non-empty piece before a ";", trimmed and lower-cased.
std::string mediaType(std::string_view contentType) {
    auto start = contentType.find_first_not_of(';');
    if (start == std::string_view::npos) {
        return "";
    }
    std::string_view piece = contentType.substr(start);
    piece = piece.substr(0, piece.find(';'));
    return System::Unicode::lower(System::Unicode::trimSpaces(piece));
}

// A name's extension is the text after its last ".", unless that dot starts the name.
std::optional<std::string_view> extension(std::string_view fileName) {
    auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return fileName.substr(dot + 1);
}

template <std::size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

bool isLikely(std::optional<std::string_view> contentType, std::string_view fileName,
              std::optional<std::int64_t> size) {
    if (!contentType || !contains(pageTypes, mediaType(*contentType))) {
        return false;
    }
    // A file that is itself named as a page is wanted as such.
    if (auto ext = extension(fileName); ext && contains(pageExtensions, System::Unicode::lower(*ext))) {
        return false;
    }
    return !size || *size < pageSizeLimit;
}

} // namespace RillvaneCore::WebPage
