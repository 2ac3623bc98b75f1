/*
 * Turns the settings into JSON and back, and keeps their numbers in range. fromJson() starts from
 * the defaults and overwrites what the object holds, drops rules that fail to read, makes the
 * remaining ids unique and clamps last, so that its result is in range whatever numbers were
 * stored. toJson() writes the fields as they stand, without clamping.
 */
#include "RillvaneEngine/Config.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace RillvaneEngine {
namespace {

namespace Json = System::Json;

// Saturates to the range of int; the ranges the settings are clamped to lie well inside it.
void readCount(const Json::Value& object, const char* key, int& field) {
    // A missing key leaves the field at the default it came in with.
    if (auto value = Json::optionalInt64(object, key)) {
        field = static_cast<int>(
            std::clamp<std::int64_t>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
}

void readFlag(const Json::Value& object, const char* key, bool& field) {
    if (auto value = Json::optionalBool(object, key)) {
        field = *value;
    }
}

// A hand-made settings file may give two rules one id, and rules are edited by id: each repeat gets the id with
// "-2", "-3", … after it, the first such that no rule has, so that the same file always reads the same way.
void makeIdsUnique(std::vector<RillvaneCore::Rule>& rules) {
    // All ids are collected before any is changed, so that a fresh id can't collide with a rule
    // further down. For a, a, a-2 the second rule finds a-2 taken and becomes a-3, while the third
    // keeps its own id.
    std::set<std::string> taken;
    for (const RillvaneCore::Rule& rule : rules) {
        taken.insert(rule.id);
    }
    std::set<std::string> seen;
    for (RillvaneCore::Rule& rule : rules) {
        if (seen.insert(rule.id).second) {
            continue;
        }
        for (int n = 2;; ++n) {
            std::string fresh = rule.id + "-" + std::to_string(n);
            if (!taken.contains(fresh)) {
                rule.id = std::move(fresh);
                break;
            }
        }
        // The new id is taken from here on: of three rules named a, the second becomes a-2 and the
        // third has to move on to a-3.
        taken.insert(rule.id);
        seen.insert(rule.id);
    }
}

} // namespace

const Config& Config::everySetting() {
    // Only the two optional fields need a value, since toJson() leaves their keys out when they
    // are absent.
    static const Config every = [] {
        Config config;
        config.speedLimit = 5'000'000;
        config.folder = "~/Downloads";
        return config;
    }();
    return every;
}

const std::vector<int>& Config::connectionChoices() {
    static const std::vector<int> choices = {1, 2, 4, 6, 8, 12, 16};
    return choices;
}

const std::vector<std::int64_t>& Config::speedLimitChoices() {
    static const std::vector<std::int64_t> choices = [] {
        std::vector<std::int64_t> limits;
        // The bases are thousands of bytes per second: 250 becomes 250000.
        for (std::int64_t base : {250, 500, 1000, 2000, 5000, 10000, 25000, 50000, 100000}) {
            limits.push_back(base * 1000);
        }
        return limits;
    }();
    return choices;
}

void Config::clamp() {
    // Must come before the per-server limit, which uses it as its lower bound. With 40 connections
    // and 4 per server, the first becomes 16 and the second is then raised to 16. The bounds can't
    // cross, as 16 is below 32.
    connections = std::clamp(connections, 1, maxConnections);
    connectionsPerServer = std::clamp(connectionsPerServer, connections, maxConnectionsPerServer);
    simultaneous = std::clamp(simultaneous, 1, maxSimultaneous);
    // An absent limit stays absent and is not turned into the minimum.
    if (speedLimit) {
        speedLimit = std::clamp(*speedLimit, minimumSpeedLimit, maximumSpeedLimit);
    }
}

System::Json::Value Config::toJson() const {
    Json::Value json = Json::Value::object();
    json["connections"] = connections;
    json["connectionsPerServer"] = connectionsPerServer;
    json["simultaneous"] = simultaneous;
    if (speedLimit) {
        json["speedLimit"] = *speedLimit;
    }
    if (folder) {
        json["folder"] = *folder;
    }
    json["duplicateNames"] = duplicateNames.toJson();
    Json::Value ruleArray = Json::Value::array();
    for (const RillvaneCore::Rule& rule : rules.rules) {
        ruleArray.push_back(rule.toJson());
    }
    json["rules"] = std::move(ruleArray);
    json["keepAwake"] = keepAwake;
    json["waitOnHotspots"] = waitOnHotspots;
    json["notifyWhenDone"] = notifyWhenDone;
    json["detailedLogging"] = detailedLogging;
    json["hasCompletedOnboarding"] = hasCompletedOnboarding;
    return json;
}

Config Config::fromJson(const System::Json::Value& json) {
    const Json::Value& object = Json::asObject(json, "settings");
    Config config;
    readCount(object, "connections", config.connections);
    readCount(object, "connectionsPerServer", config.connectionsPerServer);
    readCount(object, "simultaneous", config.simultaneous);
    config.speedLimit = Json::optionalInt64(object, "speedLimit");
    config.folder = Json::optionalString(object, "folder");
    if (const Json::Value* naming = Json::member(object, "duplicateNames")) {
        config.duplicateNames = RillvaneCore::DuplicateNaming::fromJson(*naming);
    }
    if (const Json::Value* rules = Json::member(object, "rules")) {
        for (const Json::Value& element : Json::asArray(*rules, "rules")) {
            // The wrapper turns an exception into an absent value, so one bad rule is skipped and
            // the loop goes on with the next.
            if (auto rule = Lossy<RillvaneCore::Rule>::fromJson(element).value) {
                config.rules.rules.push_back(std::move(*rule));
            }
        }
        // Run after the bad rules are gone, so that a dropped rule's id doesn't count as taken.
        makeIdsUnique(config.rules.rules);
    }
    readFlag(object, "keepAwake", config.keepAwake);
    readFlag(object, "waitOnHotspots", config.waitOnHotspots);
    readFlag(object, "notifyWhenDone", config.notifyWhenDone);
    readFlag(object, "detailedLogging", config.detailedLogging);
    readFlag(object, "hasCompletedOnboarding", config.hasCompletedOnboarding);
    config.clamp();
    return config;
}

} // namespace RillvaneEngine
