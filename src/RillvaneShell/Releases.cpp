/*
 * Builds the release notes as plain data, with the texts written out in place. Two small helpers
 * shape the entries: one makes a feature from its four texts, the other takes such a feature and
 * adds a button that opens a settings pane. The caller's callback travels through the list into
 * those buttons, and runs only when a button's action is invoked.
 */
#include "RillvaneShell/Releases.h"

#include <string>
#include <utility>

namespace RillvaneShell::Releases {
namespace {

using Marbleth::WhatsNew::Feature;
using Marbleth::WhatsNew::Release;

// Takes the strings by value and moves them on; the last two members start out empty, and
// withSettingsButton fills in the button where one is wanted.
Feature feature(std::string id, std::string symbol, std::string title, std::string detail) {
    return Feature{std::move(id), std::move(symbol), std::move(title), std::move(detail), {}, std::nullopt};
}

// Wraps a finished feature rather than adding parameters to the helper above, so entries without a
// button stay short. The feature comes in by value, is changed and handed back.
Feature withSettingsButton(Feature feature, const OpenSettings& openSettings, SettingsPane pane) {
    // The callback and the pane are captured by copy, because the action outlives this call: a
    // captured reference would dangle once the caller's function object is gone.
    feature.button = Feature::Button{"Settings\u2026", [openSettings, pane] {
                                         // Calling an empty std::function throws
                                         // std::bad_function_call; with this test, a list built
                                         // without a callback has buttons that do nothing.
                                         if (openSettings) {
                                             openSettings(pane);
                                         }
                                     }};
    return feature;
}

} // namespace

// Each call builds a new list. The order written here is the order returned, so a new release goes
// in at the top, above 0.3.0. The pane given to withSettingsButton has to match the feature's
// text: the hotspot entry opens connections, the rules entry opens rules.
std::vector<Release> all(const OpenSettings& openSettings) {
    return {
        Release{
            "0.3.0",
            {
                feature("prioritize", "go-top-symbolic", "Prioritize",
                        "Right-click a download and choose Prioritize: it starts now, even with others waiting, and "
                        "gets most of the speed. Download Next puts a waiting one at the front of the line."),
                feature("sharing", "network-transmit-receive-symbolic", "Downloads share the line",
                        "With several downloading at once, one adds connections only when that doesn't slow the "
                        "others down."),
                withSettingsButton(feature("hotspots", "network-wireless-hotspot-symbolic", "Easy on hotspots",
                                           "On a hotspot or a metered connection, downloads that would carry on "
                                           "by themselves wait. One you add there starts as usual."),
                                   openSettings, SettingsPane::connections),
                feature("ranges", "view-list-ordered-symbolic", "Many links at once",
                        "Drop a text file of links, or write a series once: part[01-20].zip is twenty links."),
            },
        },
        Release{
            "0.2.0",
            {
                withSettingsButton(feature("rules", "media-playlist-shuffle-symbolic", "Rules",
                                           "Send disk images, archives, video or any site's downloads to folders of "
                                           "their own, and give a site that dislikes many connections fewer."),
                                   openSettings, SettingsPane::rules),
                feature("checksums", "emblem-ok-symbolic", "Check a checksum",
                        "Paste the SHA-256, SHA-1 or MD5 a site gives, in New Download or a download's details, and "
                        "the finished file is checked against it."),
                feature("web-pages", "web-browser-symbolic", "Web pages aren't files",
                        "A link that opens a sign-in or a download page now stops and says so, with Open in Browser, "
                        "instead of saving the page."),
            },
        },
    };
}

} // namespace RillvaneShell::Releases
