#include "MarblethCore/AppIdentity.h"

#include "MarblethCore/BundleInfo.h"

#include <stdexcept>
#include <utility>

namespace MarblethCore {
namespace {

BundleInfoProvider& provider() {
    static BundleInfoProvider current = BundleInfo::main;
    return current;
}

BundleInfo runningBundle() {
    const BundleInfoProvider& source = provider();
    return source ? source() : BundleInfo{};
}

} // namespace

std::optional<std::string> BundleInfo::text(const std::string& key) const {
    if (!information || !information->is_object()) {
        return std::nullopt;
    }
    auto entry = information->find(key);
    if (entry == information->end() || !entry->is_string()) {
        return std::nullopt;
    }
    return entry->get<std::string>();
}

BundleInfo BundleInfo::main() {
    return {
        System::Json::Value{
            {"CFBundleName", Generated::bundleName},
            {"CFBundleShortVersionString", Generated::bundleShortVersion},
            {"CFBundleVersion", Generated::bundleVersion},
        },
        std::string(Generated::bundleIdentifier),
    };
}

AppIdentity& AppIdentity::current() {
    // A function-local static: its initialisation is the once-only guard, so two first readers see one value.
    static AppIdentity identity = fromBundle(runningBundle());
    return identity;
}

AppIdentity AppIdentity::fromBundle(const BundleInfo& bundle) {
    return {
        bundle.text("CFBundleName").value_or("App"),
        bundle.identifier.value_or("quay.talvo.app"),
        "",
    };
}

std::string AppIdentity::versionOf(const BundleInfo& bundle) {
    return bundle.text("CFBundleShortVersionString").value_or("?");
}

BundleInfoProvider AppIdentity::setBundleProvider(BundleInfoProvider replacement) {
    return std::exchange(provider(), std::move(replacement));
}

std::string AppIdentity::version() const {
    return versionOf(runningBundle());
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
