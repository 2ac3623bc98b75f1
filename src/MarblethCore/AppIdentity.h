#pragma once

#include "System/Json.h"
#include "System/Url.h"

#include <functional>
#include <optional>
#include <string>

namespace MarblethCore {

// What the running program knows about its own bundle: its information entries ("CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion"), absent when it has none, and its identifier.
struct BundleInfo {
    std::optional<System::Json::Value> information;
    std::optional<std::string> identifier;

    // The entry under `key` when the information has it as text.
    std::optional<std::string> text(const std::string& key) const;

    // The bundle this build was made as, from constants the build generates.
    static BundleInfo main();
};

using BundleInfoProvider = std::function<BundleInfo()>;

// The identity of the application the framework serves.
struct AppIdentity {
    std::string name;       // as users see it; also the prefix of its crash reports and the name in settings files
    std::string bundleID;   // reverse-domain identifier; also the subsystem of every log entry
    std::string repository; // owner/name on the code host; may be empty

    // The identity in force, one per process. Until the application replaces it (first thing at launch, before any
    // other thread starts), it holds the defaults of the running bundle, made once on first use.
    static AppIdentity& current();

    // The defaults an identity takes from a bundle: "App" and "quay.talvo.app" where the bundle says nothing.
    static AppIdentity fromBundle(const BundleInfo& bundle);
    // The bundle's "CFBundleShortVersionString", or "?".
    static std::string versionOf(const BundleInfo& bundle);

    // Where bundle information comes from (BundleInfo::main by default); returns the previous provider. `current()`
    // asks it once, for its first value; `version()` asks it every time. Set it only while no other thread runs.
    static BundleInfoProvider setBundleProvider(BundleInfoProvider provider);

    // The running bundle's version; it does not depend on this identity's fields.
    std::string version() const;
    // The code host's page for opening a new issue in `repository`.
    System::Url newIssueURL() const;

    // The code host's base address: https, the host and a closing "/".
    static constexpr const char* codeHost = "https://github.com/";

    friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

} // namespace MarblethCore
