#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Drills {

// strace attached to every thread of a running process (`-f -qq`, then the given options), writing its trace to a
// file; it ends with the process, or detaches when stopped or destroyed.
class Strace {
public:
    Strace(pid_t target, const std::filesystem::path& output, const std::vector<std::string>& options) {
        std::vector<std::string> argv{"strace", "-f", "-qq"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", output.string(), "-p", std::to_string(target)});
        pid_ = ::fork();
        if (pid_ == 0) {
            const int none = ::open("/dev/null", O_RDWR);
            ::dup2(none, STDIN_FILENO);
            ::dup2(none, STDOUT_FILENO);
            std::vector<char*> pointers;
            for (auto& argument : argv) {
                pointers.push_back(argument.data());
            }
            pointers.push_back(nullptr);
            ::execvp("strace", pointers.data());
            ::_exit(127);
        }
    }
    ~Strace() { stop(); }
    Strace(const Strace&) = delete;
    Strace& operator=(const Strace&) = delete;

    static bool installed() { return ::system("strace -V >/dev/null 2>&1") == 0; }

    // Detaches (strace leaves its tracees running on SIGINT) and waits for it; its exit status (130 after the
    // interrupt).
    int stop() {
        if (pid_ <= 0) {
            return status_;
        }
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

} // namespace Drills
