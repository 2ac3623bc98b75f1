/*
 * Runs a record's texts through one local check in a fixed order and builds a sentence for the
 * first that is too long, counting bytes rather than characters.
 */
#include "RillvaneLinux/RecordBounds.h"

#include <string_view>

namespace Rillvane::RecordBounds {

using RillvaneCore::DownloadRecord;

namespace {

std::size_t length(const System::Url& url) {
    return url.absoluteString().size();
}
std::size_t length(const std::string& text) {
    return text.size();
}

} // namespace

std::optional<std::string> exceeded(const DownloadRecord& record) {
    std::optional<std::string> found;
    // Takes an optional or a pointer, and an absent value passes. The bound itself is allowed: a
    // name of 255 bytes passes, one of 256 is reported. Once `found` is set, later calls change
    // nothing.
    const auto check = [&](std::string_view what, const auto& value, std::size_t bound) {
        if (!found && value && length(*value) > bound) {
            found = "download " + std::to_string(record.id) + "'s " + std::string(what) + " is longer than " +
                    std::to_string(bound) + " bytes";
        }
    };
    // Gives a member that is always there the pointer form `check` expects; the pointer is never
    // null.
    const auto present = [](const auto& value) { return &value; };
    check("name", record.name, name);
    check("link", present(record.url), link);
    check("final link", record.finalURL, link);
    check("referrer", record.referrer, link);
    check("folder", present(record.folder), link);
    check("unfinished file", record.partial, link);
    check("file", record.file, link);
    if (record.checksum) {
        check("checksum", present(record.checksum->hex), digest);
    }
    if (record.checksumResult) {
        if (const std::string* digest = record.checksumResult->differingDigest()) {
            // The local `digest` hides the bound of the same name, hence the qualified one.
            check("checksum result", digest, RecordBounds::digest);
        }
    }
    if (record.validators) {
        check("entity tag", record.validators->etag, validator);
        check("modification date", record.validators->lastModified, validator);
    }
    check("failure", record.state.failureMessage(), text);
    check("rule", record.rule, text);
    return found;
}

} // namespace Rillvane::RecordBounds
