// The one executable: the command-line tool when started with a command word, else the application.

#include "MarblethCore/AppIdentity.h"
#include "Rillvane/App.h"
#include "Rillvane/CLI.h"
#include "RillvaneEngine/Log.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // First, so that every log line, the tool's included, carries the application's identity.
    MarblethCore::AppIdentity::current() = RillvaneEngine::rillvaneIdentity();

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Options the desktop passes to an application begin with "-"; a command word never does.
    if (!arguments.empty() &&
        (!arguments.front().starts_with('-') || arguments.front() == "--help" || arguments.front() == "-h")) {
        return Rillvane::CLI::run(arguments);
    }
    return Rillvane::App::run(argc, argv);
}
