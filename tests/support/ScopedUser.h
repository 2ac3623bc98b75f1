#pragma once

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace TestSupport {

// A second user of the machine, made for one test and removed afterwards (needs root: `made()` is false without).
class ScopedUser {
public:
    ScopedUser() : name_("rvtest" + std::to_string(::getpid())) {
        if (::geteuid() != 0) {
            return;
        }
        const std::string add = "useradd --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
        if (std::system(add.c_str()) != 0) {
            return;
        }
        if (const passwd* found = ::getpwnam(name_.c_str())) {
            uid_ = found->pw_uid;
            gid_ = found->pw_gid;
        }
    }
    ScopedUser(const ScopedUser&) = delete;
    ScopedUser& operator=(const ScopedUser&) = delete;
    ~ScopedUser() {
        if (uid_) {
            const std::string remove = "userdel " + name_ + " >/dev/null 2>&1";
            [[maybe_unused]] const int ignored = std::system(remove.c_str());
        }
    }

    bool made() const { return uid_.has_value(); }
    uid_t uid() const { return *uid_; }
    gid_t gid() const { return gid_; }
    // Becomes the user, for good: call it in a child process only. False when that failed.
    bool become() const { return ::setgid(gid_) == 0 && ::setuid(*uid_) == 0; }

private:
    std::string name_;
    std::optional<uid_t> uid_;
    gid_t gid_ = 0;
};

} // namespace TestSupport
