/*
 * Answers the log and diagnostics words through a completion called later, not through a return
 * value. log gathers its text on the reader_ queue and posts the reply to the main queue;
 * diagnostics leaves the building of its report to Marbleth::Diagnostics and hands it the same
 * main queue.
 */
#include "RillvaneShell/AppCommands.h"

#include "Marbleth/Diagnostics.h"
#include "Marbleth/RecentLog.h"

#include <string>
#include <utility>

namespace RillvaneShell {

AppCommands::AppCommands(System::MainQueue& main) : main_(main) {}

CommandCenter::Handlers AppCommands::handlers() {
    CommandCenter::Handlers handlers;
    handlers.emplace("log", [this](const Arguments&, Completion completion) { log(std::move(completion)); });
    handlers.emplace("diagnostics",
                     [this](const Arguments&, Completion completion) { diagnostics(std::move(completion)); });
    return handlers;
}

void AppCommands::log(Completion completion) {
    // The work holds the queue, never this object, so a reply still arrives when the commands go first.
    reader_.async([&main = main_, completion = std::move(completion)]() mutable {
        std::string text = Marbleth::RecentLog::text(logMinutes);
        // The completion moves on from the worker's closure into the posted one, so it is called
        // from the main queue and not on the reader's thread.
        main.post([completion = std::move(completion), text = std::move(text)]() mutable {
            completion(CommandCenter::Reply::done(std::move(text)));
        });
    });
}

void AppCommands::diagnostics(Completion completion) const {
    Marbleth::Diagnostics::report(main_, [completion = std::move(completion)](std::string report) {
        completion(CommandCenter::Reply::done(std::move(report)));
    });
}

} // namespace RillvaneShell
