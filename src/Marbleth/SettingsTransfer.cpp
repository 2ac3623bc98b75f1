#include "Marbleth/SettingsTransfer.h"

#include "MarblethCore/Log.h"
#include "MarblethCore/SettingsFile.h"
#include "System/AtomicFile.h"
#include "System/ErrorText.h"
#include "System/Json.h"
#include "System/LocalPath.h"
#include "System/ReadFile.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace Marbleth::SettingsTransferSupport {
namespace {

[[noreturn]] void fail(int code) {
    throw MarblethCore::SettingsFileError::access(System::errorText(code));
}

// The local path of a file URL; other links, and paths the system calls would cut short, are refused as invalid.
std::filesystem::path pathOrFail(const System::Url& file) {
    std::optional<std::filesystem::path> path = System::localPath(file);
    if (!path) {
        fail(EINVAL);
    }
    return *path;
}

// The process's file-creation mask, read without changing it; 022 when it cannot be told.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 022;
}

// Runs a System file call, giving its failure the system's wording.
template <class Call> auto throughFiles(Call&& call) {
    try {
        return call();
    } catch (const std::filesystem::filesystem_error& error) {
        fail(error.code().value());
    }
}

// The kinds of JSON value in the words of someone editing the file: as the decoder names the kind it expects
// ("Int64"), as it names the kind it found ("an integer"), and as people say either.
struct KindWords {
    std::string_view expected;
    std::string_view found;
    std::string_view words;
};
constexpr std::array<KindWords, 6> kinds{{
    {"Int64", "an integer", "a whole number"},
    {"Double", "a number", "a number"},
    {"Bool", "a bool", "true or false"},
    {"String", "a string", "text"},
    {"Array", "an array", "a list in [ ]"},
    {"Dictionary", "a dictionary", "a group of settings in { }"},
}};

std::string expectedWords(std::string_view expected) {
    for (const KindWords& kind : kinds) {
        if (kind.expected == expected) {
            return kind.expected == "String" ? "text in quotes" : std::string(kind.words);
        }
    }
    return std::string(expected);
}

std::string foundWords(std::string_view found) {
    for (const KindWords& kind : kinds) {
        if (kind.found == found) {
            return std::string(kind.words);
        }
    }
    return std::string(found);
}

// A FIFO, a device or a socket where a settings file is meant: never read (it may never end, or block) nor
// replaced by one. A folder gets the system's own words. The facts, when the path has any.
std::optional<struct stat> failUnlessFile(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode)) {
        throw MarblethCore::SettingsFileError::access("It isn't a regular file");
    }
    return facts;
}

[[noreturn]] void failTooLarge() {
    throw MarblethCore::SettingsFileError::unusable("It's larger than settings can be (" +
                                                    std::to_string(maximumSize / (1024 * 1024)) +
                                                    " MiB), so it can't be a settings file");
}

} // namespace

std::string read(const System::Url& file) {
    const std::filesystem::path path = pathOrFail(file);
    if (const std::optional<struct stat> facts = failUnlessFile(path);
        facts && S_ISREG(facts->st_mode) && static_cast<std::uintmax_t>(facts->st_size) > maximumSize) {
        failTooLarge();
    }
    // One byte past the most tells a file that grew since it was looked at.
    std::optional<std::string> bytes = throughFiles([&] { return System::readFile(path, maximumSize + 1); });
    if (!bytes) {
        fail(ENOENT);
    }
    if (bytes->size() > maximumSize) {
        failTooLarge();
    }
    return std::move(*bytes);
}

// Where a write to `path` goes: the path itself, or, for a link, the file it leads to, so that the link stays a
// link (replacing it by a new file would leave what it led to unchanged). A link that leads nowhere is refused
// rather than followed to make a file in a place nobody named.
std::filesystem::path throughLinks(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        return path;
    }
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) {
        throw MarblethCore::SettingsFileError::access("It's a link to nothing: give the file it should lead to");
    }
    return target;
}

void writeAtomically(const System::Url& file, std::string_view bytes) {
    const std::filesystem::path path = throughLinks(pathOrFail(file));
    failUnlessFile(path);
    // An exported file gets the mode a newly saved file would have.
    throughFiles([&] { System::writeAtomically(path, bytes, 0666 & ~creationMask()); });
}

SavePanel exportPanel() {
    return SavePanel{MarblethCore::AppIdentity::current().name + " Settings.json", {"json"}, true};
}

OpenPanel importPanel() {
    OpenPanel panel;
    panel.allowedExtensions = {"json"};
    return panel;
}

Alert failure(std::string_view title, const std::exception& error) {
    return Alert{Alert::Style::warning, std::string(title), description(error), {}, {}};
}

bool attempt(Panels& panels, std::string_view title, const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        panels.runAlert(failure(title, error));
        return false;
    }
}

Alert confirmation(std::string_view contents, std::string_view fileName) {
    std::string message = MarblethCore::AppIdentity::current().name + " will use " + std::string(contents) +
                          " in \u201c" + std::string(fileName) + "\u201d. " +
                          "Your current ones are replaced; export them first to keep a copy.";
    return Alert{Alert::Style::warning, "Replace your settings?", std::move(message), {"Replace", "Cancel"}, {}};
}

std::string description(const std::exception& error) {
    if (const auto* notSettings = dynamic_cast<const MarblethCore::SettingsFileError*>(&error)) {
        return notSettings->description();
    }
    // A value of the wrong kind is told by the setting's name and what it should be, not in the decoder's terms.
    if (const auto* wrong = dynamic_cast<const System::DecodingError*>(&error); wrong && !wrong->expected.empty()) {
        const std::string setting =
            wrong->subject.starts_with('"') ? "The setting " + wrong->subject : "A setting in the file";
        return setting + " should be " + expectedWords(wrong->expected) + ", but the file has " +
               foundWords(wrong->found) + " there.";
    }
    return error.what();
}

void logImported() {
    MarblethCore::Log::lifecycle()([] { return std::string("settings imported from a file"); });
}

} // namespace Marbleth::SettingsTransferSupport
