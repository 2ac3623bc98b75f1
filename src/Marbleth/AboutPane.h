#pragma once

#include "Marbleth/Binding.h"
#include "Marbleth/Updates.h"
#include "Marbleth/WhatsNew.h"
#include "MarblethCore/Subscription.h"
#include "System/Date.h"
#include "System/Url.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QPushButton;

namespace Marbleth {

class SettingsFooter;
class SettingsForm;

// What the application says of itself in its About pane.
struct AboutTexts {
    std::string tagline;         // under the name
    std::string requirements;    // a small line under the tagline
    std::string diagnosticsHave; // the application's own item in what a diagnostics report holds
    std::string privacy;         // one sentence on what a report never holds
    std::string detailedAbout;   // what detailed logging records more of, shown in parentheses
};

// The About pane's wording, computed without drawing.
namespace AboutText {

// The project's license, shown beside "License".
inline constexpr std::string_view license = "MIT License";

// The Updates section's footer.
std::string updatesFooter(std::string_view name);
// The Troubleshooting section's footer, with the command between backticks.
std::string troubleshootingFooter(std::string_view name, const AboutTexts& texts);
// The second line of "Last checked": the date relative to now, or "Never".
std::string lastChecked(std::optional<System::Date> date, System::Date now);
// The developer's handle: the owner part of "owner/name".
std::string developer(std::string_view repository);
// The developer's profile page on the code host.
System::Url developerPage(std::string_view repository);

} // namespace AboutText

// The framework's About page for the settings window: which application this is, its developer and license, the
// update service's controls, detailed logging and a diagnostics report to copy, and the donation button. It keeps
// one state of its own: whether a report was copied in the last 2.0 seconds.
class AboutPane final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        Updates& updates;
        // The releases the version line offers, and how the latest is shown.
        const WhatsNew::Notes& whatsNew;
        // Whether this build checks for updates; read each time the pane is drawn.
        std::function<bool()> updatesConfigured = [] { return Updates::isConfigured(); };
        // Builds a diagnostics report, puts it on the clipboard and then runs the continuation on the main thread.
        std::function<void(std::function<void()> then)> copyReport;
        // Runs work on the main thread after a delay in seconds; by default a Qt timer.
        std::function<void(double seconds, std::function<void()> work)> after;
        // Opens a link in the browser; by default the desktop's handler.
        std::function<void(const System::Url&)> open;
        std::function<System::Date()> now = System::Dates::now;
    };

    static constexpr double copiedSeconds = 2.0;

    AboutPane(AboutTexts texts, Binding<bool> detailedLogging, Services services, QWidget* parent = nullptr);
    ~AboutPane() override;

    bool copied() const { return copied_; }
    // Reads everything shown afresh.
    void refresh();

private:
    // The form's sections, top to bottom.
    QWidget* identity();
    void addDeveloper(SettingsForm* form);
    void addUpdates(SettingsForm* form);
    void addTroubleshooting(SettingsForm* form);
    void addDonation(SettingsForm* form);
    void copyReport();

    AboutTexts texts_;
    Binding<bool> detailedLogging_;
    Services services_;
    bool copied_ = false;
    MarblethCore::Subscription loggingWatch_;
    MarblethCore::Subscription updatesWatch_;

    QPushButton* whatsNew_ = nullptr;
    QLabel* notConfigured_ = nullptr;
    SettingsFooter* updatesFooter_ = nullptr;
    QCheckBox* checksAutomatically_ = nullptr;
    QCheckBox* installsAutomatically_ = nullptr;
    QLabel* lastChecked_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QCheckBox* detailedLoggingToggle_ = nullptr;
    QPushButton* copy_ = nullptr;
};

} // namespace Marbleth
