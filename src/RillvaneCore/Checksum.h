#pragma once

#include "System/Json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace RillvaneCore {

// The digest a user expects a download's file to have.
struct Checksum {
    class Algorithm {
    public:
        enum Value { sha256, sha1, md5 };

        constexpr Algorithm(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        // sha256, sha1, md5.
        static const std::array<Algorithm, 3>& allCases();
        // The algorithm whose stored form is exactly `rawValue` (case-sensitive); absent for any other text.
        static std::optional<Algorithm> fromRawValue(std::string_view rawValue);

        // The stored form: "sha256", "sha1", "md5".
        std::string_view rawValue() const;
        // The name shown to users: "SHA-256", "SHA-1", "MD5".
        std::string_view name() const;

    private:
        Value value_;
    };

    Algorithm algorithm;
    std::string hex; // lower case when built by the constructor or by parse

    // The hex is stored lower-cased.
    Checksum(Algorithm algorithm, std::string_view hex);

    // Finds a digest in free text (a bare digest, one after an algorithm's name, a line of a checksum file): the
    // first run of exactly 64, 40 or 32 hexadecimal digits, whose length alone gives the algorithm. Absent when the
    // text holds no such run.
    static std::optional<Checksum> parse(std::string_view text);

    // True when the digest, lower-cased, is exactly `hex`; nothing is trimmed.
    bool matches(std::string_view digest) const;
    // The algorithm's name, a space, the first four characters of the hex, "…" and its last four.
    std::string shortForm() const;

    System::Json::Value toJson() const;
    // Throws System::DecodingError. The hex is kept as stored.
    static Checksum fromJson(const System::Json::Value& value);

    friend bool operator==(const Checksum&, const Checksum&) = default;
};

// The outcome of comparing a finished file with its expected checksum.
struct ChecksumResult {
    struct Matches {
        friend bool operator==(const Matches&, const Matches&) = default;
    };
    struct Differs {
        std::string digest; // the file's own digest, as the file store computed it
        friend bool operator==(const Differs&, const Differs&) = default;
    };

    std::variant<Matches, Differs> value;

    static ChecksumResult matches() { return {Matches{}}; }
    static ChecksumResult differs(std::string digest) { return {Differs{std::move(digest)}}; }

    bool isMatch() const { return std::holds_alternative<Matches>(value); }
    // The file's digest when it differs, else null.
    const std::string* differingDigest() const {
        const auto* differs = std::get_if<Differs>(&value);
        return differs ? &differs->digest : nullptr;
    }

    // {"matches": {}} or {"differs": {"_0": digest}}.
    System::Json::Value toJson() const;
    // Throws System::DecodingError, "Invalid number of keys found, expected one." unless exactly one case is present.
    static ChecksumResult fromJson(const System::Json::Value& value);

    friend bool operator==(const ChecksumResult&, const ChecksumResult&) = default;
};

} // namespace RillvaneCore
