#pragma once

#include "Marbleth/SymbolBadge.h"
#include "Marbleth/WhatsNew.h"

#include <QScrollArea>
#include <functional>
#include <string>
#include <vector>

namespace Marbleth {

// What the What's New window shows, worked out from the releases it is given.
struct WhatsNewTexts {
    // The version in the title: the first release's, else the running one, cut to its first two pieces.
    static std::string version(const std::vector<WhatsNew::Release>& releases, const std::string& running);
    // "What's new in Rillvane 1.4".
    static std::string title(const std::string& name, const std::string& version);
    static constexpr const char* subtitle = "A few things to try since your last update.";
    // Every release's features in the order given, with no release headings.
    static std::vector<const WhatsNew::Feature*> features(const std::vector<WhatsNew::Release>& releases);
};

// The What's New window's content: the title with the application's name and version, one row per feature of the
// releases (symbol, title with an optional badge, detail, an optional button), and Done. The content scrolls when
// the window is lower than it; `content()` is the content alone, for measuring. Main thread only.
class WhatsNewView final : public QScrollArea {
public:
    // `name` and `running` are the application's name and version; the releases are kept as long as the view.
    WhatsNewView(std::vector<WhatsNew::Release> releases, std::function<void()> close, const std::string& name,
                 const std::string& running, const SymbolImage& symbol, QWidget* parent = nullptr);

    QWidget& content() const { return *widget(); }

private:
    std::vector<WhatsNew::Release> releases_;
    std::function<void()> close_;
};

} // namespace Marbleth
