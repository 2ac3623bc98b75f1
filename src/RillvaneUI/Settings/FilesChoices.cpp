/*
 * Builds the naming picker's rows from the styles themselves and reduces a chosen folder to the
 * text worth storing, keeping no state between calls.
 */
#include "RillvaneUI/Settings/FilesChoices.h"

#include "System/Paths.h"

namespace RillvaneUI::FilesChoices {

std::vector<NamingRow> namingRows() {
    std::vector<NamingRow> rows;
    for (RillvaneCore::DuplicateNaming style : RillvaneCore::DuplicateNaming::allCases()) {
        NamingRow row{style, style.example("Album.zip"), std::nullopt};
        if (const auto names = style.usedBy()) {
            row.names = std::string(*names);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> storedFolder(const std::filesystem::path& chosen, const std::filesystem::path& downloads,
                                        const std::filesystem::path& home) {
    // A textual comparison: "/home/a/Downloads/" differs from "/home/a/Downloads" by its last
    // slash and is stored as a path.
    if (chosen.string() == downloads.string()) {
        return std::nullopt;
    }
    return System::Paths::abbreviateTilde(chosen, home);
}

} // namespace RillvaneUI::FilesChoices
