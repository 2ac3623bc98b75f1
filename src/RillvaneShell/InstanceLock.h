#pragma once

#include "System/Descriptor.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace RillvaneShell {

// Proof that this process is the one running application of its user: an exclusive lock (flock) on a lock file,
// held until the value goes. The descriptor is not inherited by programs the application starts.
class InstanceLock {
public:
    // Takes the lock on `file`, creating the file (mode 0600) when missing. Absent while another process holds it;
    // throws std::system_error when the file cannot be opened or locked for any other reason.
    static std::optional<InstanceLock> acquire(const std::filesystem::path& file);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

private:
    explicit InstanceLock(System::Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

    System::Descriptor descriptor_;
};

} // namespace RillvaneShell
