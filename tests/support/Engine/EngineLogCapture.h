#pragma once

#include "RillvaneEngine/Log.h"
#include "support/LogCapture.h"

#include <string>
#include <vector>

namespace TestSupport {

// Captures every log line for its lifetime, the debug lines of the engine's categories included.
class EngineLogCapture {
public:
    EngineLogCapture() {
        for (const char* category : {"lifecycle", "downloads", "transfers", "files", "network"}) {
            capture_.sink().enableDebug(category);
        }
    }

    std::vector<CaptureSink::Line> lines() const { return capture_.lines(); }
    // The messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) const {
        std::vector<std::string> found;
        for (const auto& line : capture_.lines()) {
            if (line.category == category) {
                found.push_back(line.message);
            }
        }
        return found;
    }
    bool contains(const std::string& category, const std::string& message) const {
        for (const auto& line : capture_.lines()) {
            if (line.category == category && line.message == message) {
                return true;
            }
        }
        return false;
    }

private:
    LogCapture capture_;
};

} // namespace TestSupport
