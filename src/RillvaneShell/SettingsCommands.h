#pragma once

#include "Marbleth/Updates.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/CommandCenter.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace RillvaneShell {

// The command words that read or change the settings as a whole, or the update service: limit, export, import and
// update. Each starts on the main thread; all but import answer before they return, import once the file has been
// read and checked off the main thread and its settings made current on it. A refusal changes nothing.
class SettingsCommands {
public:
    using Arguments = CommandCenter::Arguments;
    using Completion = CommandCenter::Completion;

    static constexpr std::string_view limitRefusal = "Give a speed in MB/s, like 5 or 0.5, or off: rillvane limit 5";
    static constexpr std::string_view importRefusal = "Say which file to import: rillvane import <file>";

    // What a limit argument asks for: no limit, a limit in bytes per second before the settings' own bounds, or
    // nothing sensible (absent).
    struct NoLimit {};
    static std::optional<std::variant<NoLimit, std::int64_t>> limitAsked(std::string_view argument);

    // All three outlive this object; `main` runs its work on the main thread.
    SettingsCommands(RillvaneSettings::Settings& settings, Marbleth::Updates& updates, System::MainQueue& main);

    // The handlers for the center; they use this object, which must outlive them.
    CommandCenter::Handlers handlers();

    CommandCenter::Reply limit(const Arguments& arguments);
    CommandCenter::Reply exportSettings(const Arguments& arguments);
    // Answers on the main queue.
    void importSettings(const Arguments& arguments, Completion completion);
    CommandCenter::Reply update();

private:
    CommandCenter::Reply currentLimit() const;

    RillvaneSettings::Settings& settings_;
    Marbleth::Updates& updates_;
    System::MainQueue& main_;
    // A settings file is read and checked here, so that a large or slow one never holds the main thread. Destroying
    // the commands finishes the reads already asked for.
    System::SerialQueue reader_{"rillvane.import"};
};

} // namespace RillvaneShell
