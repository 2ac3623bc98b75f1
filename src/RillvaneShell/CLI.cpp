#include "RillvaneShell/CLI.h"

#include "MarblethCore/AppIdentity.h"
#include "RillvaneShell/AddGrammar.h"
#include "RillvaneShell/AddRequests.h"
#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/CommandTable.h"
#include "RillvaneShell/ControlServer.h"
#include "RillvaneShell/ControlSocket.h"
#include "RillvaneShell/DownloadCommands.h"
#include "RillvaneShell/LinkScheme.h"
#include "RillvaneShell/Reason.h"
#include "System/Descriptor.h"
#include "System/ErrorText.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>

namespace RillvaneShell::CLI {
namespace {

using Reply = CommandCenter::Reply;

constexpr int launchAttempts = 50;
constexpr auto launchPause = std::chrono::milliseconds(100);
constexpr int launchWaitMilliseconds = 10'000;

bool isHelpWord(std::string_view word) {
    return word == "help" || word == "--help" || word == "-h";
}

bool isVersionWord(std::string_view given) {
    return given == "--version" || given == "-V" || System::Unicode::lower(given) == "version";
}

// Writes the text and a line feed; the error number of a failed write, else 0.
int writeLine(std::FILE* stream, const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                         std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
    return written ? 0 : (errno != 0 ? errno : EIO);
}

int fail(const std::string& message, int code) {
    writeLine(stderr, message);
    return code;
}

// Prints on standard output; a write that fails (a full disk, a closed terminal) is said on standard error with a
// failed status rather than lost behind a success.
int print(const std::string& text) {
    if (const int error = writeLine(stdout, text); error != 0) {
        return fail("Couldn't write to standard output: " + afterColon(System::errorText(error)), failed);
    }
    return succeeded;
}

// Why a folder argument names no folder: a leading "~name" of no known user.
std::optional<std::string> unknownHome(const std::string& folder) {
    if (System::Paths::expandTilde(folder)) {
        return std::nullopt;
    }
    const std::size_t slash = folder.find('/');
    const std::string user = folder.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    return "There is no user \"" + user + "\" on this computer, so \"" + folder + "\" is no folder.";
}

std::string workingFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The program that is the application: the one the environment names, else this executable.
std::optional<std::string> appExecutable() {
    if (const char* named = std::getenv(appVariable)) {
        return *named == '\0' ? std::nullopt : std::optional<std::string>(named);
    }
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::nullopt : std::optional<std::string>(self.string());
}

// Starts the application in the background, detached from this process and its terminal: a new session, the root
// folder as its working folder, standard input and output on /dev/null. True once it has been executed.
bool launchApp() {
    const auto executable = appExecutable();
    if (!executable) {
        return false;
    }
    // Tells the outcome of exec: closed by a successful exec, or given the error number of a failed one.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    System::Descriptor reading(report[0]);
    System::Descriptor writing(report[1]);
    const char* path = executable->c_str();
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0); // the application is left to init, never a zombie of ours
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        if (::chdir("/") != 0) {
            // The application does not depend on its working folder.
        }
        char* const argv[] = {const_cast<char*>(path), nullptr};
        ::execv(path, argv);
        const int error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    writing.close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pollfd watched{reading.get(), POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&watched, 1, launchWaitMilliseconds)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return false; // it did not come in time
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(reading.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == 0;
}

// Why the application would refuse the command (the word first) whatever it holds, told by the same checks it
// makes; absent when only the application can tell.
std::optional<std::string> refusalOf(const std::vector<std::string>& arguments) {
    const std::string& word = arguments.front();
    const Command* command = commandNamed(word);
    const CommandCenter::Arguments after(arguments.begin() + 1, arguments.end());
    if (word == ControlSocket::openWord) {
        std::optional<std::string> first;
        for (const std::string& link : after) {
            auto why = LinkScheme::refusal(link);
            if (!why) {
                return std::nullopt; // the application carries out the others
            }
            first = first ? first : why;
        }
        return first;
    }
    if (auto misfit = CommandCenter::misfit(word, after)) {
        return misfit->text;
    }
    if (command != nullptr && command->first == Command::First::sources) {
        const auto read = DownloadCommands::readAdd(after);
        if (const auto* refusal = std::get_if<Reply>(&read)) {
            return refusal->text;
        }
    }
    return std::nullopt;
}

// Sends the requests in order, printing each answer; when the first finds no application and `launching`, starts
// it and tries again, unless `command` (all the requests stand for) would be refused anyway: a refusal starts no
// application. The exit status of the first that fails, else success.
int sendAll(const std::vector<std::vector<std::string>>& requests, bool launching,
            const std::vector<std::string>& command) {
    for (std::size_t sent = 0; sent < requests.size(); ++sent) {
        std::optional<Reply> reply = ControlSocket::send(requests[sent]);
        if (!reply && sent == 0 && launching) {
            if (auto refusal = refusalOf(command)) {
                return fail(*refusal, failed);
            }
            if (launchApp()) {
                for (int attempt = 0; attempt < launchAttempts && !reply; ++attempt) {
                    std::this_thread::sleep_for(launchPause);
                    reply = ControlSocket::send(requests[sent]);
                }
            }
        }
        if (!reply) {
            return fail("Rillvane isn't running.", failed);
        }
        if (!reply->ok) {
            return fail(reply->text, failed);
        }
        if (!reply->text.empty()) {
            if (const int status = print(reply->text); status != succeeded) {
                return status;
            }
        }
        if (!reply->note.empty()) {
            writeLine(stderr, reply->note);
        }
    }
    return succeeded;
}

// A link of the application's own scheme, as the desktop or a script hands it over, goes to the application as
// the desktop entry's launch would send it.
int openLinks(const std::vector<std::string>& links) {
    for (const std::string& link : links) {
        if (!LinkScheme::isSchemeLink(link)) {
            return fail("Give rillvane links alone: rillvane 'rillvane://add?url=<link>'", failed);
        }
    }
    std::vector<std::string> arguments = links;
    arguments.insert(arguments.begin(), std::string(ControlSocket::openWord));
    return sendAll({arguments}, true, arguments);
}

// Makes the paths among `arguments` (the word first) absolute, against the working folder: a file or folder
// `command` takes first, and add's folders and the files and folders it names that exist. Why one names no folder,
// else absent.
std::optional<std::string> makePathsAbsolute(const Command& command, std::vector<std::string>& arguments) {
    const std::string folder = workingFolder();
    // Empty paths and options are left for the checks to refuse.
    const auto isPath = [](const std::string& argument) { return !argument.empty() && !argument.starts_with('-'); };
    const bool pathFirst = command.first == Command::First::file || command.first == Command::First::output ||
                           command.first == Command::First::folder;
    if (pathFirst && arguments.size() > 1 && isPath(arguments[1])) {
        arguments[1] = absolutePath(arguments[1], folder);
    }
    if (command.first != Command::First::sources) {
        return std::nullopt;
    }
    const auto parts = AddGrammar::parts({arguments.begin() + 1, arguments.end()});
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const AddGrammar::Part part = parts[i - 1];
        if (part == AddGrammar::Part::folder && isPath(arguments[i])) {
            // Every folder, since the last "--to" is the one that counts.
            if (auto problem = unknownHome(arguments[i])) {
                return problem;
            }
            arguments[i] = absolutePath(arguments[i], folder);
        } else if (part == AddGrammar::Part::source && arguments[i].find("://") == std::string::npos) {
            // Text that names nothing on disk (a checksum, a word) goes as typed.
            const std::string absolute = absolutePath(arguments[i], folder);
            if (exists(absolute)) {
                arguments[i] = absolute;
            }
        }
    }
    return std::nullopt;
}

// A request carries text: the bytes of a link that are not UTF-8 go as the escapes they stand for, so the link
// arrives whole rather than with replacement characters.
void escapeLinks(std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].find("://") != std::string::npos && !System::Unicode::isValidUtf8(arguments[i])) {
            arguments[i] =
                System::Unicode::utf8EscapingKeptBytes(System::Unicode::codePointsKeepingBytes(arguments[i]));
        }
    }
}

using Requests = std::vector<std::vector<std::string>>;

// The requests that carry `arguments`, or why they can't go. The server reads at most its limit of a request: a
// longer add goes in several, anything else is refused here rather than cut there.
std::variant<Requests, std::string> requestsFor(const Command& command, const std::vector<std::string>& arguments) {
    if (command.first == Command::First::sources) {
        auto split = AddRequests::split(arguments, ControlServer::requestLimit);
        if (!split) {
            return std::string("A link given to add is too long to send to Rillvane (a request holds at most 1 MiB).");
        }
        return std::move(*split);
    }
    if (ControlSocket::encodeRequest(arguments).size() >= ControlServer::requestLimit) {
        return std::string("That's too long to send to Rillvane: a command holds at most 1 MiB.");
    }
    return Requests{arguments};
}

// One entry of the help: two spaces, the usage, and the description from the eighteenth column on, its further
// lines under it; a usage that reaches that column is followed by two spaces, and a description that would run
// past the help's width starts on the line below.
std::string helpEntry(std::string_view usage, std::string_view description) {
    constexpr std::size_t column = 17;
    constexpr std::size_t width = 100;
    const std::string indent(column, ' ');
    std::string entry = "  " + std::string(usage);
    const std::size_t used = System::Unicode::codePoints(entry).size();
    const std::size_t gap = used >= column ? 2 : column - used;
    const std::string_view first = description.substr(0, description.find('\n'));
    if (used + gap + System::Unicode::codePoints(first).size() > width) {
        entry += '\n' + indent;
    } else {
        entry += std::string(gap, ' ');
    }
    for (const char c : description) {
        entry += c;
        if (c == '\n') {
            entry += indent;
        }
    }
    return entry + '\n';
}

} // namespace

const std::string& usage() {
    static const std::string text = [] {
        std::string joined = "Usage: rillvane <command>\n";
        for (const auto& [part, title] :
             {std::pair{Command::Part::downloads, "Downloads:"}, std::pair{Command::Part::windows, "Windows:"},
              std::pair{Command::Part::help, "Help:"}}) {
            joined += std::string("\n") + title + "\n";
            for (const Command& command : commandTable) {
                if (command.part == part) {
                    joined += helpEntry(command.usage, command.help);
                }
            }
        }
        joined += "\nLinks:\n";
        joined += helpEntry("rillvane 'rillvane://add?url=<link>'",
                            "Open a rillvane link, as xdg-open does once the\n"
                            "desktop entry is installed: add asks before downloading; show, settings,\n"
                            "welcome and whats-new open their windows");
        joined += "\nrillvane <command> --help shows a command's usage, and rillvane --version the version.\n";
        joined += "Rillvane keeps running in the tray: quit it with Quit Rillvane in the tray icon's menu (Ctrl+Q).";
        return joined;
    }();
    return text;
}

std::string usage(std::string_view word) {
    const Command* command = commandNamed(word);
    if (command == nullptr) {
        return {};
    }
    return "Usage: rillvane " + std::string(command->usage) + "\n" + std::string(command->help);
}

std::string version() {
    const MarblethCore::AppIdentity& identity = MarblethCore::AppIdentity::current();
    return identity.name + " " + identity.version();
}

std::string absolutePath(std::string_view argument, const std::string& workingFolder) {
    // A "~name" of no known user is a name like any other here, as a shell takes it; folders are checked apart.
    std::filesystem::path path = System::Paths::expandTilde(argument).value_or(std::filesystem::path(argument));
    if (path.is_relative() && !workingFolder.empty()) {
        path = std::filesystem::path(workingFolder) / path;
    }
    std::string normal = path.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal.empty() ? "." : normal;
}

int run(const std::vector<std::string>& given) {
    if (given.empty() || isHelpWord(System::Unicode::lower(given.front()))) {
        return print(usage());
    }
    if (isVersionWord(given.front())) {
        return print(version());
    }
    if (LinkScheme::isSchemeLink(given.front())) {
        return openLinks(given);
    }
    const std::string word = System::Unicode::lower(given.front());
    const Command* command = commandNamed(word);
    if (command == nullptr) {
        return fail(CommandCenter::unknownCommand(given.front()), unknown);
    }
    // "--help" anywhere after the word asks for its usage; an option, never a file's name ("./--help" is one).
    if (std::ranges::any_of(given.begin() + 1, given.end(),
                            [](const std::string& argument) { return argument == "--help" || argument == "-h"; })) {
        return print(usage(word));
    }
    std::vector<std::string> arguments = given;
    arguments.front() = word;
    if (command->first == Command::First::sources) {
        arguments = AddGrammar::spread(arguments);
    }
    if (command->first == Command::First::output && arguments.size() == 2 && arguments[1] == "-") {
        arguments.pop_back(); // standard output, where the answer goes
    }
    if (auto problem = makePathsAbsolute(*command, arguments)) {
        return fail(*problem, failed);
    }
    // Refused by the table alone, before the application is asked or started.
    if (auto misfit = CommandCenter::misfit(word, {arguments.begin() + 1, arguments.end()})) {
        return fail(misfit->text, misused);
    }
    if (command->carriesLinks) {
        escapeLinks(arguments);
    }
    auto requests = requestsFor(*command, arguments);
    if (const auto* problem = std::get_if<std::string>(&requests)) {
        return fail(*problem, failed);
    }
    return sendAll(std::get<Requests>(requests), command->launches, arguments);
}

} // namespace RillvaneShell::CLI
