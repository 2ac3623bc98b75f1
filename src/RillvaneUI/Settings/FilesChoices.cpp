#include "RillvaneUI/Settings/FilesChoices.h"

namespace Rillvane::FilesChoices {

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

std::string abbreviatingTilde(const std::filesystem::path& path, const std::filesystem::path& home) {
    std::string text = path.string();
    std::string root = home.string();
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    if (root.empty() || root == "/") {
        return text;
    }
    if (text == root) {
        return "~";
    }
    if (text.starts_with(root + "/")) {
        return "~" + text.substr(root.size());
    }
    return text;
}

std::optional<std::string> storedFolder(const std::filesystem::path& chosen, const std::filesystem::path& downloads,
                                        const std::filesystem::path& home) {
    if (chosen.string() == downloads.string()) {
        return std::nullopt;
    }
    return abbreviatingTilde(chosen, home);
}

} // namespace Rillvane::FilesChoices
