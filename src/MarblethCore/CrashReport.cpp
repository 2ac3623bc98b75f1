#include "MarblethCore/CrashReport.h"

#include "MarblethCore/CrashReportKeys.h"
#include "MarblethCore/Demangle.h"
#include "System/Json.h"
#include "System/Paths.h"
#include "System/ReadFile.h"
#include "System/Unicode.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace MarblethCore::CrashReport {
namespace {

using System::Json::Value;
namespace Keys = CrashReportKeys;

constexpr std::size_t maxFrameLines = 40;
constexpr std::size_t imageColumn = 24; // UTF-16 code units, as the report format counts them
constexpr std::size_t numberColumn = 3;

// The report's bytes; absent when it can't be read.
std::optional<std::string> readWhole(const std::filesystem::path& file) {
    try {
        return System::readFile(file);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

std::optional<Value> parseObject(std::string_view text) {
    // No JSON text holds a raw NUL, but the parser takes one as the end of its input and ignores what follows.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    try {
        Value value = System::Json::parse(text);
        if (value.is_object()) {
            return value;
        }
    } catch (const System::DecodingError&) {
    }
    return std::nullopt;
}

// Typed look-ups where a value of another JSON kind counts as missing.
const Value* member(const Value& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* stringAt(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string stringOr(const Value& object, std::string_view key, std::string_view fallback) {
    const std::string* value = stringAt(object, key);
    return value ? *value : std::string(fallback);
}

bool isTrue(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// A JSON integer within the signed 64-bit range; fractions and larger numbers count as missing.
std::optional<std::int64_t> integerAt(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    return value->get<std::int64_t>();
}

// An array all of whose elements are objects; anything else counts as missing as a whole.
const Value* objectArrayAt(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value || !value->is_array()) {
        return nullptr;
    }
    bool allObjects =
        std::all_of(value->begin(), value->end(), [](const Value& element) { return element.is_object(); });
    return allObjects ? value : nullptr;
}

// An object all of whose values are arrays of strings.
const Value* messagesAt(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value || !value->is_object()) {
        return nullptr;
    }
    for (const Value& messages : *value) {
        if (!messages.is_array() ||
            !std::all_of(messages.begin(), messages.end(), [](const Value& line) { return line.is_string(); })) {
            return nullptr;
        }
    }
    return value;
}

std::size_t utf16Units(char32_t codePoint) {
    return codePoint >= 0x10000 ? 2 : 1;
}

// Fills the text with spaces to `width` UTF-16 code units, or cuts it to that many. A character made of two units
// is never cut in half (that would leave an unpaired surrogate, which no text can hold); a space takes its place.
std::string column(std::string_view text, std::size_t width) {
    std::u32string points = System::Unicode::codePoints(text);
    std::u32string kept;
    std::size_t units = 0;
    for (char32_t point : points) {
        std::size_t size = utf16Units(point);
        if (units + size > width) {
            break;
        }
        kept += point;
        units += size;
    }
    std::string result = System::Unicode::utf8(kept);
    result.append(width - units, ' ');
    return result;
}

std::string frameLine(std::size_t position, const Value& frame, const Value* images) {
    std::string number = std::to_string(position);
    if (number.size() < numberColumn) {
        number.append(numberColumn - number.size(), ' ');
    }

    std::string image = "?";
    if (auto index = integerAt(frame, Keys::imageIndex);
        index && images && *index >= 0 && static_cast<std::uint64_t>(*index) < images->size()) {
        image = stringOr((*images)[static_cast<std::size_t>(*index)], Keys::imageName, "?");
    }

    std::string location;
    if (const std::string* symbol = stringAt(frame, Keys::symbol)) {
        // The crash handler can only record names as the binary has them; they are made readable here.
        location = demangle(*symbol) + " + " + std::to_string(integerAt(frame, Keys::symbolLocation).value_or(0));
    } else {
        auto offset =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(integerAt(frame, Keys::imageOffset).value_or(0)));
        std::array<char, 16> hex{};
        std::snprintf(hex.data(), hex.size(), "0x%" PRIx32, offset);
        location = hex.data();
    }
    return number + " " + column(image, imageColumn) + " " + location;
}

// The position of the crashed thread: "faultingThread" when given (out of range means none), else the first one
// marked "triggered", else the first.
std::optional<std::size_t> chosenThread(const Value& body, const Value& threads) {
    if (auto faulting = integerAt(body, Keys::faultingThread)) {
        if (*faulting < 0 || static_cast<std::uint64_t>(*faulting) >= threads.size()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(*faulting);
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (isTrue(threads[i], Keys::triggered)) {
            return i;
        }
    }
    if (threads.empty()) {
        return std::nullopt;
    }
    return 0;
}

void appendThread(std::vector<std::string>& lines, const Value& body) {
    const Value* threads = objectArrayAt(body, Keys::threads);
    if (!threads) {
        return;
    }
    auto chosen = chosenThread(body, *threads);
    if (!chosen) {
        return;
    }
    const Value& thread = (*threads)[*chosen];
    lines.emplace_back();
    std::string heading = "Thread " + std::to_string(*chosen) + " crashed";
    if (const std::string* queue = stringAt(thread, Keys::queue)) {
        heading += " (" + *queue + ")";
    }
    lines.push_back(heading + ":");

    const Value* frames = objectArrayAt(thread, Keys::frames);
    if (!frames) {
        return;
    }
    const Value* images = objectArrayAt(body, Keys::usedImages);
    std::size_t count = std::min(frames->size(), maxFrameLines);
    for (std::size_t i = 0; i < count; ++i) {
        lines.push_back(frameLine(i, (*frames)[i], images));
    }
}

// Whether a path written in a report's text ends before the character: white space, quotes, brackets and the marks
// that follow a path in a sentence or a frame line.
bool endsPath(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '(' || c == ')' ||
           c == '[' || c == ']' || c == '<' || c == '>' || c == ',' || c == ';' || c == ':' || c == '=';
}

// The text with each path in the home folder written from "~" (System::Paths::abbreviateTilde, which leaves other
// paths alone, "/home/username" beside the home "/home/user" among them). A path starts with "/" at the start of the
// text or after a character that ends one.
std::string replacingHome(const std::string& text, std::string_view home) {
    const std::filesystem::path homeFolder{std::string(home)};
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '/' && (i == 0 || endsPath(text[i - 1]))) {
            std::size_t end = i;
            while (end < text.size() && !endsPath(text[end])) {
                ++end;
            }
            const std::string path = text.substr(i, end - i);
            if (std::string shown = System::Paths::abbreviateTilde(path, homeFolder); shown.starts_with('~')) {
                result += shown;
                // The rule drops a path's trailing slashes; the text keeps them.
                for (std::size_t slash = path.size(); slash > 0 && path[slash - 1] == '/'; --slash) {
                    result += '/';
                }
                i = end;
                continue;
            }
        }
        result += text[i];
        ++i;
    }
    return result;
}

std::optional<System::Date> modificationDate(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return std::nullopt;
    }
    using namespace std::chrono;
    auto since = seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec);
    return System::Date(floor<milliseconds>(since));
}

// `since` less one second, held at the earliest date rather than wrapping round.
System::Date earliestAccepted(System::Date since) {
    constexpr auto slack = std::chrono::seconds(1);
    if (since < System::Date::min() + slack) {
        return System::Date::min();
    }
    return since - slack;
}

} // namespace

std::filesystem::path folder() {
    return System::Paths::state() / "DiagnosticReports";
}

std::optional<std::string> summary(const std::filesystem::path& file, const AppIdentity& app, std::string_view home) {
    auto text = readWhole(file);
    if (!text || !System::Unicode::isValidUtf8(*text)) {
        return std::nullopt;
    }
    std::size_t lineFeed = text->find('\n');
    if (lineFeed == std::string::npos) {
        return std::nullopt;
    }
    auto header = parseObject(std::string_view(*text).substr(0, lineFeed));
    if (!header) {
        return std::nullopt;
    }
    const std::string* bundleID = stringAt(*header, Keys::bundleID);
    const std::string* appName = stringAt(*header, Keys::appName);
    bool accepted = (bundleID && *bundleID == app.bundleID) || (appName && *appName == app.name);
    if (!accepted) {
        return std::nullopt;
    }
    auto body = parseObject(std::string_view(*text).substr(lineFeed + 1));
    if (!body) {
        return std::nullopt;
    }

    std::vector<std::string> lines;
    lines.push_back(app.name + " " + stringOr(*header, Keys::appVersion, "?") + " (" +
                    stringOr(*header, Keys::buildVersion, "?") + ") crashed at " +
                    stringOr(*header, Keys::timestamp, "?"));
    std::string system = stringOr(*header, Keys::osVersion, "?");
    if (isTrue(*body, Keys::translated)) {
        system += ", under Rosetta";
    }
    lines.push_back(system);

    if (const Value* exception = member(*body, Keys::exception); exception && exception->is_object()) {
        std::string line = stringOr(*exception, Keys::type, "?") + " (" + stringOr(*exception, Keys::signal, "?") + ")";
        if (const std::string* subtype = stringAt(*exception, Keys::subtype)) {
            line += ", " + *subtype;
        }
        lines.push_back(line);
    }

    // Keys come out of the object in ascending byte order, which for UTF-8 is the order of code points.
    if (const Value* messages = messagesAt(*body, Keys::messages)) {
        for (const Value& group : *messages) {
            for (const Value& message : group) {
                lines.push_back("  " + std::string(System::Unicode::trimWhiteSpace(message.get<std::string>())));
            }
        }
    }

    appendThread(lines, *body);

    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += lines[i];
    }
    return replacingHome(joined, home);
}

std::optional<Summary> latest(System::Date since, const AppIdentity& app, const std::filesystem::path& folder,
                              std::string_view home) {
    struct Candidate {
        std::filesystem::path url;
        System::Date date;
    };
    std::vector<Candidate> candidates;
    System::Date earliest = earliestAccepted(since);

    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return std::nullopt;
    }
    for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        const std::filesystem::path& url = entries->path();
        std::string name = url.filename().string();
        if (name.compare(0, app.name.size(), app.name) != 0 || url.extension() != ".ips") {
            continue;
        }
        auto date = modificationDate(url);
        if (!date || *date < earliest) {
            continue;
        }
        candidates.push_back({url, *date});
    }
    if (error) {
        return std::nullopt;
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.date > b.date; });
    for (const Candidate& candidate : candidates) {
        if (auto text = summary(candidate.url, app, home)) {
            return Summary{candidate.url, candidate.date, std::move(*text)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> summary(const std::filesystem::path& file) {
    try {
        return summary(file, AppIdentity::current(), System::Paths::home().string());
    } catch (const std::exception&) {
        // No home folder, or no memory to read the file in: no summary either way.
        return std::nullopt;
    }
}

std::optional<Summary> latest(System::Date since) {
    try {
        return latest(since, AppIdentity::current(), folder(), System::Paths::home().string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace MarblethCore::CrashReport
