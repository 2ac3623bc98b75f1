#pragma once

#include "MarblethCore/LastRun.h"
#include "System/Json.h"
#include "System/MainQueue.h"

#include <concepts>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The diagnostics report: one Markdown text a user pastes into a problem report. It names the application, its
// version and build, the system, the machine and its processor, the application's own setup lines, the
// accessibility display settings, the recent main-thread hangs, the sections the application contributes and the
// last ten minutes of the program's own log. The framework knows nothing of the application beyond its identity:
// the application hands over a gather operation at launch, and every report asks it for a contribution.
namespace Marbleth::Diagnostics {

// One titled part of the report: `text` goes verbatim inside a code fence whose info string is `language`.
struct Section {
    std::string title;
    std::string text;
    std::string language;
    friend bool operator==(const Section&, const Section&) = default;
};

// What the application adds to a report.
struct Contribution {
    std::string status;             // appended to the first bullet line after a comma when not empty
    std::vector<std::string> setup; // extra bullet lines after the system line
    std::vector<Section> sections;  // after the bullet lines and the hangs
    friend bool operator==(const Contribution&, const Contribution&) = default;
};

// Takes a completion and calls it once, at once or later, on any thread.
using Gather = std::function<void(std::function<void(Contribution)>)>;

// The accessibility display settings that are on.
struct Accessibility {
    bool reduceMotion = false;
    bool increaseContrast = false;
    bool reduceTransparency = false;
};

// Everything a report states besides the contribution and the log, read afresh for every report.
struct Facts {
    std::string name;    // the application's
    std::string version; // "?" when unknown
    std::string build;   // "?" when unknown
    std::string system;  // the operating system and its version
    std::string model;   // the machine's model; may be empty
    std::string processor;
    Accessibility accessibility;
    std::vector<MarblethCore::LastRun::Hang> hangs; // newest first
};

// Where reports take their facts and their log text from.
struct Sources {
    std::function<Facts()> facts;
    std::function<std::string()> log;
};

// Replaces the gather operation; until then the application contributes nothing. Called at launch on the main
// thread, before any report is asked for.
void configure(Gather gather);
// What puts a text on the clipboard as plain text, replacing what was there; until set, copy() puts nothing
// anywhere.
void configureClipboard(std::function<void(const std::string&)> put);
// Replaces the sources and returns the previous ones. The defaults are currentFacts() and the recent log's last ten
// minutes.
Sources setSources(Sources sources);

// The facts of the running application and system.
Facts currentFacts();

// Builds the report and hands the text to `completion` on `main`, never before this call has returned. The
// contribution is asked for at once; the rest is built on the thread that delivers it. `main` must outlive the
// report.
void report(System::MainQueue& main, std::function<void(std::string)> completion);
// Builds the report and, on `main`, puts it on the clipboard and then runs `then` when given.
void copy(System::MainQueue& main, std::function<void()> then = {});
// Builds the report and, on `main`, writes it to "diagnostics.md" in the application's Caches folder; hands
// `completion` the file's location, or none when writing failed.
void write(System::MainQueue& main, std::function<void(std::optional<std::filesystem::path>)> completion);

// What stands in the report's log for a link or a path that was taken out.
inline constexpr std::string_view removedMarker = "[removed]";
// The log text with every http and https link and every path under `home` (written out, or as "~/…") replaced by
// the marker, so that a report holds no links and no file names. A link or path that follows an opening quote runs
// to the closing one; otherwise it ends at white space.
std::string withoutLinksAndPaths(std::string_view log, const std::filesystem::path& home);

// The report's text from its parts.
std::string text(const Contribution& contribution, const Facts& facts, const std::string& log);

// A value as pretty-printed JSON with sorted keys, or "?" when it has no JSON form (a number that is not finite).
std::string json(const System::Json::Value& value);
// The same for any value that converts to JSON; "?" also when the conversion throws.
template <class Value>
requires(!std::same_as<Value, System::Json::Value>) std::string json(const Value& value) {
    try {
        return json(System::Json::Value(value));
    } catch (const std::exception&) {
        return "?";
    }
}

} // namespace Marbleth::Diagnostics
