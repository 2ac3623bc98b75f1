#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace MarblethCore {

// The levels a message is written at: `standard` is the system log's default level.
enum class LogLevel { debug, standard, error };

// Where log messages go. Called from any thread, so implementations must be thread-safe.
class LogSink {
public:
    virtual ~LogSink() = default;

    // Whether debug messages of the category would be kept; asked before such a message is built.
    virtual bool debugEnabled(std::string_view subsystem, std::string_view category) const = 0;
    virtual void write(std::string_view subsystem, std::string_view category, LogLevel level,
                       std::string_view message) = 0;
};

// The systemd journal: one entry per message with PRIORITY 7, 5 or 3, SUBSYSTEM, CATEGORY and MESSAGE. Without a
// journal to write to, messages are dropped quietly.
//
// Debug messages are kept only for the categories named in the environment variable MARBLETH_LOG_DEBUG when the
// sink is made: a comma-separated list of categories, or "all" (also "1" or "*") for every category.
class JournalSink final : public LogSink {
public:
    JournalSink();
    explicit JournalSink(std::string_view debugCategories);

    bool debugEnabled(std::string_view subsystem, std::string_view category) const override;
    void write(std::string_view subsystem, std::string_view category, LogLevel level,
               std::string_view message) override;

private:
    bool allDebug_ = false;
    std::set<std::string, std::less<>> debugCategories_;
};

} // namespace MarblethCore
