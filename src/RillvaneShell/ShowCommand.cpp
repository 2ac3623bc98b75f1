#include "RillvaneShell/ShowCommand.h"

#include <utility>

namespace RillvaneShell {

ShowCommand::ShowCommand(const DownloadActions& actions, Windows& windows) : actions_(actions), windows_(windows) {}

CommandCenter::Handlers ShowCommand::handlers() {
    CommandCenter::Handlers handlers;
    handlers.emplace("show", [this](const CommandCenter::Arguments& arguments,
                                    const CommandCenter::Completion& completion) { completion(show(arguments)); });
    return handlers;
}

CommandCenter::Reply ShowCommand::show(const CommandCenter::Arguments& arguments) {
    if (arguments.empty()) {
        windows_.showDownloads(std::nullopt);
        return CommandCenter::Reply::done();
    }
    const auto id = CommandCenter::number(arguments.front());
    if (!id || !actions_.views().contains(*id)) {
        return CommandCenter::noDownload(arguments.front());
    }
    windows_.showDownloads(*id);
    return CommandCenter::Reply::done();
}

} // namespace RillvaneShell
