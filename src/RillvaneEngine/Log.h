#pragma once

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/Log.h"

// The download side's log categories and the application's identity.
namespace RillvaneEngine {

// Each category is made once, on first use (from any thread), under the application identifier current at that moment,
// and lives for the whole process.
namespace Log {

// Each download's life: adding, starting, probing, pausing, retries, failures, verification, finishing, removal.
const MarblethCore::Log& downloads();
// Connection-level detail: speed limits, connections opened and split, piece answers, connection trials.
const MarblethCore::Log& transfers();
// The adapters' file work: the saved list and the downloaded files.
const MarblethCore::Log& files();
// Going online and offline, entering and leaving a limited network.
const MarblethCore::Log& network();
// The framework's own category, where the engine's start-up line goes.
inline const MarblethCore::Log& lifecycle() {
    return MarblethCore::Log::lifecycle();
}

} // namespace Log

// The application's identity, which the entry point makes current before anything logs.
const MarblethCore::AppIdentity& rillvaneIdentity();

} // namespace RillvaneEngine
