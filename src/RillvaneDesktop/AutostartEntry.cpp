/*
 * Turns starting at login on and off through a single desktop entry file, whose presence and text
 * are the whole state. Enabling builds the text, with the executable's path escaped for the Exec
 * line, and replaces the file; disabling removes it. The enabled state is read from disk on each
 * call, so a change made by another program is seen. Errors from the std::filesystem calls that
 * write or remove reach the caller as LoginItemError.
 */
#include "RillvaneDesktop/AutostartEntry.h"

#include "System/AtomicFile.h"
#include "System/ErrorText.h"
#include "System/Paths.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

namespace RillvaneDesktop {
namespace {

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // The carriage return is dropped too, so a file with CRLF line ends reads the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Absent when the file cannot be opened, which enabled() takes as off. An empty file gives an
// empty string, which says nothing of Hidden and so counts as on.
std::optional<std::string> text(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

[[noreturn]] void refuse(const std::error_code& code) {
    // A code of 0 would read as success, so a general I/O error takes its place.
    throw RillvaneUI::LoginItemError(System::errorText(code.value() != 0 ? code.value() : EIO));
}

} // namespace

AutostartEntry::AutostartEntry(std::filesystem::path file, std::filesystem::path executable)
    : file_(std::move(file)), executable_(std::move(executable)) {}

AutostartEntry AutostartEntry::standard() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link to the running binary cannot be read, the bare program name is used, which the
    // desktop looks up in PATH.
    return AutostartEntry(System::Paths::config().parent_path() / "autostart" / fileName, error ? "rillvane" : self);
}

bool AutostartEntry::enabled() const {
    std::optional<std::string> entry = text(file_);
    return entry && !hidden(*entry);
}

void AutostartEntry::enable() {
    try {
        // The autostart folder may not exist yet; one that does is no error.
        std::filesystem::create_directories(file_.parent_path());
        System::writeAtomically(file_, contents(executable_));
    } catch (const std::filesystem::filesystem_error& failure) {
        refuse(failure.code());
    }
}

void AutostartEntry::disable() {
    std::error_code error;
    std::filesystem::remove(file_, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        refuse(error);
    }
}

std::string AutostartEntry::contents(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Rillvane\n"
           "Comment=A download manager\n"
           "Exec=" +
           execValue(executable) +
           "\n"
           "Icon=quay.talvo.rillvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartEntry::execValue(const std::filesystem::path& executable) {
    // Inside double quotes the format reserves ", `, $ and \, each escaped with a backslash; "%" is always doubled.
    std::string quoted = "\"";
    // First pass, the quoting: /opt/a$b becomes "/opt/a\$b" with its quotes. A single "%" would
    // begin a field code such as %f.
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // The value is a string too: its own escapes are undone before the quoting is read.
    std::string value;
    // This pass must come second, because it also doubles the backslashes the quoting added: \$
    // becomes \\$, and one backslash in the path ends up as four.
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            // A raw line break would end the Exec line and turn the rest of the path into a line
            // of its own.
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool AutostartEntry::hidden(const std::string& contents) {
    bool inEntry = false;
    std::size_t start = 0;
    // The bound includes the size so that text without a final line break, or none at all, still
    // ends cleanly: the last step sets start to size + 1.
    while (start <= contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos) {
            end = contents.size();
        }
        const std::string line = trimmed(std::string_view(contents).substr(start, end - start));
        // Moved on before the checks below, since their continue statements would otherwise repeat
        // the same line for ever.
        start = end + 1;
        if (line.starts_with('[')) {
            // Any other group header switches this off again, so Hidden=true under a desktop
            // action is ignored.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inEntry || equals == std::string::npos) {
            continue;
        }
        // "Hidden = true" counts, "Hidden=True" and "#Hidden=true" do not. The first match
        // decides, and a later Hidden=false does not undo it.
        if (trimmed(std::string_view(line).substr(0, equals)) == "Hidden" &&
            trimmed(std::string_view(line).substr(equals + 1)) == "true") {
            return true;
        }
    }
    return false;
}

} // namespace RillvaneDesktop
