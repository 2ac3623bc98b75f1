#pragma once

// A window opener that notes what it was asked to open, one text per call: "welcome", "whats-new <versions…>",
// "add <links…> [referrer <link>]", "downloads [<id>]", "settings <pane>", "crash-note <version>" (the pane by its
// case name).

#include "RillvaneShell/Windows.h"
#include "System/Unicode.h"

#include <string>
#include <vector>

namespace WindowsTesting {

class WindowsRecorder final : public RillvaneShell::Windows {
public:
    void showWelcome() override { opened.emplace_back("welcome"); }
    void showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) override {
        std::string event = "whats-new";
        for (const auto& release : releases) {
            event += " " + release.version;
        }
        opened.push_back(event);
    }
    void showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) override {
        std::string event = "add";
        for (const auto& link : links) {
            event += " " + link.absoluteString();
        }
        if (referrer) {
            event += " referrer " + referrer->absoluteString();
        }
        opened.push_back(event);
    }
    void showDownloads(std::optional<std::int64_t> select) override {
        opened.push_back(select ? "downloads " + std::to_string(*select) : std::string("downloads"));
    }
    void showSettings(RillvaneShell::SettingsPane pane) override {
        opened.push_back("settings " + System::Unicode::lower(RillvaneShell::title(pane)));
    }
    void showCrashNote(const Marbleth::CrashNote::Model& model) override {
        opened.push_back("crash-note " + model.version);
    }

    std::vector<std::string> opened;
};

} // namespace WindowsTesting
