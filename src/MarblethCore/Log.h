#pragma once

#include "MarblethCore/LogSink.h"

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace MarblethCore {

// A message not built yet: called only when the message is to be written.
template <class Build>
concept LogMessage = std::invocable<Build&> && std::convertible_to<std::invoke_result_t<Build&>, std::string>;

// The program's logging, one value per category, all under the subsystem of the application's identifier (`bundleID`).
// Ordinary messages go out at the debug level, or at the default level while `detailed` is on; errors at the error
// level. Messages go to the sink (the systemd journal unless replaced) and, at the default and error levels, to
// the in-process ring that the diagnostics read back. Values never change and may be used from any thread.
class Log {
public:
    // For `category`, under the `bundleID` of the current identity at this moment.
    explicit Log(std::string category);

    // The `bundleID` of the current identity, read at each use.
    static std::string subsystem();

    // Whether ordinary messages go out at the default level instead of the debug level (default: off).
    static bool detailed();
    static void setDetailed(bool on);

    // The framework's category "lifecycle", made on first use.
    static const Log& lifecycle();

    // Writes an ordinary message. With `detailed` off the message is built only when the sink keeps debug
    // messages of this category.
    template <LogMessage Build> void operator()(Build&& build) const {
        if (detailed()) {
            write(LogLevel::standard, std::invoke(build));
        } else if (debugEnabled()) {
            write(LogLevel::debug, std::invoke(build));
        }
    }

    // Writes a message at the debug level whatever `detailed` says, for steps too fine even for detailed logs (they
    // never reach the ring). Built only when the sink keeps debug messages of this category.
    template <LogMessage Build> void debug(Build&& build) const {
        if (debugEnabled()) {
            write(LogLevel::debug, std::invoke(build));
        }
    }

    // Writes an error message; the message is always built.
    template <LogMessage Build> void error(Build&& build) const { write(LogLevel::error, std::invoke(build)); }

    const std::string& category() const { return category_; }

    // Where every `Log` writes; the journal unless replaced. Returns the previous sink. A null sink drops messages.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
    static std::shared_ptr<LogSink> sink();

private:
    bool debugEnabled() const;
    void write(LogLevel level, const std::string& message) const;

    std::string subsystem_;
    std::string category_;
};

} // namespace MarblethCore
