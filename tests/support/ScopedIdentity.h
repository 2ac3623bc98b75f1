#pragma once

// Header-only: for test executables that link MarblethCore.
#include "MarblethCore/AppIdentity.h"

#include <utility>

namespace TestSupport {

// Makes `identity` the current one for its lifetime and restores the previous one afterwards.
class ScopedIdentity {
public:
    explicit ScopedIdentity(MarblethCore::AppIdentity identity)
        : saved_(std::exchange(MarblethCore::AppIdentity::current(), std::move(identity))) {}
    ScopedIdentity(const ScopedIdentity&) = delete;
    ScopedIdentity& operator=(const ScopedIdentity&) = delete;
    ~ScopedIdentity() { MarblethCore::AppIdentity::current() = std::move(saved_); }

private:
    MarblethCore::AppIdentity saved_;
};

} // namespace TestSupport
