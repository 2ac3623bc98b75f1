#pragma once

#include "RillvaneCore/DuplicateNaming.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the Files pane and the rule rows show of folders and copies' names, without drawing.
namespace RillvaneUI::FilesChoices {

// One row of the naming picker: the first copy of "Album.zip" in that style and the programs that name copies so.
struct NamingRow {
    RillvaneCore::DuplicateNaming style;
    std::string example;
    std::optional<std::string> names;
};
std::vector<NamingRow> namingRows();

// The folder to store for a folder chosen in the panel: absent when its path is the Downloads folder's, as text;
// else the path with the home folder abbreviated (System::Paths::abbreviateTilde).
std::optional<std::string> storedFolder(const std::filesystem::path& chosen, const std::filesystem::path& downloads,
                                        const std::filesystem::path& home);

} // namespace RillvaneUI::FilesChoices
