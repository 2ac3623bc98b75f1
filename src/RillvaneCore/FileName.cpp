#include "RillvaneCore/FileName.h"

#include "RillvaneCore/Headers.h"
#include "RillvaneCore/MimeTypes.h"
#include "System/Unicode.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace RillvaneCore::FileName {
namespace Unicode = System::Unicode;

namespace {

// An extension longer than this is taken for part of the name and may be cut like the rest of it.
constexpr std::size_t maxKeptExtensionBytes = 20;

bool isControlOrFormat(char32_t c) {
    if (c >= 0x20 && c < 0x7F) {
        return false;
    }
    std::string category = Unicode::generalCategory(c);
    return category == "Cc" || category == "Cf";
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of `text` of at most `budget` bytes that ends between user-perceived characters.
std::string_view prefixWithin(std::string_view text, std::size_t budget) {
    if (text.size() <= budget) {
        return text;
    }
    // A boundary depends only on the text before it and the next few code points, so a slice running a little past
    // the budget has the same boundaries up to the budget as the whole text, however long that is.
    std::size_t end = std::min(text.size(), budget + 32);
    while (end < text.size() && isContinuationByte(text[end])) {
        ++end;
    }
    std::size_t length = 0;
    for (std::string_view grapheme : Unicode::graphemes(text.substr(0, end))) {
        if (length + grapheme.size() > budget) {
            break;
        }
        length += grapheme.size();
    }
    return text.substr(0, length);
}

// "." and ".." name folders, never a file.
bool isUsable(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

// Whether a registry's answer can follow a name's dot as it stands; empty is the answer "no extension". Registries
// read user-installed type definitions, so what they give is checked like any other text from outside.
bool isUsableExtension(std::string_view ext) {
    if (ext.empty()) {
        return true;
    }
    if (ext.size() > maxKeptExtensionBytes || !Unicode::isValidUtf8(ext) || ext.ends_with('.')) {
        return false;
    }
    const std::optional<std::string> cleaned = clean(ext);
    return cleaned && *cleaned == ext;
}

std::string numbered(DuplicateNaming style, const Parts& parts, std::int64_t number) {
    std::string full = style.name(parts.stem, number, parts.ext);
    if (full.size() <= numberedLimit) {
        return full;
    }
    // The separator and the number take at most a few dozen bytes, so there is always room for them.
    std::size_t decoration = full.size() - parts.stem.size() - parts.ext.size();
    std::size_t room = numberedLimit - decoration;
    if (parts.ext.size() <= room) {
        return style.name(prefixWithin(parts.stem, room - parts.ext.size()), number, parts.ext);
    }
    // Only an absurdly long extension is cut; the number stays so that every candidate differs.
    return style.name("", number, prefixWithin(parts.ext, room));
}

} // namespace

std::string_view extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

std::string_view withoutExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return name;
    }
    return name.substr(0, dot);
}

std::optional<std::string> clean(std::string_view proposed) {
    std::string replaced;
    replaced.reserve(proposed.size());
    for (char32_t c : Unicode::codePoints(proposed)) {
        if (c == U'/' || c == U':' || c == U'\\') {
            replaced += '-';
        } else if (isControlOrFormat(c)) {
            replaced += ' ';
        } else {
            replaced += Unicode::utf8(c);
        }
    }
    std::string_view text = Unicode::trimWhiteSpace(replaced);
    while (text.starts_with('.')) {
        text.remove_prefix(1);
    }
    text = Unicode::trimSpaces(text);
    if (!isUsable(text)) {
        return std::nullopt;
    }
    if (text.size() <= nameLimit) {
        return std::string(text);
    }
    std::string_view ext = extension(text);
    std::string_view suffix;
    if (!ext.empty() && ext.size() <= maxKeptExtensionBytes) {
        suffix = text.substr(text.size() - ext.size() - 1);
    }
    std::string_view stem = prefixWithin(text.substr(0, text.size() - suffix.size()), nameLimit - suffix.size());
    // A first character too long to fit leaves nothing worth keeping.
    if (stem.empty()) {
        return std::nullopt;
    }
    std::string result(stem);
    result += suffix;
    if (!isUsable(result)) {
        return std::nullopt;
    }
    return result;
}

namespace {

// Each byte as the Latin-1 character of that number, written in UTF-8.
std::string latin1(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            text += byte;
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

} // namespace

std::string suggested(std::optional<std::string_view> disposition, const System::Url& url,
                      std::optional<std::string_view> mimeType, const TypeRegistry& registry) {
    std::optional<std::string> name;
    if (disposition) {
        if (auto proposed = ContentDisposition::fileName(*disposition)) {
            name = clean(*proposed);
        }
    }
    if (!name) {
        std::string component = url.lastPathComponent();
        if (component != "/") {
            // The link's path is decoded once already; names that were encoded twice over read as meant. Bytes that
            // are not UTF-8 ("caf%E9") are a name written in Latin-1, as old servers still write them.
            if (auto decoded = System::percentDecode(component)) {
                name = clean(*decoded);
            } else {
                std::string bytes = System::percentDecodeLenient(component);
                name = clean(System::Unicode::isValidUtf8(bytes) ? bytes : latin1(bytes));
            }
        }
    }
    std::string result = name ? std::move(*name) : std::string("download");
    if (!extension(result).empty()) {
        return result;
    }
    auto ext = fileExtension(mimeType, registry);
    if (!ext) {
        return result;
    }
    std::string suffix = "." + *ext;
    if (result.size() + suffix.size() > nameLimit) {
        std::string_view kept = prefixWithin(result, nameLimit - std::min(nameLimit, suffix.size()));
        if (kept.empty()) {
            return result;
        }
        result.resize(kept.size());
    }
    result += suffix;
    return result;
}

Parts split(std::string_view name) {
    std::string_view ext = extension(name);
    if (ext.empty()) {
        return {std::string(name), ""};
    }
    // The dot is not the first character, so the base is never empty.
    std::string_view base = withoutExtension(name);
    std::string inner = Unicode::lower(extension(base));
    if (inner == "tar" || inner == "cpio") {
        return {std::string(withoutExtension(base)), "." + inner + "." + std::string(ext)};
    }
    return {std::string(base), "." + std::string(ext)};
}

std::string unique(std::string_view name, DuplicateNaming style, const std::function<bool(const std::string&)>& taken) {
    std::string candidate(name);
    if (!taken(candidate)) {
        return candidate;
    }
    Parts parts = split(name);
    // Callers test finite sets of names, so a free number is always reached.
    for (std::int64_t number = style.first();; ++number) {
        candidate = numbered(style, parts, number);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

bool isCopyOf(std::string_view candidate, std::string_view name, DuplicateNaming style) {
    if (candidate == name) {
        return true;
    }
    const Parts parts = split(name);
    // Each run of digits is tried as the copy's number: numbering may have cut the stem, so its place varies.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = 0; at < candidate.size();) {
        if (!digit(candidate[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < candidate.size() && digit(candidate[end])) {
            ++end;
        }
        std::int64_t number = 0;
        const auto [stop, error] = std::from_chars(candidate.data() + at, candidate.data() + end, number);
        if (error == std::errc() && stop == candidate.data() + end && number >= style.first() &&
            numbered(style, parts, number) == candidate) {
            return true;
        }
        at = end;
    }
    return false;
}

std::optional<std::string> fileExtension(std::optional<std::string_view> mimeType, const TypeRegistry& registry) {
    if (!mimeType) {
        return std::nullopt;
    }
    // The media type is the first non-empty piece before a ";"; parameters such as charset are ignored.
    std::string_view value = *mimeType;
    std::string_view piece;
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t semicolon = std::min(value.find(';', start), value.size());
        if (semicolon > start) {
            piece = value.substr(start, semicolon - start);
            break;
        }
        start = semicolon + 1;
    }
    std::string type = Unicode::lower(Unicode::trimSpaces(piece));
    if (type.empty() || type == "application/octet-stream") {
        return std::nullopt;
    }
    if (registry) {
        if (std::optional<std::string> answer = registry(type); answer && isUsableExtension(*answer)) {
            if (answer->empty()) {
                return std::nullopt;
            }
            return answer;
        }
    }
    if (auto ext = MimeTypes::preferredExtension(type)) {
        return std::string(*ext);
    }
    return std::nullopt;
}

} // namespace RillvaneCore::FileName
