#pragma once

#include <stdexcept>

namespace RillvaneUI {

// A login-item change the system refused; the message is the system's description of why.
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the application starts when the user logs in, and the switch for it.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // True only while the application is registered and not turned off.
    virtual bool enabled() const = 0;
    // Both throw LoginItemError.
    virtual void enable() = 0;
    virtual void disable() = 0;
};

} // namespace RillvaneUI
