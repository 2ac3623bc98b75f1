/*
 * Turns what is selected into a call that opens the New Download window. The data comes from the
 * primary selection or the clipboard and is searched for links; either step finding nothing ends
 * in the same error text. The pointer passed between the methods belongs to Qt's clipboard, so it
 * is used at once and not kept.
 */
#include "RillvaneUI/MainMenu/ServiceProvider.h"

#include "RillvaneShell/Links.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace RillvaneUI {

std::optional<std::string> ServiceProvider::downloadLinks(const QMimeData& sent) {
    std::vector<System::Url> links = RillvaneShell::Links::findOn(sent);
    if (links.empty()) {
        return std::string(noLinks);
    }
    windows_.showAdd(links, std::nullopt);
    return std::nullopt;
}

const QMimeData* ServiceProvider::selected() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return nullptr;
    }
    // On a platform with no primary selection this step is skipped; one that is there but offers
    // no formats falls through to the clipboard too.
    if (clipboard->supportsSelection()) {
        const QMimeData* selection = clipboard->mimeData(QClipboard::Selection);
        if (selection && !selection->formats().isEmpty()) {
            return selection;
        }
    }
    const QMimeData* copied = clipboard->mimeData(QClipboard::Clipboard);
    return copied && !copied->formats().isEmpty() ? copied : nullptr;
}

void ServiceProvider::downloadSelection(const std::function<void(const std::string&)>& notice) {
    const QMimeData* sent = selected();
    const std::optional<std::string> error = sent ? downloadLinks(*sent) : std::optional<std::string>(noLinks);
    // An empty `notice` is accepted: the error is then dropped, as calling an empty std::function
    // would throw.
    if (error && notice) {
        notice(*error);
    }
}

} // namespace RillvaneUI
