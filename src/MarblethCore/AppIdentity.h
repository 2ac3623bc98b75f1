#pragma once

#include "System/Json.h"
#include "System/Url.h"

#include <functional>
#include <optional>
#include <string>

namespace MarblethCore {

// What the running program knows about the build it is: its entries ("name", "version", "build" for the build
// number), absent when it has none, and its reverse-domain identifier.
struct BuildInfo {
    std::optional<System::Json::Value> information;
    std::optional<std::string> identifier;

    // The entry under `key` when the information has it as text.
    std::optional<std::string> text(const std::string& key) const;

    // This build's, from constants the build generates.
    static BuildInfo main();
};

using BuildInfoProvider = std::function<BuildInfo()>;

// The identity of the application the framework serves.
struct AppIdentity {
    std::string name;       // as users see it; also the prefix of its crash reports and the name in settings files
    std::string bundleID;   // reverse-domain identifier, the desktop entry's name; also every log entry's subsystem
    std::string repository; // owner/name on the code host; may be empty

    // The identity in force, one per process. Until the application replaces it (first thing at launch, before any
    // other thread starts), it holds the defaults of the running build, made once on first use.
    static AppIdentity& current();

    // The defaults an identity takes from build information: "App" and "quay.talvo.app" where it says nothing.
    static AppIdentity fromBuildInfo(const BuildInfo& build);
    // The build's "version" entry, or "?".
    static std::string versionOf(const BuildInfo& build);

    // Where build information comes from (BuildInfo::main by default); returns the previous provider. `current()`
    // asks it once, for its first value; `version()` asks it every time. Set it only while no other thread runs.
    static BuildInfoProvider setBuildInfoProvider(BuildInfoProvider provider);

    // The running build's version; it does not depend on this identity's fields.
    std::string version() const;
    // The code host's page for opening a new issue in `repository`.
    System::Url newIssueURL() const;

    // The code host's base address: https, the host and a closing "/".
    static constexpr const char* codeHost = "https://github.com/";

    friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

} // namespace MarblethCore
