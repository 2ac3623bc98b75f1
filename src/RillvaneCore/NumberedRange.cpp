#include "RillvaneCore/NumberedRange.h"

#include "System/Unicode.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>

namespace RillvaneCore::NumberedRange {
namespace {

struct Series {
    std::size_t begin = 0; // offset of "["
    std::size_t end = 0;   // offset after "]"
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::size_t width = 0;

    std::int64_t count() const { return (first <= last ? last - first : first - last) + 1; }
    std::int64_t number(std::int64_t step) const { return first <= last ? first + step : first - step; }
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The run of 1 to 9 digits at `at`, or absent; `at` moves past it.
std::optional<std::string_view> digitsAt(std::string_view word, std::size_t& at) {
    std::size_t start = at;
    while (at < word.size() && isDigit(word[at])) {
        ++at;
    }
    std::size_t length = at - start;
    if (length < 1 || length > 9) {
        return std::nullopt;
    }
    return word.substr(start, length);
}

std::int64_t decimal(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// The series whose "[" is at `open`, if the text there is one.
std::optional<Series> seriesAt(std::string_view word, std::size_t open) {
    std::size_t at = open + 1;
    auto first = digitsAt(word, at);
    if (!first || at >= word.size() || word[at] != '-') {
        return std::nullopt;
    }
    ++at;
    auto last = digitsAt(word, at);
    if (!last || at >= word.size() || word[at] != ']') {
        return std::nullopt;
    }
    std::size_t width = first->size() >= 2 && first->front() == '0' ? first->size() : 0;
    return Series{open, at + 1, decimal(*first), decimal(*last), width};
}

// Every series of the word, left to right, each searched for after the one before it.
std::vector<Series> findSeries(std::string_view word) {
    std::vector<Series> found;
    std::size_t from = 0;
    while (true) {
        std::size_t open = word.find('[', from);
        if (open == std::string_view::npos) {
            break;
        }
        if (auto series = seriesAt(word, open)) {
            found.push_back(*series);
            from = series->end;
        } else {
            from = open + 1;
        }
    }
    return found;
}

void appendLabel(std::string& out, std::int64_t number, std::size_t width) {
    char digits[20];
    auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), number);
    auto length = static_cast<std::size_t>(end - digits);
    if (length < width) {
        out.append(width - length, '0');
    }
    out.append(digits, length);
}

bool holdsSeriesMark(std::string_view word) {
    return word.find('[') != std::string_view::npos;
}

void appendWord(std::string& out, std::string_view word) {
    if (!holdsSeriesMark(word)) {
        out += word;
        return;
    }
    bool firstLink = true;
    for (const std::string& link : expandWord(word)) {
        if (!firstLink) {
            out += '\n';
        }
        out += link;
        firstLink = false;
    }
}

bool isWhiteSpaceCharacter(std::string_view grapheme) {
    // A character is white space when its first code point is; four bytes always hold that code point.
    std::u32string head = System::Unicode::codePoints(grapheme.substr(0, 4));
    return !head.empty() && System::Unicode::isWhiteSpace(head.front());
}

} // namespace

std::vector<std::string> expandWord(std::string_view word) {
    std::vector<Series> series = findSeries(word);
    if (series.empty()) {
        return {std::string(word)};
    }
    // Counting like an odometer, the last series fastest, gives the links in the order of a nested expansion
    // without nesting, however many series the word holds. Each link rewrites only the labels that changed.
    const std::size_t count = series.size();
    std::vector<std::int64_t> steps(count, 0);
    std::vector<std::size_t> labelStart(count, 0);
    std::string link(word.substr(0, series[0].begin));
    labelStart[0] = link.size();
    std::size_t changed = 0;
    std::vector<std::string> links;
    while (true) {
        link.resize(labelStart[changed]);
        for (std::size_t i = changed; i < count; ++i) {
            labelStart[i] = link.size();
            appendLabel(link, series[i].number(steps[i]), series[i].width);
            std::size_t next = i + 1 < count ? series[i + 1].begin : word.size();
            link.append(word.substr(series[i].end, next - series[i].end));
        }
        links.push_back(link);
        if (links.size() >= limit) {
            break;
        }
        std::size_t i = count;
        while (i > 0 && steps[i - 1] + 1 == series[i - 1].count()) {
            steps[i - 1] = 0;
            --i;
        }
        if (i == 0) {
            break;
        }
        ++steps[i - 1];
        changed = i - 1;
    }
    return links;
}

std::int64_t countWord(std::string_view word) {
    constexpr std::int64_t most = std::int64_t{1} << 62;
    std::int64_t count = 1;
    for (const Series& series : findSeries(word)) {
        // Each series counts at most 10^9, so a product still under the bound never overflows.
        count = count > most / series.count() ? most : count * series.count();
    }
    return count;
}

std::string expand(std::string_view text) {
    if (!holdsSeriesMark(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t wordStart = 0;
    for (std::string_view character : System::Unicode::graphemes(text)) {
        if (isWhiteSpaceCharacter(character)) {
            auto at = static_cast<std::size_t>(character.data() - text.data());
            appendWord(out, text.substr(wordStart, at - wordStart));
            out += character;
            wordStart = at + character.size();
        }
    }
    appendWord(out, text.substr(wordStart));
    return out;
}

} // namespace RillvaneCore::NumberedRange
