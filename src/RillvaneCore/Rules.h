#pragma once

#include "RillvaneCore/FileKind.h"
#include "System/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RillvaneCore {

// A folder rule: which downloads it concerns and what happens to them.
struct Rule {
    // What a rule fits: a kind of file, a list of extensions, or a site and the hosts below it.
    class Match {
    public:
        enum class Case { kind, extensions, site };

        static Match kind(FileKind kind);
        // Lower-case extensions without dots, in the order typed.
        static Match extensions(std::vector<std::string> extensions);
        // A bare lower-case host name.
        static Match site(std::string site);

        Case which() const { return case_; }
        // The payload of the match's own case; absent (nullptr) for the other cases.
        std::optional<FileKind> fileKind() const;
        const std::vector<std::string>* extensionList() const;
        const std::string* siteName() const;

        friend bool operator==(const Match&, const Match&) = default;

        // {"kind": stored kind}, {"extensions": [...]} or {"site": "..."}.
        System::Json::Value toJson() const;
        // Reads the first present member of "kind", "extensions" and "site", lower-casing extensions and site.
        // Throws System::DecodingError, with "No kind, extensions or site" when none is present.
        static Match fromJson(const System::Json::Value& value);

    private:
        Match(Case which, FileKind kind, std::vector<std::string> extensions, std::string site);
        Case case_;
        FileKind kind_;
        std::vector<std::string> extensions_;
        std::string site_;
    };

    std::string id;
    Match match;
    std::optional<std::string> folder;       // as the user chose it, possibly starting with "~"
    std::optional<std::int64_t> connections; // a cap that only site rules apply

    Rule(std::string id, Match match, std::optional<std::string> folder = std::nullopt,
         std::optional<std::int64_t> connections = std::nullopt);

    friend bool operator==(const Rule&, const Rule&) = default;

    // Whether the match applies to a download's file name (not a path) and the host of its link.
    bool fits(std::string_view fileName, std::optional<std::string_view> host) const;

    // The site a user meant by what they typed: trimmed, lower-cased, the host of it read as a link, without "www.".
    static std::string site(std::string_view from);
    // The extensions a user meant: the lower-cased runs of letters and numbers, in order, duplicates kept.
    static std::vector<std::string> extensions(std::string_view from);

    System::Json::Value toJson() const;
    // Throws System::DecodingError when "id" or "match" is missing or any member has the wrong kind.
    static Rule fromJson(const System::Json::Value& value);
};

// The user's ordered folder rules; earlier rules decide first.
struct RuleList {
    std::vector<Rule> rules;

    friend bool operator==(const RuleList&, const RuleList&) = default;

    // The first rule with a folder that fits; rules without a folder are passed over.
    std::optional<Rule> folderRule(std::string_view fileName, std::optional<std::string_view> host) const;
    // The smallest cap among the site rules with a cap that fit the host, as stored.
    std::optional<std::int64_t> connections(std::optional<std::string_view> host) const;
};

} // namespace RillvaneCore
