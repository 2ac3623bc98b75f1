#pragma once

#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers over ICU. Text is UTF-8; invalid byte sequences read as U+FFFD wherever code points are
// taken, so no input can make these functions fail.
namespace System::Unicode {

bool isValidUtf8(std::string_view text);

// The code points of the text (U+FFFD for each invalid sequence).
std::u32string codePoints(std::string_view text);
// The code points of the text with each byte of an invalid sequence kept as U+DC00 plus the byte (U+DC80 to
// U+DCFF: lone surrogates, which no valid text decodes to), so that those bytes can be written back.
std::u32string codePointsKeepingBytes(std::string_view text);
// Kept bytes (U+DC80 to U+DCFF) as "%XX" escapes, every other code point as UTF-8: what a link written with bytes
// that are not UTF-8 asks for.
std::string utf8EscapingKeptBytes(std::u32string_view codePoints);
std::string utf8(char32_t codePoint);
std::string utf8(std::u32string_view codePoints);

// The full lower-case mapping of the root locale ("İ" becomes "i̇", "ẞ" becomes "ß").
std::string lower(std::string_view text);

// The user-perceived characters (extended grapheme clusters) of the text, as views into it.
std::vector<std::string_view> graphemes(std::string_view text);

// The general category as its two-letter short name: "Lu", "Zs", "Cc", "Cf", "Co", "Cn", …
std::string generalCategory(char32_t codePoint);
// General category Zs (space separators, including U+0020 and U+00A0).
bool isSpaceSeparator(char32_t codePoint);
// The White_Space property (spaces, tabs, line and paragraph breaks).
bool isWhiteSpace(char32_t codePoint);

// Trims the tab and every space separator (Zs) from both ends; line breaks stay.
std::string_view trimSpaces(std::string_view text);
// Trims everything with the White_Space property from both ends.
std::string_view trimWhiteSpace(std::string_view text);

} // namespace System::Unicode
