/*
 * Handles UTF-8 text on top of ICU: conversion to and from code points, lower case, splitting into
 * graphemes, character classes and trimming. Validation, decoding and trimming share one decoder
 * that moves a byte index past a code point or an invalid sequence, so their cuts fall between
 * sequences. Functions that return views point into the caller's text, which must outlive them.
 * Lower case and grapheme breaks use ICU's root locale, so the user's language doesn't change the
 * result.
 */
#include "System/Unicode.h"

#include "System/Ascii.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace System::Unicode {
namespace {

// Decodes one code point at `i`, advancing it by at least one byte; negative for an invalid sequence.
UChar32 decode(std::string_view text, std::size_t& i) {
    UChar32 c = 0;
    auto length = static_cast<int32_t>(text.size());
    auto index = static_cast<int32_t>(i);
    // U8_NEXT is a macro that changes its index argument in place and works with int32_t offsets,
    // hence the local copy that is written back afterwards.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, length, c);
    i = static_cast<std::size_t>(index);
    return c;
}

// As `decode`, with U+FFFD for an invalid sequence.
char32_t next(std::string_view text, std::size_t& i) {
    const UChar32 c = decode(text, i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The code points of `text`; an invalid sequence is U+FFFD, or with `keepingBytes` each of its bytes as the lone
// surrogate U+DC00 + byte.
std::u32string decoded(std::string_view text, bool keepingBytes) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = next(text, i);
        // A genuine U+FFFD in the text decodes to the same value as an error; comparing the source
        // bytes tells them apart, so the genuine one stays a character.
        if (!keepingBytes || c != U'\uFFFD' || text.substr(start, i - start) == "\xEF\xBF\xBD") {
            out.push_back(c);
            continue;
        }
        for (std::size_t at = start; at < i; ++at) {
            // Bytes of an invalid sequence are 0x80 or above, so the results lie from U+DC80 to
            // U+DCFF, which valid UTF-8 never decodes to: byte 0xE9 becomes U+DCE9.
            out.push_back(char32_t{0xDC00} + static_cast<unsigned char>(text[at]));
        }
    }
    return out;
}

icu::UnicodeString toUnicode(std::string_view text) {
    // fromUTF8 replaces invalid sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (decode(text, i) < 0) {
            return false;
        }
    }
    return true;
}

std::u32string codePoints(std::string_view text) {
    return decoded(text, false);
}

std::u32string codePointsKeepingBytes(std::string_view text) {
    return decoded(text, true);
}

std::string utf8EscapingKeptBytes(std::u32string_view codePoints) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        // The range codePointsKeepingBytes uses for kept bytes: U+DCE9 gives back 0xE9, written
        // "%E9". A "%" already in the text passes through unchanged.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            const unsigned byte = c - 0xDC00;
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += utf8(c);
        }
    }
    return out;
}

std::string utf8(char32_t codePoint) {
    // Surrogates and values above U+10FFFF have no UTF-8 form, and U8_APPEND_UNSAFE doesn't check
    // for them, so they are replaced first.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        codePoint = U'\uFFFD';
    }
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, static_cast<UChar32>(codePoint));
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Kept bytes are lost here: their surrogates come out as U+FFFD, unlike in utf8EscapingKeptBytes.
std::string utf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        out += utf8(c);
    }
    return out;
}

std::string lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Plain ASCII needs no round trip through UTF-16.
    if (ascii) {
        return Ascii::lower(text);
    }
    icu::UnicodeString value = toUnicode(text);
    // The length in bytes can change: U+0130 takes two bytes, its lower case "i" with U+0307
    // three.
    value.toLower(icu::Locale::getRoot());
    return toUtf8(value);
}

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) {
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = nullptr;
    if (U_SUCCESS(status)) {
        // The UText reads `text` in place rather than copying it, and must be closed by hand on
        // each way out.
        utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    }
    if (U_FAILURE(status) || !iterator) {
        // Fall back to code points so that callers still cut at valid boundaries.
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t start = i;
            next(text, i);
            out.push_back(text.substr(start, i - start));
        }
        if (utext) {
            utext_close(utext);
        }
        return out;
    }
    iterator->setText(utext, status);
    // The UTF-8 UText reports native indexes in bytes, so boundaries index `text` directly.
    int32_t start = iterator->first();
    // Each boundary ends one piece and starts the next: "e" followed by U+0301 has boundaries 0
    // and 3, so it comes out as one piece of three bytes.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    utext_close(utext);
    return out;
}

std::string generalCategory(char32_t codePoint) {
    // Indexed by ICU's category number, so the order must stay as it is: "A" has type 1, which
    // gives "Lu".
    static constexpr const char* names[] = {
        "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
        "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf",
    };
    int8_t type = u_charType(static_cast<UChar32>(codePoint));
    if (type < 0 || type >= static_cast<int8_t>(std::size(names))) {
        return "Cn";
    }
    return names[type];
}

// Covers the space and the no-break space, but not tab or line feed, which are control characters;
// trimSpaces therefore tests for tab itself.
bool isSpaceSeparator(char32_t codePoint) {
    return u_charType(static_cast<UChar32>(codePoint)) == U_SPACE_SEPARATOR;
}

// Wider than isSpaceSeparator: the White_Space property also takes in tab, line feed and the line
// and paragraph separators.
bool isWhiteSpace(char32_t codePoint) {
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

namespace {

template <typename Predicate> std::string_view trim(std::string_view text, Predicate isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t i = begin;
        if (!isTrimmed(next(text, i))) {
            break;
        }
        begin = i;
    }
    // Decoding only goes forwards, so the rest is walked to its end, remembering where the last
    // kept character stopped. For " ab c " begin is 1 and end becomes 5, giving "ab c". Starting
    // `end` at `begin` makes a text of trimmed characters alone come out empty.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        char32_t c = next(text, i);
        if (!isTrimmed(c)) {
            end = i;
        }
    }
    return text.substr(begin, end - begin);
}

} // namespace

std::string_view trimSpaces(std::string_view text) {
    return trim(text, [](char32_t c) { return c == U'\t' || isSpaceSeparator(c); });
}

std::string_view trimWhiteSpace(std::string_view text) {
    return trim(text, isWhiteSpace);
}

} // namespace System::Unicode
