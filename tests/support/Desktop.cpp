/*
 * Brings up a private X server, puts a window manager and, if wanted, a tray on it, and drives
 * that display through small command-line programs. Xvfb has to come first, because the display
 * number it reports becomes the DISPLAY of whatever spawn() and run() start. The desktop's lasting
 * programs go through spawn() and keep their process ids in children_; one-off commands go through
 * run(), which waits and collects their output. keepUntil() joins the two: it polls with run() and
 * starts a spawned program again until the poll succeeds.
 */
#include "support/Desktop.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {
namespace {

using namespace std::chrono_literals;

// Tries the PATH folders in turn, with a short fallback list when PATH is unset. Empty entries are
// passed over, so "/usr/bin::/bin" is searched as two folders.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// Replaces a forked child with the program. If that fails the child ends with 127, the status
// shells use for a command not found, and it ends by _exit so that exit handlers and buffered
// output copied from the test process do not run or appear twice.
[[noreturn]] void execute(const std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    for (const auto& argument : arguments) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    // execvp finds the end of the argument list by this null pointer.
    pointers.push_back(nullptr);
    ::execvp(pointers[0], pointers.data());
    ::_exit(127);
}

} // namespace

std::optional<std::string> Desktop::missingProgram() {
    for (const char* program : {"Xvfb", "openbox", "trayer", "xdotool", "xclip", "xprop", "import"}) {
        if (!onPath(program)) {
            return std::string(program);
        }
    }
    return std::nullopt;
}

Desktop::Desktop(const std::filesystem::path& folder) : Desktop(folder, Panel{}) {}

Desktop::Desktop(const std::filesystem::path& folder, Panel panel) : folder_(folder) {
    // The children open their logs in this folder, so it must exist before the first fork.
    std::filesystem::create_directories(folder_);
    // Xvfb picks a free display itself and writes its number to the descriptor given.
    std::array<int, 2> pipe{};
    // O_CLOEXEC keeps the pipe's own descriptors from passing into the program. The child's dup2
    // onto 3 makes a copy without that flag, and 3 is the descriptor -displayfd names.
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe for Xvfb");
    }
    const pid_t server = ::fork();
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int log = ::open((folder_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(log, STDERR_FILENO);
        ::dup2(pipe[1], 3);
        // The screen is 1024 by 768 pixels, so positions for click() run from 0 to 1023 across and
        // 0 to 767 down.
        execute({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
    }
    ::close(pipe[1]);
    children_.push_back(server);
    std::string number;
    pollfd watched{pipe[0], POLLIN, 0};
    // Waits up to 20 s for each read and collects until the newline, since the number may come in
    // parts. Our own write end is closed by now, so an Xvfb that dies gives an end of file here
    // instead of the full wait.
    while (::poll(&watched, 1, 20'000) > 0) {
        char chunk[16];
        const ssize_t got = ::read(pipe[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        number.append(chunk, static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos) {
            break;
        }
    }
    ::close(pipe[0]);
    // "7\n" becomes "7" and the display ":7". A timeout or an early end leaves the number empty,
    // which throws below.
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) {
        number.pop_back();
    }
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;

    // Each program is started only once the one before is ready, and started again should it end: a panel mapped
    // while openbox is still starting up is neither managed nor ever mapped, and a program connecting while the
    // server resets (as Xvfb does by default when its last client, such as a probe, leaves) is refused and exits.
    // Generous: with every drill starting at once on a loaded machine, the panel has taken over 20 s to map.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // One deadline covers both programs: time the window manager takes is gone from the tray's
    // share.
    const auto startWindowManager = [&] { return spawn({"openbox"}, folder_ / "openbox.log"); };
    children_.push_back(startWindowManager());
    keepUntil(
        children_.back(), startWindowManager,
        [&] {
            // A window manager that follows the EWMH convention sets this property on the root
            // window, so finding a window id there shows that it has taken charge.
            return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
        },
        deadline, "the window manager did not come up (see openbox.log)");
    startTray(panel, deadline);
}

void Desktop::replaceTray(Panel panel) {
    if (tray_) {
        pid_t& child = children_[*tray_];
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        // The process is already reaped, so its id must leave the list, or the destructor would
        // signal and wait for an id that may belong to another process by then.
        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(*tray_));
        tray_.reset();
        // Gone for good before the next one comes, as a panel that quits and one started later.
        const auto gone = std::chrono::steady_clock::now() + 10s;
        // startTray() recognises a ready tray by this same window name, so an old panel still
        // showing would pass for the new one. After 10 s the wait is given up without an error.
        while (run({"xdotool", "search", "--onlyvisible", "--name", "^panel$"}).status == 0 &&
               std::chrono::steady_clock::now() < gone) {
            std::this_thread::sleep_for(100ms);
        }
    }
    startTray(panel, std::chrono::steady_clock::now() + 90s);
}

// With no tray wanted this leaves tray_ empty, which tells a later replaceTray() that there is
// nothing to end first.
void Desktop::startTray(const Panel& panel, std::chrono::steady_clock::time_point deadline) {
    if (!panel.tray) {
        return;
    }
    std::vector<std::string> tray{"trayer",
                                  "--edge",
                                  "top",
                                  "--align",
                                  "right",
                                  "--widthtype",
                                  "pixel",
                                  "--width",
                                  "160",
                                  "--height",
                                  std::to_string(panel.height),
                                  "--SetDockType",
                                  "true"};
    if (panel.colour) {
        // A "transparent" panel with no transparency left is one of the tint's colour.
        char tint[16];
        // The mask drops anything above the 24 colour bits and the padding keeps six digits: 0xFF
        // gives "0x0000FF", eight characters and a terminator in the 16 available.
        std::snprintf(tint, sizeof tint, "0x%06X", *panel.colour & 0xFFFFFFu);
        tray.insert(tray.end(), {"--transparent", "true", "--alpha", "0", "--tint", tint});
    } else {
        tray.insert(tray.end(), {"--transparent", "false"});
    }
    const auto start = [&] { return spawn(tray, folder_ / "trayer.log"); };
    children_.push_back(start());
    // Kept as an index, because keepUntil() may put a new process id into that place when it
    // starts the tray again.
    tray_ = children_.size() - 1;
    keepUntil(
        children_.back(), start,
        [&] {
            return run({"xdotool", "search", "--onlyvisible", "--name", "^panel$"}).status == 0;
        },
        deadline, "the tray did not come up (see trayer.log)");
}

// `child` refers to an element of children_, so `start` must not add to that vector: growing it
// could leave the reference dangling. Readiness is tested before the deadline, so a program that
// is ready at the last moment still counts.
void Desktop::keepUntil(pid_t& child, const std::function<pid_t()>& start, const std::function<bool()>& ready,
                        std::chrono::steady_clock::time_point deadline, const std::string& failure) {
    // A program that has had this long without getting ready is taken to have lost the race and is started again.
    constexpr auto patience = 15s;
    auto started = std::chrono::steady_clock::now();
    while (!ready()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            throw std::runtime_error(failure);
        }
        // With WNOHANG the call gives 0 while the child runs and its id once it has ended. In that
        // case it is reaped as well, so the branch below must not wait for it again.
        const bool ended = ::waitpid(child, nullptr, WNOHANG) == child;
        if (ended || now - started >= patience) {
            if (!ended) {
                ::kill(child, SIGTERM);
                ::waitpid(child, nullptr, 0);
            }
            // Writing through the reference keeps children_ on the live process. The patience then
            // counts afresh: a program that stalls every time is started again after about 15, 30,
            // 45 s and so on.
            child = start();
            started = now;
        }
        std::this_thread::sleep_for(100ms);
    }
}

Desktop::~Desktop() {
    // Going backwards, and waiting for each one, ends the clients before the X server they are
    // connected to.
    for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
        ::kill(*child, SIGTERM);
        ::waitpid(*child, nullptr, 0);
    }
}

// Returns at once; the caller has to reap the process. DISPLAY is set after the fork, so the
// test's own environment stays as it was.
pid_t Desktop::spawn(const std::vector<std::string>& arguments, const std::filesystem::path& log) const {
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Appending keeps the output of earlier attempts when keepUntil() starts a program again.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::setenv("DISPLAY", display_.c_str(), 1);
        execute(arguments);
    }
    return child;
}

std::optional<std::string> Desktop::mapped(const std::string& title) const {
    // The anchors make the whole title count: "^Files$" does not find "Files - Home". When several
    // windows match, the first id listed is returned.
    const Run found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    std::istringstream ids(found.out);
    std::string id;
    if (found.status == 0 && std::getline(ids, id) && !id.empty()) {
        return id;
    }
    return std::nullopt;
}

// Without pipes nothing is started, and the result keeps its default status of -1.
Desktop::Run Desktop::run(const std::vector<std::string>& arguments, const std::optional<std::string>& input) const {
    std::array<int, 2> out{};
    std::array<int, 2> in{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(in.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        const int none = ::open("/dev/null", O_WRONLY);
        ::dup2(none, STDERR_FILENO);
        ::setenv("DISPLAY", display_.c_str(), 1);
        execute(arguments);
    }
    ::close(out[1]);
    ::close(in[0]);
    // With no input the write end is simply closed below, so a program that reads its standard
    // input sees the end at once.
    if (input) {
        const char* bytes = input->data();
        std::size_t left = input->size();
        while (left > 0) {
            const ssize_t wrote = ::write(in[1], bytes, left);
            if (wrote <= 0) {
                break;
            }
            bytes += wrote;
            left -= static_cast<std::size_t>(wrote);
        }
    }
    ::close(in[1]);
    Run made;
    char chunk[4096];
    ssize_t got = 0;
    // Reads until the last holder of the write end has closed it, not merely until the program
    // ends. A read interrupted by a signal is tried again.
    while ((got = ::read(out[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            made.out.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program ended by a signal reports 128 plus its number, as shells do: SIGTERM, 15, gives
    // 143.
    made.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return made;
}

void Desktop::click(int x, int y, int button) const {
    // --sync holds the click back until the pointer has moved, so that it lands at the new
    // position.
    run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void Desktop::key(const std::string& name) const {
    run({"xdotool", "key", name});
}

void Desktop::select(const std::string& text) {
    // xclip reads the text, leaves a copy of itself behind to serve the selection (until another program takes it
    // or the display goes) and ends; the copy must not hold a pipe of ours.
    const std::filesystem::path input = folder_ / "selection.txt";
    {
        // Truncating matters when a shorter text follows a longer one, whose tail would otherwise
        // be selected too.
        const int file = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file >= 0) {
            [[maybe_unused]] const ssize_t wrote = ::write(file, text.data(), text.size());
            ::close(file);
        }
    }
    // Waiting for the first xclip process reaps it, so its id is not added to children_.
    const pid_t child = spawn({"xclip", "-selection", "primary", "-i", input.string()}, folder_ / "xclip.log");
    ::waitpid(child, nullptr, 0);
}

void Desktop::screenshot(const std::filesystem::path& file) const {
    run({"import", "-window", "root", file.string()});
}

} // namespace TestSupport
