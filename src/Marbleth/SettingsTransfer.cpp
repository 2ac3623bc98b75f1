#include "Marbleth/SettingsTransfer.h"

#include "MarblethCore/Log.h"
#include "MarblethCore/SettingsFile.h"
#include "System/AtomicFile.h"
#include "System/Json.h"
#include "System/ReadFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace Marbleth::SettingsTransferSupport {
namespace {

[[noreturn]] void fail(int code) {
    const char* text = ::strerrordesc_np(code);
    throw MarblethCore::SettingsFileError::access(text ? text : "Unknown error");
}

// The local path of a file URL. Other links, and paths with a NUL byte (which the system calls would cut short),
// are refused as invalid.
std::filesystem::path localPath(const System::Url& file) {
    if (!file.isFile()) {
        fail(EINVAL);
    }
    std::filesystem::path path = file.filePath();
    if (path.empty() || path.native().find('\0') != std::string::npos) {
        fail(EINVAL);
    }
    return path;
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

// What a kind the decoder expects is, in the words of someone editing the file.
std::string kindWords(std::string_view expected) {
    if (expected == "Int64") {
        return "a whole number";
    }
    if (expected == "Double") {
        return "a number";
    }
    if (expected == "Bool") {
        return "true or false";
    }
    if (expected == "String") {
        return "text in quotes";
    }
    if (expected == "Array") {
        return "a list in [ ]";
    }
    if (expected == "Dictionary") {
        return "a group of settings in { }";
    }
    return std::string(expected);
}

// The same for the kind the decoder found ("a string", "an integer", …).
std::string foundWords(std::string_view found) {
    if (found == "a string") {
        return "text";
    }
    if (found == "an integer") {
        return "a whole number";
    }
    if (found == "a bool") {
        return "true or false";
    }
    if (found == "a dictionary") {
        return "a group in { }";
    }
    if (found == "an array") {
        return "a list";
    }
    return std::string(found);
}

} // namespace

std::string read(const System::Url& file) {
    const std::filesystem::path path = localPath(file);
    std::optional<std::string> bytes = throughFiles([&] { return System::readFile(path); });
    if (!bytes) {
        fail(ENOENT);
    }
    return std::move(*bytes);
}

void writeAtomically(const System::Url& file, std::string_view bytes) {
    const std::filesystem::path path = localPath(file);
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
    return Alert{Alert::Style::warning, std::string(title), description(error), {}};
}

Alert confirmation(std::string_view contents, std::string_view fileName) {
    std::string message = MarblethCore::AppIdentity::current().name + " will use " + std::string(contents) +
                          " in \u201c" + std::string(fileName) + "\u201d. " +
                          "Your current ones are replaced; export them first to keep a copy.";
    return Alert{Alert::Style::warning, "Replace your settings?", std::move(message), {"Replace", "Cancel"}};
}

std::string description(const std::exception& error) {
    if (const auto* notSettings = dynamic_cast<const MarblethCore::SettingsFileError*>(&error)) {
        return notSettings->description();
    }
    // A value of the wrong kind is told by the setting's name and what it should be, not in the decoder's terms.
    if (const auto* wrong = dynamic_cast<const System::DecodingError*>(&error); wrong && !wrong->expected.empty()) {
        const std::string setting =
            wrong->subject.starts_with('"') ? "The setting " + wrong->subject : "A setting in the file";
        return setting + " should be " + kindWords(wrong->expected) + ", but the file has " + foundWords(wrong->found) +
               " there.";
    }
    return error.what();
}

void logImported() {
    MarblethCore::Log::lifecycle()([] { return std::string("settings imported from a file"); });
}

} // namespace Marbleth::SettingsTransferSupport
