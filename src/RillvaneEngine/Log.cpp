#include "RillvaneEngine/Log.h"

namespace RillvaneEngine {

// Function-local statics: their initialisation is the once-only guard for a first use from any thread.

const MarblethCore::Log& Log::downloads() {
    static const MarblethCore::Log log("downloads");
    return log;
}

const MarblethCore::Log& Log::transfers() {
    static const MarblethCore::Log log("transfers");
    return log;
}

const MarblethCore::Log& Log::files() {
    static const MarblethCore::Log log("files");
    return log;
}

const MarblethCore::Log& Log::network() {
    static const MarblethCore::Log log("network");
    return log;
}

const MarblethCore::AppIdentity& rillvaneIdentity() {
    static const MarblethCore::AppIdentity identity{"Rillvane", "quay.talvo.rillvane", "talvo/rillvane"};
    return identity;
}

} // namespace RillvaneEngine
