/*
 * Builds short descriptions of the system, the machine and its processor from uname and small text
 * files. The functions without a path supply the standard places and hand over to the overloads
 * that take one. File contents come through one bounded read that turns failure into empty text,
 * and the callers answer empty text with a fallback or an empty result. No state is kept between
 * calls.
 */
#include "Marbleth/SystemFacts.h"

#include "System/ReadFile.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <sys/utsname.h>

namespace Marbleth::SystemFacts {
namespace {

// Larger files are not what they claim to be; reading stops there.
constexpr std::size_t readLimit = 64 * 1024;

// The file's first `limit` bytes; empty when it can't be read.
std::string readStart(const std::filesystem::path& file, std::size_t limit) {
    // An absent result and a filesystem_error both become empty text, so callers have one failure
    // case to handle.
    try {
        return System::readFile(file, limit).value_or(std::string());
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
}

// A fixed set of characters, so the result doesn't depend on the locale, and a negative char is
// harmless, which it would not be for std::isspace.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One value of an assignment as the shell would read it, up to the end of the line.
std::string unquote(std::string_view value) {
    // Quoted and bare pieces are joined as they come: a"b c"d gives ab cd.
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        char c = value[i];
        if (c == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                // The backslash is dropped and the next character kept as it is, so an escaped
                // quote doesn't end the value.
                if (value[i] == '\\' && i + 1 < value.size()) {
                    ++i;
                }
                out += value[i];
            }
            ++i; // the closing quote, when there is one
        } else if (c == '\'') {
            // Between single quotes a backslash is an ordinary character.
            for (++i; i < value.size() && value[i] != '\''; ++i) {
                out += value[i];
            }
            ++i;
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The transparent comparison lets callers look up a string_view without building a string. When a
// key occurs twice, the later line wins.
std::map<std::string, std::string, std::less<>> assignments(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // The last line may lack a newline. Without this case npos + 1 would wrap to 0 and the
        // same text would be read again forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos || equals == 0) {
            continue;
        }
        // The string from unquote lives until the end of this statement, so the view trim returns
        // is copied in time.
        values[std::string(line.substr(0, equals))] = std::string(trim(unquote(line.substr(equals + 1))));
    }
    return values;
}

std::string kernel() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return "Linux";
    }
    return std::string(names.sysname) + " " + names.release;
}

} // namespace

std::string osReleaseName(std::string_view text) {
    auto values = assignments(text);
    // A missing key and an empty value look the same to the caller, so either one moves on to the
    // next choice.
    auto found = [&](std::string_view key) -> std::string {
        auto entry = values.find(key);
        return entry == values.end() ? std::string() : entry->second;
    };
    if (std::string pretty = found("PRETTY_NAME"); !pretty.empty()) {
        return pretty;
    }
    std::string name = found("NAME");
    if (name.empty()) {
        return {};
    }
    std::string version = found("VERSION");
    if (version.empty()) {
        version = found("VERSION_ID");
    }
    return version.empty() ? name : name + " " + version;
}

std::string operatingSystem(const std::filesystem::path& osRelease, std::string_view kernel) {
    std::string name = osReleaseName(readStart(osRelease, readLimit));
    // Without a name the kernel part stands alone, with no comma before it.
    return name.empty() ? std::string(kernel) : name + ", " + std::string(kernel);
}

std::string operatingSystem() {
    // The file's standard place, and where systems without /etc keep it.
    std::filesystem::path file = "/etc/os-release";
    // The error_code overload doesn't throw; a check that fails counts as a missing file and leads
    // to the second path.
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
        file = "/usr/lib/os-release";
    }
    return operatingSystem(file, kernel());
}

std::string model(const std::filesystem::path& productName) {
    std::string bytes = readStart(productName, 256);
    std::string_view text(bytes);
    // When nothing is found, find gives npos and substr keeps the whole text. Both cuts come
    // before the trim, so white space left at the end of the first line goes too.
    text = text.substr(0, text.find('\0'));
    text = text.substr(0, text.find('\n'));
    return std::string(trim(text));
}

std::string machineModel(const std::filesystem::path& dmiFolder) {
    // What boards leave in fields their maker never filled in, compared without letter case.
    static constexpr std::string_view placeholders[] = {"to be filled by o.e.m.",
                                                        "system product name",
                                                        "system manufacturer",
                                                        "default string",
                                                        "not applicable",
                                                        "not specified",
                                                        "none",
                                                        "o.e.m.",
                                                        "oem",
                                                        "unknown",
                                                        "0123456789"};
    // The lower-case copy serves only the comparison; the text returned keeps its case. The whole
    // field must match: "OEM" is dropped, but "OEM Board" stays.
    const auto field = [&](const char* name) {
        std::string text = model(dmiFolder / name);
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return std::find(std::begin(placeholders), std::end(placeholders), lower) != std::end(placeholders)
                   ? std::string()
                   : text;
    };
    const std::string vendor = field("sys_vendor");
    const std::string product = field("product_name");
    // The prefix test is case-sensitive. Vendor "Acme" with product "Book" gives "Acme Book", and
    // product "Acme Book" gives the same without doubling the vendor. When both are empty, so is
    // the result.
    if (product.empty() || vendor.empty() || product.starts_with(vendor)) {
        return product.empty() ? vendor : product;
    }
    return vendor + " " + product;
}

std::string model() {
    return machineModel("/sys/devices/virtual/dmi/id");
}

std::string processor() {
    struct utsname names {};
    // If uname fails or names no machine, the architecture the program was built for is given
    // instead.
    if (::uname(&names) == 0 && names.machine[0] != '\0') {
        return names.machine;
    }
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "?";
#endif
}

} // namespace Marbleth::SystemFacts
