#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The command-line tool: the executable started with a command word. It checks the word, makes file and folder
// arguments absolute (the application runs in another folder), sends the command to the running application over
// the control socket, starts the application when it is not running and the word needs it, prints the answer and
// gives the exit status. It never creates a QApplication, so it works without a display.
namespace RillvaneShell::CLI {

// Exit statuses.
inline constexpr int succeeded = 0; // the command was carried out, or the usage or version printed
inline constexpr int failed = 1;    // the application refused the command or could not be reached, or the answer
                                    // could not be written
inline constexpr int unknown = 2;   // no command word
inline constexpr int misused = 2;   // arguments the tool refuses by the table alone, without asking or starting
                                    // the application (options, download numbers, paths)

// The environment variable naming the program started when the application is not running; empty starts nothing.
// Unset, the client starts its own executable.
inline constexpr const char* appVariable = "RILLVANE_APP";

// Runs one command given the process arguments without the program name (at least one) and returns the exit
// status. Answers go to standard output, refusals and failures to standard error.
int run(const std::vector<std::string>& arguments);

// The usage text, without a final line feed.
const std::string& usage();

// The usage of one command word (lower case) from the command table, and what it does, without a final line feed;
// printed for "<word> --help".
std::string usage(std::string_view word);

// What "--version" prints: the application's name and version.
std::string version();

// An argument as an absolute path: a leading "~" or "~user" expanded (a "~name" of no known user is kept as a name,
// as a shell keeps it; `run` refuses it as a folder), made absolute against `workingFolder` when relative (left
// relative when that is empty), "." and ".." removed.
std::string absolutePath(std::string_view argument, const std::string& workingFolder);

} // namespace RillvaneShell::CLI
