#include "MarblethCore/LogSink.h"

#include <array>
#include <cstdlib>
#include <string>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace MarblethCore {
namespace {

const char* priorityField(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "PRIORITY=7";
    case LogLevel::standard:
        return "PRIORITY=5";
    case LogLevel::error:
        return "PRIORITY=3";
    }
    return "PRIORITY=5";
}

const char* debugVariable() {
    const char* value = std::getenv("MARBLETH_LOG_DEBUG");
    return value ? value : "";
}

} // namespace

JournalSink::JournalSink() : JournalSink(debugVariable()) {}

JournalSink::JournalSink(std::string_view debugCategories) {
    while (!debugCategories.empty()) {
        std::size_t comma = debugCategories.find(',');
        std::string_view item = debugCategories.substr(0, comma);
        debugCategories.remove_prefix(comma == std::string_view::npos ? debugCategories.size() : comma + 1);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        while (!item.empty() && item.back() == ' ') {
            item.remove_suffix(1);
        }
        if (item == "all" || item == "1" || item == "*") {
            allDebug_ = true;
        } else if (!item.empty()) {
            debugCategories_.emplace(item);
        }
    }
}

bool JournalSink::debugEnabled(std::string_view, std::string_view category) const {
    return allDebug_ || debugCategories_.contains(category);
}

void JournalSink::write(std::string_view subsystem, std::string_view category, LogLevel level,
                        std::string_view message) {
    // Every field is passed with its length, so the message is stored exactly as given: no format string is
    // involved and no part of it is interpreted.
    std::string subsystemField = "SUBSYSTEM=" + std::string(subsystem);
    std::string categoryField = "CATEGORY=" + std::string(category);
    std::string messageField = "MESSAGE=" + std::string(message);
    std::string_view priority = priorityField(level);
    auto entry = [](std::string_view field) { return iovec{const_cast<char*>(field.data()), field.size()}; };
    std::array<iovec, 4> fields = {entry(priority), entry(subsystemField), entry(categoryField), entry(messageField)};
    // A missing or stopped journald is no error for the program: the message is simply not kept.
    (void)sd_journal_sendv(fields.data(), static_cast<int>(fields.size()));
}

} // namespace MarblethCore
