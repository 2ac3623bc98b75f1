#pragma once

// The real application as a child process in the test's HOME and XDG folders, offscreen, with what it writes to
// standard error kept in a file. Killed and reaped when it goes, should a test end early.

#include "support/FileText.h"
#include "support/ToolRunner.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace AppTesting {

using namespace std::chrono_literals;

// Waits until the condition holds, checking every 50 ms; false when it still fails at the deadline.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

using TestSupport::fileText;

class AppProcess {
public:
    // Starts the executable with the arguments and, on top of this process's environment, the variables given;
    // standard output and error go to `log`.
    AppProcess(const std::filesystem::path& log, const std::vector<std::string>& arguments = {},
               const std::map<std::string, std::string>& environment = {})
        : log_(log) {
        std::vector<std::string> argv{RILLVANE_EXECUTABLE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int none = ::open("/dev/null", O_RDONLY);
            if (out < 0 || none < 0) {
                ::_exit(126);
            }
            ::dup2(none, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("RILLVANE_APP", "", 1);
            for (const auto& [name, value] : environment) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char*> pointers;
            for (auto& argument : argv) {
                pointers.push_back(argument.data());
            }
            pointers.push_back(nullptr);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;
    ~AppProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status (128 + the signal for a process a signal ended), or absent while it still runs at the
    // deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        waitUntil(
            [this] {
                int status = 0;
                if (status_) {
                    return true;
                }
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return status_.has_value();
            },
            timeout);
        return status_;
    }

    // Whether it answers the command-line tool, checked until the deadline.
    bool waitUntilServing(std::chrono::milliseconds timeout = 30s) {
        bool serving = false;
        waitUntil(
            [&] {
                if (waitForExit(0ms)) {
                    return true;
                }
                serving = ToolRunning::runTool({"list"}, log_.parent_path(), {{"RILLVANE_APP", ""}}).status == 0;
                return serving;
            },
            timeout);
        return serving;
    }

    std::string output() const { return fileText(log_); }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace AppTesting
