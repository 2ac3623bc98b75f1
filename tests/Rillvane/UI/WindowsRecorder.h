/*
 * Turns each request for a window into one string, a word for the window followed by what came
 * with it, so that a test can compare requests and their order as plain text. No window is made.
 * Of the releases only their number is kept, and of a crash note only its summary.
 */
#pragma once

// A window opener that only writes down what it was asked to open, one line per call.

#include "Rillvane/Windows.h"

#include <string>
#include <vector>

namespace WindowTesting {

class WindowsRecorder final : public Rillvane::Windows {
public:
    void showWelcome() override { calls.push_back("welcome"); }
    void showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) override {
        calls.push_back("whats-new " + std::to_string(releases.size()));
    }
    // Links a and b with the referrer r give "add a b from r"; with neither links nor referrer it
    // is just "add".
    void showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) override {
        std::string call = "add";
        for (const System::Url& link : links) {
            call += " " + link.absoluteString();
        }
        if (referrer) {
            call += " from " + referrer->absoluteString();
        }
        calls.push_back(call);
    }
    void showDownloads(std::optional<std::int64_t> select) override {
        calls.push_back("downloads" + (select ? " " + std::to_string(*select) : std::string()));
    }
    void showSettings(Rillvane::SettingsPane pane) override {
        calls.push_back("settings " + std::string(Rillvane::title(pane)));
    }
    void showCrashNote(const Marbleth::CrashNote::Model& model) override {
        calls.push_back("crash-note " + model.summary);
    }

    std::vector<std::string> calls;
};

} // namespace WindowTesting
