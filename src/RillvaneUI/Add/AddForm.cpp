#include "RillvaneUI/Add/AddForm.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneCore/NumberedRange.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/Links.h"
#include "RillvaneUI/RuleText.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <utility>

namespace RillvaneUI {
namespace {

// The text cut at every Unicode white space character, empty pieces dropped.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> found;
    std::u32string word;
    for (char32_t c : System::Unicode::codePoints(text)) {
        if (System::Unicode::isWhiteSpace(c)) {
            if (!word.empty()) {
                found.push_back(System::Unicode::utf8(word));
                word.clear();
            }
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        found.push_back(System::Unicode::utf8(word));
    }
    return found;
}

// The last component of a path as typed ("~/Installers/" gives "Installers"; "/" stays "/").
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "/";
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinedTexts(const std::vector<System::Url>& links) {
    std::string text;
    for (const System::Url& link : links) {
        if (!text.empty()) {
            text += '\n';
        }
        text += link.absoluteString();
    }
    return text;
}

} // namespace

AddForm::AddForm(const std::vector<System::Url>& links, std::optional<System::Url> referrer,
                 const ClipboardLinks& clipboard)
    : referrer_(std::move(referrer)) {
    if (!links.empty()) {
        text_ = joinedTexts(links);
        return;
    }
    if (clipboard) {
        if (std::vector<System::Url> pasted = clipboard(); !pasted.empty()) {
            text_ = pasted.front().absoluteString();
        }
    }
}

std::vector<System::Url> AddForm::links() const {
    return RillvaneShell::Links::find(text_);
}

System::Url AddForm::folder(const System::Url& settingsFolder) const {
    return chosenFolder_.value_or(settingsFolder);
}

namespace {

std::optional<RillvaneCore::Rule> firstLinkRule(const std::vector<System::Url>& links,
                                                const std::optional<System::Url>& chosenFolder,
                                                const RillvaneCore::RuleList& rules) {
    if (chosenFolder || links.empty()) {
        return std::nullopt;
    }
    const System::Url& first = links.front();
    const std::string name = RillvaneCore::FileName::suggested(std::nullopt, first, std::nullopt);
    const std::optional<std::string>& host = first.host();
    return rules.folderRule(name, host ? std::optional<std::string_view>(*host) : std::nullopt);
}

} // namespace

std::optional<RillvaneCore::Rule> AddForm::rule(const RillvaneCore::RuleList& rules) const {
    return firstLinkRule(links(), chosenFolder_, rules);
}

std::string AddForm::rangeNote() const {
    return rangeNote(text_, links().size());
}

AddForm::Shown AddForm::shown(const System::Url& settingsFolder, const RillvaneCore::RuleList& rules) const {
    const std::vector<System::Url> found = links();
    const std::size_t count = found.size();
    const System::Url shownFolder = folder(settingsFolder);
    const std::optional<RillvaneCore::Rule> routing = firstLinkRule(found, chosenFolder_, rules);
    return Shown{
        .count = count,
        .title = title(count),
        .rangeNote = rangeNote(text_, count),
        .linkNote = linkNote(text_, count),
        .folder = shownFolder,
        .folderName = shownFolder.lastPathComponent(),
        .folderTooltip = System::Paths::abbreviateTilde(shownFolder.filePath()),
        .ruleLine = routing ? ruleLine(*routing) : std::nullopt,
        // Beyond one link the field has no use, but while what it holds keeps Download disabled it stays in view
        // with its note, which says why.
        .showsChecksum = count <= 1 || checksumBlocks(checksumText_),
        .checksumNote = checksumNote(checksumText_),
        .downloadTitle = downloadTitle(count),
        .canDownload = count > 0 && !checksumBlocks(checksumText_),
    };
}

std::optional<AddForm::Adding> AddForm::adding() const {
    std::vector<System::Url> found = links();
    if (found.empty() || checksumBlocks(checksumText_)) {
        return std::nullopt;
    }
    // A checksum belongs to one file: with several links it is left out.
    std::optional<RillvaneCore::Checksum> checksum =
        found.size() == 1 ? RillvaneCore::Checksum::parse(checksumText_) : std::nullopt;
    return Adding{std::move(found), chosenFolder_, std::move(checksum), referrer_};
}

std::string AddForm::title(std::size_t count) {
    return count <= 1 ? "Download a file" : "Download " + std::to_string(count) + " files";
}

std::string AddForm::downloadTitle(std::size_t count) {
    return count <= 1 ? "Download" : "Download " + std::to_string(count);
}

std::optional<std::string> AddForm::linkNote(std::string_view text, std::size_t count) {
    if (count > 0) {
        return std::nullopt;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return "Type or paste a link that starts with http:// or https://.";
    }
    return "There's no link here: a link starts with http:// or https://.";
}

std::string AddForm::rangeNote(std::string_view text, std::size_t count) {
    std::vector<std::size_t> ranged;
    for (const std::string& word : words(text)) {
        if (std::size_t expanded = RillvaneCore::NumberedRange::expandWord(word).size(); expanded > 1) {
            ranged.push_back(expanded);
        }
    }
    if (ranged.empty()) {
        return "For files in a series, put the numbers in brackets: part[01-20].zip is part01.zip to part20.zip.";
    }
    if (ranged.size() == 1) {
        const std::size_t n = ranged.front();
        return "That range makes " + std::to_string(n) + " links" +
               (n == RillvaneCore::NumberedRange::limit ? ", the most at once" : "") + ".";
    }
    return "Those ranges make " + std::to_string(count) + " links in all.";
}

std::optional<std::string> AddForm::ruleLine(const RillvaneCore::Rule& rule) {
    if (!rule.folder) {
        return std::nullopt;
    }
    return "Unless the server names it differently, it goes to \u201c" + lastComponent(*rule.folder) +
           "\u201d, by the rule for " + RuleText::subject(rule) + ".";
}

std::optional<AddForm::Note> AddForm::checksumNote(std::string_view checksumText) {
    if (System::Unicode::trimSpaces(checksumText).empty()) {
        return std::nullopt;
    }
    if (auto checksum = RillvaneCore::Checksum::parse(checksumText)) {
        return Note{std::string(checksum->algorithm.name()) + ": checked once every byte is in.", false};
    }
    return Note{"That isn't a checksum Rillvane knows.", true};
}

bool AddForm::checksumBlocks(std::string_view checksumText) {
    return !System::Unicode::trimSpaces(checksumText).empty() && !RillvaneCore::Checksum::parse(checksumText);
}

} // namespace RillvaneUI
