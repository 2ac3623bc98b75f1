#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Series of numbered links written once with the numbers in brackets: "part[01-20].zip" stands for part01.zip to
// part20.zip. A series is "[" 1 to 9 ASCII digits "-" 1 to 9 ASCII digits "]"; it may count down, and a first number
// written with a leading zero sets the width of every label.
namespace RillvaneCore::NumberedRange {

// The most links one word expands to; the rest are dropped.
inline constexpr std::size_t limit = 1000;

// The text with every word that holds a series replaced by its links, one per line; all white space stays in place.
std::string expand(std::string_view text);
// The links of one word in order, number by number with later series varying fastest; a word without a series
// gives itself alone.
std::vector<std::string> expandWord(std::string_view word);
// How many links the word's series stand for before the limit cuts them (1 for a word without a series), up to
// 2^62 however many series multiply.
std::int64_t countWord(std::string_view word);

} // namespace RillvaneCore::NumberedRange
