#pragma once

#include "RillvaneUI/Settings/LoginItem.h"

#include <filesystem>
#include <string>

namespace RillvaneDesktop {

// The login item as a freedesktop autostart entry: a desktop entry under $XDG_CONFIG_HOME/autostart that starts the
// executable. It counts as enabled while the file is there and does not say Hidden=true.
class AutostartEntry final : public RillvaneUI::LoginItem {
public:
    static constexpr const char* fileName = "quay.talvo.rillvane.desktop";

    AutostartEntry(std::filesystem::path file, std::filesystem::path executable);
    // The entry of the running executable in the user's autostart folder.
    static AutostartEntry standard();

    bool enabled() const override;
    // Writes the entry, replacing one that is there.
    void enable() override;
    // Removes the entry; one that is not there is no failure.
    void disable() override;

    const std::filesystem::path& file() const { return file_; }

    // The entry's text for an executable.
    static std::string contents(const std::filesystem::path& executable);
    // The Exec value that runs the program alone: quoted, with the characters the Desktop Entry format reserves
    // escaped, then escaped again as a string value.
    static std::string execValue(const std::filesystem::path& executable);
    // Whether an entry's text turns it off with Hidden=true in its [Desktop Entry] group.
    static bool hidden(const std::string& contents);

private:
    std::filesystem::path file_;
    std::filesystem::path executable_;
};

} // namespace RillvaneDesktop
