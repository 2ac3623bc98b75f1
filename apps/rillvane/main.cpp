// The one executable: the command-line tool when started with a command word, else the application.

#include "MarblethCore/AppIdentity.h"
#include "Rillvane/App.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneShell/CLI.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // First, so that every log line, the tool's included, carries the application's identity.
    MarblethCore::AppIdentity::current() = RillvaneEngine::rillvaneIdentity();

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The application starts without arguments or with the desktop entry's own option; anything else is the tool's,
    // which answers a word it doesn't know as an unknown command rather than starting the app ("--version" is its own).
    if (!arguments.empty() && arguments.front() != "--open-url" && !arguments.front().starts_with("--open-url=")) {
        return RillvaneShell::CLI::run(arguments);
    }
    if (!arguments.empty()) {
        const std::vector<std::string> links = Rillvane::App::openedLinks(arguments);
        if (links.empty() || std::ranges::any_of(links, [](const std::string& link) { return link.empty(); })) {
            std::fprintf(stderr, "%s\n", Rillvane::App::noLinkToOpen);
            return Rillvane::App::noLinkStatus;
        }
    }
    return Rillvane::App::run(argc, argv);
}
