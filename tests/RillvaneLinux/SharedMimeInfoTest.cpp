// The adapter asks the machine's own shared MIME database (the shared-mime-info package the setup script installs).

#include "RillvaneLinux/SharedMimeInfo.h"

#include "RillvaneCore/FileName.h"
#include "System/Url.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using RillvaneLinux::SharedMimeInfo::preferredExtension;

TEST(SharedMimeInfoTest, GivesTheDatabasesPreferredExtensionForFileData) {
    struct Row {
        std::string type;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows{
        {"application/pdf", "pdf"},
        {"image/png", "png"},
        {"text/plain", "txt"},
        {"application/x-compressed-tar", "tgz"},
        // An alias is the type it stands for.
        {"application/x-zip-compressed", "zip"},
        {"text/x-vcard", "vcf"},
        // Where the database's first glob is not the usual extension but the usual one is among its globs.
        {"video/quicktime", "mov"},
        {"application/vnd.ms-powerpoint", "ppt"},
        {"text/calendar", "ics"},
        // Known, with no extension of its own.
        {"audio/webm", ""},
        {"application/octet-stream", ""},
        // Not a kind of file data.
        {"inode/directory", std::nullopt},
        {"inode/symlink", std::nullopt},
        // Not in the database; the database's names are lower-case.
        {"application/x-msdownload", std::nullopt},
        {"application/x-no-such-type", std::nullopt},
        {"IMAGE/PNG", std::nullopt},
        {"", std::nullopt},
        {"image/png\0x"s, std::nullopt},
        {"\xFF/\xFE", std::nullopt},
        {std::string(10000, 'a') + "/png", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(preferredExtension(row.type), row.expected);
    }
}

// Through the model: the database's answer where it has the type, the built-in table where it has not.
TEST(SharedMimeInfoTest, NamesADownloadBeforeTheTableDoes) {
    const RillvaneCore::FileName::TypeRegistry registry = preferredExtension;
    const System::Url clip = *System::Url::parse("https://example.com/clip");
    struct Row {
        std::string type;
        std::string name;
    };
    const std::vector<Row> rows{
        {"video/quicktime", "clip.mov"},
        {"image/tiff", "clip.tiff"},
        {"audio/webm", "clip"},
        {"application/x-msdownload", "clip.exe"},
        {"application/x-no-such-type", "clip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(RillvaneCore::FileName::suggested(std::nullopt, clip, row.type, registry), row.name);
    }
}

} // namespace
