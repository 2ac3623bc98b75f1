#pragma once

#include "Marbleth/WhatsNew.h"
#include "RillvaneShell/Windows.h"

#include <optional>
#include <string>
#include <string_view>

namespace RillvaneShell {

// Links of the application's own scheme, "rillvane:", which web pages, scripts and other programs open to hand the
// application work: "rillvane://add?url=…&referrer=…" fills the New Download window (it never adds a download by
// itself), "show" and "downloads" open the Downloads window, "settings?pane=…" the settings window, "welcome" the
// Welcome window and "whats-new" What's New. A link that asks for nothing it can do is refused with a sentence, which
// the program that handed it over shows. Main thread.
class LinkScheme {
public:
    static constexpr std::string_view scheme = "rillvane";

    // Whether the text is a link of the scheme, "rillvane:" in any letter case.
    static bool isSchemeLink(std::string_view text);

    // Why `open` would refuse the link, told without carrying anything out (the tool asks before it starts the
    // application for a link); absent when it would be carried out.
    static std::optional<std::string> refusal(std::string_view link);

    // The links open their windows through `windows`, and What's New through `whatsNew`; both outlive this object.
    LinkScheme(Windows& windows, const Marbleth::WhatsNew::Notes& whatsNew);

    // Carries out a link of the scheme; the sentence saying why not when it holds nothing to carry out (an add
    // without a web link, an action it doesn't know, no link of the scheme).
    std::optional<std::string> open(std::string_view link) const;

private:
    Windows& windows_;
    const Marbleth::WhatsNew::Notes& whatsNew_;
};

} // namespace RillvaneShell
