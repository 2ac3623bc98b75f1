#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/Rules.h"
#include "System/Url.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RillvaneUI {

// The New Download window without its widgets: what the user typed, chose and came with, and everything the window
// shows and does, computed afresh from that and the settings on every call (nothing is cached, so every edit and
// every settings change is seen at once). The widget, `AddView`, lays this out and forwards its edits here.
class AddForm {
public:
    // Reads the links on the clipboard when the window opens without any.
    using ClipboardLinks = std::function<std::vector<System::Url>()>;

    // A note under a field; an error is shown in red.
    struct Note {
        std::string text;
        bool isError = false;
        friend bool operator==(const Note&, const Note&) = default;
    };

    // What the window shows for the current state and settings.
    struct Shown {
        std::size_t count = 0; // the links found in the text
        std::string title;
        std::string rangeNote;
        // Why Download is disabled while the text holds no link; absent once it holds one.
        std::optional<std::string> linkNote;
        System::Url folder;        // where the files go
        std::string folderName;    // its last path component
        std::string folderTooltip; // its path, the home folder written "~"
        std::optional<std::string> ruleLine;
        bool showsChecksum = true; // for one link at most, or while the field blocks Download
        std::optional<Note> checksumNote;
        std::string downloadTitle;
        bool canDownload = false;
    };

    // What the Download button adds: one download per link, in order, into the chosen folder, else into the
    // settings' folder, where the folder rules may route the file; the checksum goes with a single link only.
    struct Adding {
        std::vector<System::Url> links;
        std::optional<System::Url> folder;
        std::optional<RillvaneCore::Checksum> checksum;
        std::optional<System::Url> referrer;
        friend bool operator==(const Adding&, const Adding&) = default;
    };

    // The text is the given links, one per line; with none, the first link on the clipboard alone, else empty.
    AddForm(const std::vector<System::Url>& links, std::optional<System::Url> referrer,
            const ClipboardLinks& clipboard);

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& checksumText() const { return checksumText_; }
    void setChecksumText(std::string text) { checksumText_ = std::move(text); }
    // Once chosen, a folder can be replaced but not cleared.
    const std::optional<System::Url>& chosenFolder() const { return chosenFolder_; }
    void choose(const System::Url& folder) { chosenFolder_ = folder; }
    const std::optional<System::Url>& referrer() const { return referrer_; }

    // The http and https links of the text, series expanded, each once, in order.
    std::vector<System::Url> links() const;
    // The chosen folder, else the settings' folder.
    System::Url folder(const System::Url& settingsFolder) const;
    // The rule that would route the first link's file; none once a folder was chosen or without links.
    std::optional<RillvaneCore::Rule> rule(const RillvaneCore::RuleList& rules) const;
    std::string rangeNote() const;
    Shown shown(const System::Url& settingsFolder, const RillvaneCore::RuleList& rules) const;
    // What Download adds; absent while Download is disabled.
    std::optional<Adding> adding() const;

    // "Download a file" for no link or one, else "Download 3 files".
    static std::string title(std::size_t count);
    // "Download", or "Download 3" for several links.
    static std::string downloadTitle(std::size_t count);
    // Why nothing can be downloaded yet, while `count`, the links found in `text`, is 0: a prompt for an empty
    // text, else that it holds no http or https link.
    static std::optional<std::string> linkNote(std::string_view text, std::size_t count);
    // How numbered series in the text expand; `count` is the links found in the whole text.
    static std::string rangeNote(std::string_view text, std::size_t count);
    // "Unless the server names it differently, it goes to “Installers”, by the rule for …."; none for a rule
    // without a folder.
    static std::optional<std::string> ruleLine(const RillvaneCore::Rule& rule);
    // What the checksum field holds, once it holds more than spaces and tabs.
    static std::optional<Note> checksumNote(std::string_view checksumText);
    // Whether the field blocks Download: it holds more than spaces and tabs, and no digest.
    static bool checksumBlocks(std::string_view checksumText);

private:
    std::optional<System::Url> referrer_;
    std::string text_;
    std::string checksumText_;
    std::optional<System::Url> chosenFolder_;
};

} // namespace RillvaneUI
