/*
 * Connects a sidebar frame to the router that holds the chosen pane. The frame speaks in indexes
 * and the router in SettingsPane values, so the order of allSettingsPanes is the contract between
 * them: at() turns an index into a pane, and place turns a pane into its index. A selection in the
 * frame goes to the router, and the router's subscription carries its value back to the frame. The
 * content of a pane comes from detail, which builds a new widget over the shared services on each
 * call.
 */
#include "RillvaneUI/Settings/SettingsView.h"

#include "Marbleth/SettingsWindow.h"
#include "RillvaneUI/Settings/ConnectionsPane.h"
#include "RillvaneUI/Settings/FilesPane.h"
#include "RillvaneUI/Settings/GeneralPane.h"
#include "RillvaneUI/Settings/RulesPane.h"
#include "RillvaneUI/Symbols.h"

#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>
#include <vector>

namespace RillvaneUI {
namespace {

std::string_view symbol(RillvaneShell::SettingsPane pane) {
    switch (pane) {
    case RillvaneShell::SettingsPane::general:
        return "emblem-system-symbolic";
    case RillvaneShell::SettingsPane::files:
        return "folder-symbolic";
    case RillvaneShell::SettingsPane::rules:
        return "media-playlist-shuffle-symbolic";
    case RillvaneShell::SettingsPane::connections:
        return "network-workgroup-symbolic";
    case RillvaneShell::SettingsPane::about:
        return "help-about-symbolic";
    }
    // Reached only by a value outside the enumerators, which gets the same icon as the general
    // pane.
    return "emblem-system-symbolic";
}

// The inverse of indexing allSettingsPanes. A pane missing from that list gives 0, so the result
// is a valid index as long as the list isn't empty.
std::size_t place(RillvaneShell::SettingsPane pane) {
    for (std::size_t i = 0; i < RillvaneShell::allSettingsPanes.size(); ++i) {
        if (RillvaneShell::allSettingsPanes[i] == pane) {
            return i;
        }
    }
    return 0;
}

} // namespace

Marbleth::AboutTexts SettingsView::aboutTexts() {
    // What this build needs: the Qt it was built with, or a later one of the same major version.
    return {"A download manager for Linux.",
            "Requires Linux with Qt " + std::to_string(QT_VERSION_MAJOR) + "." + std::to_string(QT_VERSION_MINOR) +
                " or later",
            "your downloads by number", "They never have links or file names.", "pieces, connections, retries"};
}

SettingsView::SettingsView(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), frame_(nullptr) {
    std::vector<Marbleth::SettingsWindow::Pane> panes;
    for (RillvaneShell::SettingsPane pane : RillvaneShell::allSettingsPanes) {
        const std::string_view name = title(pane);
        panes.push_back(
            {QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), Symbols::icon(symbol(pane))});
    }
    // Both callbacks use at(), so an index outside the pane list throws instead of reading past
    // its end. The starting index comes from the router, which lets a new view open on the pane
    // chosen before.
    frame_ = new Marbleth::SettingsWindow(
        std::move(panes), sidebarWidth,
        [this](std::size_t index) { return detail(RillvaneShell::allSettingsPanes.at(index)); },
        [this](std::size_t index) { services_.router.setPane(RillvaneShell::allSettingsPanes.at(index)); },
        place(services_.router.pane()), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(frame_);
    setMinimumSize(minimumSize);
    // Subscribed last, because the callback dereferences frame_. As a member, routing_ is
    // destroyed before the QWidget base deletes the frame as its child.
    routing_ =
        services_.router.subscribe([this](const RillvaneShell::SettingsPane& pane) { frame_->setPane(place(pane)); });
}

SettingsView::~SettingsView() = default;

// Measures an About pane built for this call alone and discarded on return, so the pane on show
// isn't touched.
int SettingsView::wholeAboutHeight(int width) {
    const std::unique_ptr<QWidget> about = detail(RillvaneShell::SettingsPane::about);
    // With a width of 600 and a scroll bar 14 wide, the pane gets 600 - 170 - 14 = 416. Wrapped
    // text grows taller as this shrinks, hence heightForWidth where the pane supports it.
    const int room = width - sidebarWidth - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int pane = about->hasHeightForWidth() ? about->heightForWidth(room) : about->sizeHint().height();
    return frame_->title()->sizeHint().height() + pane;
}

QWidget* SettingsView::content() const {
    return frame_->content();
}

std::unique_ptr<QWidget> SettingsView::detail(RillvaneShell::SettingsPane pane) {
    RillvaneSettings::Settings& settings = services_.settings;
    switch (pane) {
    case RillvaneShell::SettingsPane::general:
        return std::make_unique<GeneralPane>(settings, services_.loginItem, services_.panels);
    case RillvaneShell::SettingsPane::files:
        return std::make_unique<FilesPane>(settings, services_.panels);
    case RillvaneShell::SettingsPane::rules:
        return std::make_unique<RulesPane>(settings, services_.panels);
    case RillvaneShell::SettingsPane::connections:
        return std::make_unique<ConnectionsPane>(settings);
    case RillvaneShell::SettingsPane::about: {
        // The lambdas outlive this call, yet capturing settings by reference is sound: it is
        // itself a reference, so they refer to the object behind services_.settings and not to a
        // local.
        Marbleth::Binding<bool> logging{
            [&settings] { return settings.config().detailedLogging; },
            [&settings](bool on) {
                settings.change([on](RillvaneEngine::Config& config) { config.detailedLogging = on; });
            },
            [&settings](std::function<void(const bool&)> changed) {
                // Passes the flag on at each configuration the settings publish, also when another
                // setting was the one that changed.
                return settings.subscribe([changed = std::move(changed)](const RillvaneEngine::Config& config) {
                    changed(config.detailedLogging);
                });
            }};
        Marbleth::AboutPane::Services about{.updates = services_.updates,
                                            .whatsNew = services_.whatsNew,
                                            .copyReport = services_.copyReport,
                                            .after = {},
                                            .open = services_.open};
        return std::make_unique<Marbleth::AboutPane>(aboutTexts(), std::move(logging), std::move(about));
    }
    }
    return nullptr;
}

} // namespace RillvaneUI
