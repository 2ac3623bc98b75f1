/*
 * Turns HTTP response header values into typed results: a file name, a byte range, a wait in
 * seconds, and the validators that tell whether a resource has changed. Malformed ranges, waits
 * and encoded names come back as absent rather than as errors, so the caller chooses the fallback.
 * For a file name, the parameters are split first, then an encoded value is decoded, then one of
 * the two name forms is chosen. The validators are also stored as JSON, which leaves out whichever
 * of them is absent.
 */
#include "RillvaneCore/Headers.h"

#include "System/Ascii.h"
#include "System/Numbers.h"
#include "System/Unicode.h"
#include "System/Url.h"

#include <cmath>

namespace RillvaneCore {

namespace {

constexpr auto npos = std::string_view::npos;

// Cuts at the first separator that has text before it (leading separators are passed over), dropping empty pieces:
// at most two pieces come out.
std::vector<std::string_view> splitOnce(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != separator) {
            continue;
        }
        // An empty piece is never stored, so "500-" yields one piece and "0-499" yields two.
        // Callers rely on the count to refuse a half-written range.
        if (i > start) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
            break;
        }
        start = i + 1;
    }
    // The remainder is kept whole, further separators included; "1-2-3" gives "1" and "2-3", and
    // the second then has to parse as a number.
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

std::string decodeLatin1(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as ordinary text, so this decoding cannot
        // fail.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = System::hexDigitValue(text[i + 1]);
            int low = System::hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are
            // enough: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

std::optional<double> bounded(double seconds) {
    // Written as a negated "less than" so that not-a-number is refused along with infinity and the
    // maximum itself.
    if (!(seconds < RetryAfter::maximumDelay)) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace

namespace ContentDisposition {

std::vector<Parameter> parameters(std::string_view value) {
    std::vector<Parameter> result;
    // The disposition type is never looked at.
    auto semicolon = value.find(';');
    if (semicolon == npos) {
        return result;
    }
    std::string_view rest = value.substr(semicolon + 1);
    while (true) {
        auto start = rest.find_first_not_of(" \t;");
        if (start == npos) {
            break;
        }
        rest.remove_prefix(start);
        auto equals = rest.find('=');
        if (equals == npos) {
            break;
        }
        Parameter parameter{std::string(System::Unicode::trimSpaces(rest.substr(0, equals))), {}};
        rest.remove_prefix(equals + 1);
        auto valueStart = rest.find_first_not_of(' ');
        rest.remove_prefix(valueStart == npos ? rest.size() : valueStart);
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            while (i < rest.size() && rest[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value; a backslash at the very end is dropped.
                if (rest[i] == '\\') {
                    ++i;
                    if (i == rest.size()) {
                        break;
                    }
                }
                parameter.value.push_back(rest[i]);
                ++i;
            }
            // Whatever follows the closing quote up to the next ";" is ignored.
            auto next = i < rest.size() ? rest.find(';', i) : npos;
            // What remains starts at the ";" or is empty; the skip at the top of the loop passes
            // over that separator, and over repeated ones.
            rest.remove_prefix(next == npos ? rest.size() : next);
        } else {
            auto end = rest.find(';');
            parameter.value = std::string(System::Unicode::trimSpaces(rest.substr(0, end)));
            rest.remove_prefix(end == npos ? rest.size() : end);
        }
        result.push_back(std::move(parameter));
    }
    return result;
}

std::optional<std::string> decodeExtended(std::string_view value) {
    // The form is charset'language'text, as in UTF-8''na%C3%AFve.txt. The language between the
    // quotes is ignored, but both quotes must be there.
    auto first = value.find('\'');
    if (first == npos) {
        return std::nullopt;
    }
    auto second = value.find('\'', first + 1);
    if (second == npos) {
        return std::nullopt;
    }
    std::string charset = System::Unicode::lower(value.substr(0, first));
    std::string_view encoded = value.substr(second + 1);
    if (charset == "utf-8") {
        return System::percentDecode(encoded);
    }
    if (charset == "iso-8859-1") {
        return decodeLatin1(encoded);
    }
    return std::nullopt;
}

std::optional<std::string> fileName(std::string_view value) {
    std::optional<std::string> extended;
    std::optional<std::string> plain;
    for (auto& parameter : parameters(value)) {
        std::string name = System::Unicode::lower(parameter.name);
        if (name == "filename*") {
            // A value that cannot be decoded leaves `extended` as it was, so a plain filename can
            // still be used.
            if (auto decoded = decodeExtended(parameter.value)) {
                extended = std::move(decoded);
            }
        } else if (name == "filename") {
            plain = std::move(parameter.value);
        }
    }
    // The extended form wins wherever it stands in the header, because it states its charset;
    // within one form the last usable parameter wins.
    std::optional<std::string> chosen = extended ? std::move(extended) : std::move(plain);
    if (!chosen || chosen->empty()) {
        return std::nullopt;
    }
    return chosen;
}

} // namespace ContentDisposition

std::optional<ContentRange> ContentRange::parse(std::string_view value) {
    std::string_view text = System::Unicode::trimSpaces(value);
    if (!System::Ascii::startsWithIgnoringCase(text, "bytes ")) {
        return std::nullopt;
    }
    // Six is the length of "bytes ". For "bytes 0-499/1234" the pieces are "0-499" and "1234",
    // giving first 0, last 499 and total 1234.
    auto parts = splitOnce(text.substr(6), '/');
    if (parts.size() != 2) {
        return std::nullopt;
    }
    auto bounds = splitOnce(System::Unicode::trimSpaces(parts[0]), '-');
    if (bounds.size() != 2) {
        return std::nullopt;
    }
    auto first = System::Numbers::parseInt64(bounds[0]);
    auto last = System::Numbers::parseInt64(bounds[1]);
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    ContentRange range{*first, *last, std::nullopt};
    std::string_view total = System::Unicode::trimSpaces(parts[1]);
    if (total != "*") {
        range.total = System::Numbers::parseInt64(total);
        // The last position is inclusive, so it must stay below the total: 0-499 fits a total of
        // 500 but not 499. A total that is neither "*" nor a number also refuses the whole range.
        if (!range.total || *last >= *range.total) {
            return std::nullopt;
        }
    }
    return range;
}

std::optional<std::int64_t> ContentRange::unsatisfiedTotal(std::string_view value) {
    std::string_view text = System::Unicode::trimSpaces(value);
    if (!System::Ascii::startsWithIgnoringCase(text, "bytes */")) {
        return std::nullopt;
    }
    return System::Numbers::parseInt64(text.substr(8));
}

namespace RetryAfter {

std::optional<double> delay(std::string_view value, System::Date now) {
    std::string_view text = System::Unicode::trimSpaces(value);
    // The header holds either seconds or an HTTP date, so the number is tried first and only other
    // text is read as a date.
    if (auto seconds = System::Numbers::parseDouble(text)) {
        // A negative number and not-a-number mean no wait.
        return *seconds > 0 ? bounded(*seconds) : 0.0;
    }
    auto date = System::Dates::parseHttpDate(text);
    if (!date) {
        return std::nullopt;
    }
    if (*date <= now) {
        return 0.0;
    }
    // In floating point: the difference of two arbitrary dates may not fit the millisecond count.
    double milliseconds =
        static_cast<double>(date->time_since_epoch().count()) - static_cast<double>(now.time_since_epoch().count());
    // A date 90,000 milliseconds ahead gives 90.0 seconds, under the same upper limit as a plain
    // number.
    return bounded(milliseconds / 1000.0);
}

} // namespace RetryAfter

std::optional<std::string> Validators::ifRange() const {
    // A weak tag promises only equivalent content, not identical bytes, so it cannot vouch for
    // joining a new range to bytes already held. The modification date is then used, and with
    // neither the result is absent.
    if (etag && !etag->starts_with("W/")) {
        return etag;
    }
    return lastModified;
}

bool Validators::differ(const Validators& from) const {
    // When both sides have a tag, it alone decides: equal tags mean no difference even if the
    // dates disagree. Dates count only when a tag is missing, and with nothing to compare the
    // answer is false, which means no known difference rather than proven equality.
    if (etag && from.etag) {
        return *etag != *from.etag;
    }
    return lastModified && from.lastModified && *lastModified != *from.lastModified;
}

System::Json::Value Validators::toJson() const {
    auto object = System::Json::Value::object();
    if (etag) {
        object["etag"] = *etag;
    }
    if (lastModified) {
        object["lastModified"] = *lastModified;
    }
    return object;
}

Validators Validators::fromJson(const System::Json::Value& value) {
    const auto& object = System::Json::asObject(value, "validators");
    return {System::Json::optionalString(object, "etag"), System::Json::optionalString(object, "lastModified")};
}

} // namespace RillvaneCore
