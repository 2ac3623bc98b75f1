/*
 * Ties each file kind to its stored string, its display name and its set of extensions through one
 * table indexed by the enum value. The accessors read that table, and the JSON pair converts by
 * way of the stored string, so changing a display name leaves saved data readable while changing a
 * stored string does not.
 */
#include "RillvaneCore/FileKind.h"

#include "System/Cases.h"

namespace RillvaneCore {

namespace {

struct KindInfo {
    std::string_view rawValue;
    std::string_view name;
    // The transparent comparator lets a caller look up a string_view without first building a
    // string.
    std::set<std::string, std::less<>> extensions;
};

// Indexed by FileKind::Value.
const std::array<KindInfo, 6>& table() {
    // Built on the first call, so static initialisers elsewhere can ask for a kind at any time.
    // The order must follow FileKind::Value, since the accessors index without a check.
    static const std::array<KindInfo, 6> kinds{{
        // Linux's packages and installers with the other systems' images: a rule for installers catches all.
        {"diskImages",
         "Disk images and installers",
         {"dmg", "iso", "img", "pkg", "mpkg", "xip", "sparseimage", "deb", "rpm", "appimage", "flatpak", "flatpakref",
          "snap", "run"}},
        {"archives",
         "Archives",
         {"zip", "tar", "gz", "tgz", "bz2", "tbz", "xz", "txz", "zst", "7z", "rar", "lz", "lzma"}},
        {"video", "Video", {"mp4", "m4v", "mov", "mkv", "avi", "webm", "wmv", "flv", "mpg", "mpeg"}},
        {"audio", "Audio", {"mp3", "m4a", "aac", "flac", "wav", "aiff", "aif", "ogg", "opus", "alac"}},
        {"documents",
         "Documents",
         {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pages", "numbers", "key", "txt", "rtf", "md", "csv",
          "epub", "odt", "ods", "odp", "odg"}},
        {"images", "Images", {"jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "tif", "tiff", "svg", "bmp", "raw"}},
    }};
    return kinds;
}

} // namespace

const std::array<FileKind, 6>& FileKind::allCases() {
    static const std::array<FileKind, 6> all{diskImages, archives, video, audio, documents, images};
    return all;
}

std::optional<FileKind> FileKind::fromRawValue(std::string_view rawValue) {
    return System::caseNamed(allCases(), &FileKind::rawValue, rawValue);
}

std::string_view FileKind::rawValue() const {
    return table()[value_].rawValue;
}

std::string_view FileKind::name() const {
    return table()[value_].name;
}

const std::set<std::string, std::less<>>& FileKind::extensions() const {
    // The reference points into the static table, which is never changed, so callers may keep it
    // instead of copying the set.
    return table()[value_].extensions;
}

System::Json::Value FileKind::toJson() const {
    return std::string(rawValue());
}

FileKind FileKind::fromJson(const System::Json::Value& value) {
    return System::Json::asCase(value, "file kind", &FileKind::fromRawValue);
}

} // namespace RillvaneCore
