#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The executable started as the application: one per user, living in the tray without a taskbar entry (here: a
// Qt application that stays when its last window closes, offscreen when there is no display). A launch while
// another application of the user runs hands its links to that one and ends.
namespace Rillvane::App {

// Runs the application on the process arguments and returns the exit status once it has quit.
int run(int argc, char** argv);

// The links a launch was asked to open, in order: the argument after each "--open-url", and the value of each
// "--open-url=…". Other arguments are the desktop's or Qt's own and are not links.
std::vector<std::string> openedLinks(const std::vector<std::string>& arguments);

// The usage sentence for "--open-url" given no link (or an empty one), with the tool's status for a usage error:
// the desktop entry starts the application without it, so it is only ever typed.
inline constexpr const char* noLinkToOpen = "Say which link to open: rillvane --open-url 'rillvane://add?url=<link>'";
inline constexpr int noLinkStatus = 2;

// Hands the links to the running application over the control socket, waiting up to `patience` for it to listen
// (it opens the socket up to a second after it launches). No links asks it to show itself. The sentence saying why
// not when it never answered or another user's process answered instead; absent once it has them.
std::optional<std::string> forward(const std::vector<std::string>& links, std::chrono::milliseconds patience);

} // namespace Rillvane::App
