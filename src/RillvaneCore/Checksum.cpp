/*
 * Finds expected digests in text, compares them with computed ones, shortens them for display and
 * converts them and comparison outcomes to and from JSON. One table ties an algorithm to its
 * stored word, shown name and digit count, and the lookups in both directions read it. Parsing
 * reduces text to lower-case ASCII digits, so that comparing with a file's digest is plain string
 * equality.
 */
#include "RillvaneCore/Checksum.h"

#include "System/Unicode.h"

#include <cstddef>
#include <stdexcept>

namespace RillvaneCore {

namespace {

// `digits` counts hexadecimal characters of four bits, so SHA-256 has 256 / 4 = 64. `rawValue` is
// what saved records hold; changing one makes them unreadable.
struct AlgorithmInfo {
    Checksum::Algorithm::Value algorithm;
    std::string_view rawValue;
    std::string_view name;
    std::size_t digits;
};

// The digit counts must stay distinct, because a length lookup takes the first entry that fits. A
// new algorithm goes here and in allCases, which keeps its own list.
constexpr std::array<AlgorithmInfo, 3> algorithms{{
    {Checksum::Algorithm::sha256, "sha256", "SHA-256", 64},
    {Checksum::Algorithm::sha1, "sha1", "SHA-1", 40},
    {Checksum::Algorithm::md5, "md5", "MD5", 32},
}};

// Throws for a value without a table entry, which an enumerator added without extending the table
// would cause.
const AlgorithmInfo& info(Checksum::Algorithm algorithm) {
    for (const auto& entry : algorithms) {
        if (entry.algorithm == algorithm) {
            return entry;
        }
    }
    throw std::invalid_argument("unknown checksum algorithm");
}

// The length of a digit run alone decides the algorithm.
std::optional<Checksum::Algorithm> algorithmWithDigits(std::size_t digits) {
    for (const auto& entry : algorithms) {
        if (entry.digits == digits) {
            return entry.algorithm;
        }
    }
    return std::nullopt;
}

// The ASCII digit that one user-perceived character of lower-cased text stands for, when it is a hexadecimal digit.
// Full-width digits count too, but are kept in ASCII: a file's digest is always ASCII, so a checksum that kept them
// as typed could never match.
std::optional<char> hexDigit(std::string_view character) {
    // The text is already lower-cased, so A to F need no test. A digit carrying a combining mark
    // is longer than one byte and does not count as a digit.
    if (character.size() == 1) {
        char c = character[0];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            return c;
        }
        return std::nullopt;
    }
    // U+FF10…U+FF19 are EF BC 90…99, U+FF41…U+FF46 are EF BD 81…86; three bytes means one code point.
    if (character.size() == 3 && static_cast<unsigned char>(character[0]) == 0xEF) {
        // Plain char may be signed, and then a byte such as 0xBC would be negative and equal none
        // of these constants.
        auto second = static_cast<unsigned char>(character[1]);
        auto third = static_cast<unsigned char>(character[2]);
        if (second == 0xBC && third >= 0x90 && third <= 0x99) {
            // EF BC 95 gives 0x95 - 0x90 = 5, hence '5'; in the branch below, EF BD 83 gives 0x83
            // - 0x81 = 2, hence 'c'.
            return static_cast<char>('0' + (third - 0x90));
        }
        if (second == 0xBD && third >= 0x81 && third <= 0x86) {
            return static_cast<char>('a' + (third - 0x81));
        }
    }
    return std::nullopt;
}

} // namespace

const std::array<Checksum::Algorithm, 3>& Checksum::Algorithm::allCases() {
    static const std::array<Algorithm, 3> cases{sha256, sha1, md5};
    return cases;
}

std::optional<Checksum::Algorithm> Checksum::Algorithm::fromRawValue(std::string_view rawValue) {
    for (const auto& entry : algorithms) {
        if (entry.rawValue == rawValue) {
            return Algorithm(entry.algorithm);
        }
    }
    return std::nullopt;
}

std::string_view Checksum::Algorithm::rawValue() const {
    return info(*this).rawValue;
}

std::string_view Checksum::Algorithm::name() const {
    return info(*this).name;
}

// Inside the initializer `hex` is the parameter, which hides the member of that name.
Checksum::Checksum(Algorithm algorithm, std::string_view hex)
    : algorithm(algorithm), hex(System::Unicode::lower(hex)) {}

std::optional<Checksum> Checksum::parse(std::string_view text) {
    std::string lowered = System::Unicode::lower(text);
    std::string run;
    // Judges a run once it has ended, by its whole length: 65 digits in a row give nothing, not
    // their first 64.
    auto finishRun = [&run]() -> std::optional<Checksum> {
        if (auto algorithm = algorithmWithDigits(run.size())) {
            return Checksum(*algorithm, run);
        }
        // The next run must start empty, or digits from separate words would add up to a false
        // length.
        run.clear();
        return std::nullopt;
    };
    // In "SHA-256: " before a digest, the "a" is a run of 1 and "256" a run of 3; both are dropped
    // before the 64 digits are collected. Between runs the length is 0, which fits no algorithm.
    for (std::string_view character : System::Unicode::graphemes(lowered)) {
        if (auto digit = hexDigit(character)) {
            run.push_back(*digit);
        } else if (auto found = finishRun()) {
            return found;
        }
    }
    // A digest at the very end of the text has no character after it to close its run.
    return finishRun();
}

bool Checksum::matches(std::string_view digest) const {
    return System::Unicode::lower(digest) == hex;
}

std::string Checksum::shortForm() const {
    // A hex read from JSON may be any text, so it is cut between whole characters. They are views
    // into `hex`, which lets the offsets below be pointer differences.
    auto characters = System::Unicode::graphemes(hex);
    std::size_t count = characters.size();
    // With 64 characters the parts are 0 to 3 and 60 to 63. With 2 characters both parts are the
    // whole text, "ab…ab".
    std::size_t side = count < 4 ? count : 4;
    auto offset = [&](std::size_t index) {
        // An index equal to the count means the end of the text, as when there are four characters
        // or fewer.
        return index < count ? static_cast<std::size_t>(characters[index].data() - hex.data()) : hex.size();
    };
    std::string_view view(hex);
    std::string result(algorithm.name());
    result += ' ';
    result += view.substr(0, offset(side));
    result += "\u2026";
    result += view.substr(offset(count - side));
    return result;
}

System::Json::Value Checksum::toJson() const {
    return System::Json::Value{{"algorithm", std::string(algorithm.rawValue())}, {"hex", hex}};
}

Checksum Checksum::fromJson(const System::Json::Value& value) {
    const auto& object = System::Json::asObject(value, "checksum");
    const std::string& stored = System::Json::requireString(object, "algorithm");
    auto algorithm = Algorithm::fromRawValue(stored);
    if (!algorithm) {
        throw System::DecodingError("Cannot initialize Algorithm from invalid String value " + stored);
    }
    // The constructor would lower-case the text, so the stored hex is assigned afterwards, which
    // keeps it unchanged through loading and saving.
    Checksum checksum(*algorithm, "");
    checksum.hex = System::Json::requireString(object, "hex");
    return checksum;
}

System::Json::Value ChecksumResult::toJson() const {
    if (const auto* differs = std::get_if<Differs>(&value)) {
        return System::Json::Value{{"differs", System::Json::Value{{"_0", differs->digest}}}};
    }
    return System::Json::Value{{"matches", System::Json::Value::object()}};
}

ChecksumResult ChecksumResult::fromJson(const System::Json::Value& value) {
    const auto& object = System::Json::asObject(value, "checksum result");
    bool hasMatches = object.contains("matches");
    bool hasDiffers = object.contains("differs");
    // Equal means both keys or neither, so this one test covers both errors.
    if (hasMatches == hasDiffers) {
        throw System::DecodingError("Invalid number of keys found, expected one.");
    }
    if (hasMatches) {
        // Called for its check that the payload is an object; a match carries nothing to read.
        System::Json::asObject(object.at("matches"), "matches");
        return matches();
    }
    const auto& payload = System::Json::asObject(object.at("differs"), "differs");
    return differs(System::Json::requireString(payload, "_0"));
}

} // namespace RillvaneCore
