#include "RillvaneShell/WritableFolder.h"

#include "System/Descriptor.h"
#include "System/ErrorText.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace RillvaneShell {

std::optional<std::string> whyUnwritable(const std::filesystem::path& folder) {
    std::filesystem::path existing = folder;
    std::error_code error;
    while (!std::filesystem::exists(existing, error) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    if (!std::filesystem::is_directory(existing, error)) {
        return existing.string() + " isn't a folder";
    }
    // An unnamed file leaves nothing behind, even when the process dies right after.
    const System::Descriptor probe(::open(existing.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (probe) {
        return std::nullopt;
    }
    int reason = errno;
    if (reason == EOPNOTSUPP || reason == EISDIR) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = (existing / ".rillvane-probe-XXXXXX").string();
        const System::Descriptor made(::mkostemp(name.data(), O_CLOEXEC));
        if (made) {
            ::unlink(name.c_str());
            return std::nullopt;
        }
        reason = errno;
    }
    // A folder that is there but says its new file is missing is one that takes no files (/proc).
    if (reason == ENOENT) {
        return "it takes no new files";
    }
    return System::errorText(reason);
}

} // namespace RillvaneShell
