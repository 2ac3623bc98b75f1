#pragma once

// Header-only: for test executables that link Marbleth.
#include "Marbleth/Panels.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// Panels that answer as the test says and remember what they were asked.
class ScriptedPanels final : public Marbleth::Panels {
public:
    std::optional<System::Url> saveAnswer;
    std::optional<System::Url> openAnswer;
    // Answers each alert in turn; called with the alert shown.
    std::function<std::optional<std::size_t>(const Marbleth::Alert&)> alertAnswer = [](const Marbleth::Alert&) {
        return 0;
    };

    std::vector<std::string> calls;
    std::vector<Marbleth::SavePanel> savePanels;
    std::vector<Marbleth::OpenPanel> openPanels;
    std::vector<Marbleth::Alert> alerts;

    void activate() override { calls.push_back("activate"); }
    std::optional<System::Url> runSave(const Marbleth::SavePanel& panel) override {
        calls.push_back("save");
        savePanels.push_back(panel);
        return saveAnswer;
    }
    std::optional<System::Url> runOpen(const Marbleth::OpenPanel& panel) override {
        calls.push_back("open");
        openPanels.push_back(panel);
        return openAnswer;
    }
    std::optional<std::size_t> runAlert(const Marbleth::Alert& alert) override {
        calls.push_back("alert");
        alerts.push_back(alert);
        return alertAnswer(alert);
    }
};

} // namespace TestSupport
