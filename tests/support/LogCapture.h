#pragma once

// Header-only: for test executables that link MarblethCore.
#include "MarblethCore/Log.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

// A log sink that keeps what it is given, with debug messages kept for the categories the test chooses.
class CaptureSink final : public MarblethCore::LogSink {
public:
    struct Line {
        std::string subsystem;
        std::string category;
        MarblethCore::LogLevel level;
        std::string message;
        friend bool operator==(const Line&, const Line&) = default;
    };

    void enableDebug(const std::string& category) {
        std::lock_guard lock(mutex_);
        debug_.insert(category);
    }

    bool debugEnabled(std::string_view, std::string_view category) const override {
        std::lock_guard lock(mutex_);
        return debug_.contains(std::string(category));
    }

    void write(std::string_view subsystem, std::string_view category, MarblethCore::LogLevel level,
               std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(subsystem), std::string(category), level, std::string(message)});
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> debug_;
    std::vector<Line> lines_;
};

// Sends every Log to a CaptureSink for its lifetime, and the detailed flag back to what it was afterwards.
class LogCapture {
public:
    LogCapture()
        : sink_(std::make_shared<CaptureSink>()), previous_(MarblethCore::Log::setSink(sink_)),
          detailed_(MarblethCore::Log::detailed()) {}
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() {
        MarblethCore::Log::setSink(previous_);
        MarblethCore::Log::setDetailed(detailed_);
    }

    CaptureSink& sink() { return *sink_; }
    std::vector<CaptureSink::Line> lines() const { return sink_->lines(); }

private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<MarblethCore::LogSink> previous_;
    bool detailed_;
};

} // namespace TestSupport
