#include "MarblethCore/AppIdentity.h"

#include "MarblethCore/BuildInfo.h"

#include <stdexcept>
#include <utility>

namespace MarblethCore {
namespace {

BuildInfoProvider& provider() {
    static BuildInfoProvider current = BuildInfo::main;
    return current;
}

BuildInfo runningBuild() {
    const BuildInfoProvider& source = provider();
    return source ? source() : BuildInfo{};
}

} // namespace

std::optional<std::string> BuildInfo::text(const std::string& key) const {
    if (!information || !information->is_object()) {
        return std::nullopt;
    }
    auto entry = information->find(key);
    if (entry == information->end() || !entry->is_string()) {
        return std::nullopt;
    }
    return entry->get<std::string>();
}

BuildInfo BuildInfo::main() {
    return {
        System::Json::Value{
            {"name", Generated::appName},
            {"version", Generated::version},
            {"build", Generated::buildNumber},
        },
        std::string(Generated::identifier),
    };
}

AppIdentity& AppIdentity::current() {
    // A function-local static: its initialisation is the once-only guard, so two first readers see one value.
    static AppIdentity identity = fromBuildInfo(runningBuild());
    return identity;
}

AppIdentity AppIdentity::fromBuildInfo(const BuildInfo& build) {
    return {
        build.text("name").value_or("App"),
        build.identifier.value_or("quay.talvo.app"),
        "",
    };
}

std::string AppIdentity::versionOf(const BuildInfo& build) {
    return build.text("version").value_or("?");
}

BuildInfoProvider AppIdentity::setBuildInfoProvider(BuildInfoProvider replacement) {
    return std::exchange(provider(), std::move(replacement));
}

std::string AppIdentity::version() const {
    return versionOf(runningBuild());
}

System::Url AppIdentity::newIssueURL() const {
    // Characters that cannot stand in a link's path are escaped, so any repository text still gives a link; the
    // owner/name texts the program defines pass unchanged.
    std::string text = std::string(codeHost) + System::percentEncode(repository, "/") + "/issues/new";
    if (auto url = System::Url::parse(text)) {
        return *url;
    }
    throw std::logic_error("The code host's address does not read as a link.");
}

} // namespace MarblethCore
