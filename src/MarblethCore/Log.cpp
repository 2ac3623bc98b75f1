/*
 * Routes each message to the in-process ring and to one replaceable sink shared by every Log. The
 * level is chosen from an atomic flag, while a mutex guards the sink pointer, which callers copy
 * out before using it.
 */
#include "MarblethCore/Log.h"

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/LogRing.h"
#include "System/Date.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace MarblethCore {
namespace {

// Written on the main thread, read anywhere; a message logged while it changes may go out at either level.
std::atomic<bool> detailedFlag{false};

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink = std::make_shared<JournalSink>();
};

SinkSlot& sinkSlot() {
    // Made on first use, so a Log used during static initialisation already finds a sink.
    static SinkSlot slot;
    return slot;
}

} // namespace

Log::Log(std::string category) : subsystem_(AppIdentity::current().bundleID), category_(std::move(category)) {}

std::string Log::subsystem() {
    return AppIdentity::current().bundleID;
}

bool Log::detailed() {
    return detailedFlag.load(std::memory_order_relaxed);
}

void Log::setDetailed(bool on) {
    detailedFlag.store(on, std::memory_order_relaxed);
}

const Log& Log::lifecycle() {
    static const Log log("lifecycle");
    return log;
}

std::shared_ptr<LogSink> Log::setSink(std::shared_ptr<LogSink> sink) {
    SinkSlot& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.sink, std::move(sink));
}

std::shared_ptr<LogSink> Log::sink() {
    SinkSlot& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return slot.sink;
}

bool Log::debugEnabled() const {
    // The copied pointer keeps the sink alive if setSink() replaces it meanwhile, and the sink
    // runs without the slot's mutex held.
    auto target = sink();
    return target && target->debugEnabled(subsystem_, category_);
}

void Log::write(LogLevel level, const std::string& message) const {
    // The ring is filled before the sink is looked up, so it keeps these messages even with a null
    // sink.
    if (level != LogLevel::debug) {
        LogRing::shared().append({System::Dates::now(), level, category_, message});
    }
    if (auto target = sink()) {
        target->write(subsystem_, category_, level, message);
    }
}

} // namespace MarblethCore
