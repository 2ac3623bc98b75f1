#include "RillvaneShell/CommandCenter.h"

#include "System/Numbers.h"
#include "System/Unicode.h"

#include <algorithm>
#include <stdexcept>

namespace Rillvane {

bool CommandCenter::isCommand(std::string_view word) {
    return std::find(commands.begin(), commands.end(), word) != commands.end();
}

bool CommandCenter::launches(std::string_view word) {
    return std::find(launching.begin(), launching.end(), word) != launching.end();
}

CommandCenter::CommandCenter(Handlers handlers) : handlers_(std::move(handlers)) {
    for (const auto& [word, handler] : handlers_) {
        if (!isCommand(word) || !handler) {
            throw std::invalid_argument("no command word: " + word);
        }
    }
}

void CommandCenter::run(Arguments arguments, Completion completion) const {
    if (arguments.empty()) {
        completion(Reply::refused("No command."));
        return;
    }
    const std::string word = System::Unicode::lower(arguments.front());
    arguments.erase(arguments.begin());
    // A word this application has no handler for is as unknown to it as any other text.
    const auto handler = handlers_.find(word);
    if (handler == handlers_.end()) {
        completion(Reply::refused(unknownCommand(word)));
        return;
    }
    handler->second(arguments, std::move(completion));
}

std::optional<std::int64_t> CommandCenter::number(std::string_view argument) {
    return System::Numbers::parseInt64(argument);
}

CommandCenter::Reply CommandCenter::noDownload(std::string_view argument) {
    return Reply::refused("No download " + std::string(argument) + ". `rillvane list` shows their numbers.");
}

std::string CommandCenter::unknownCommand(std::string_view word) {
    return "Unknown command '" + std::string(word) + "'. Try: rillvane help";
}

} // namespace Rillvane
