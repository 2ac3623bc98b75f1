#pragma once

#include "Marbleth/CrashNote.h"
#include "Marbleth/SymbolBadge.h"
#include "System/Url.h"

#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace Marbleth {

// What the note says, worked out from its model, the application's name and its wording.
struct CrashNoteTexts {
    std::string title;       // "Rillvane quit unexpectedly", "Rillvane stopped responding"
    std::string explanation; // what happened, the apology and what carries on
    std::string above;       // the sentence above the summary
    std::string below;       // the sentence below it
    std::string symbol;      // "dialog-warning-symbolic" for a crash, "hourglass" for a hang

    static CrashNoteTexts of(const CrashNote::Model& model, const std::string& name, const CrashNote::Wording& wording);
};

// The crash or hang note's content: the note's title and explanation beside its symbol, the summary of what
// happened in a box of its own, what the report holds, and Copy Report, Open an Issue… and Close. The content
// scrolls when the window is lower than it; `content()` is the content alone, for measuring. Main thread only.
class CrashNoteView final : public QScrollArea {
public:
    // How long the copy button reads "Copied".
    static constexpr double copiedSeconds = 2.0;

    struct Environment {
        std::string name; // the application's
        CrashNote::Wording wording;
        std::optional<System::Url> newIssue; // the code host's page for a new issue
        // Builds the report of a note and hands it over on the main thread.
        std::function<void(const CrashNote::Model&, std::function<void(std::string)>)> report;
        // Replaces the clipboard's contents with the text.
        std::function<void(const std::string&)> copy;
        // Hands a link to the user's browser; a failure is not reported.
        std::function<void(const System::Url&)> open;
        // Runs the work on the main thread after the seconds.
        std::function<void(double seconds, std::function<void()>)> after;
        SymbolImage symbol;

        // The running application's identity, the notes' wording and report, the clipboard, the desktop's
        // browser and the event loop's timers. The notes outlive the views made with it.
        static Environment standard(CrashNote::Notes& notes, SymbolImage symbol);
    };

    CrashNoteView(CrashNote::Model model, std::function<void()> close, Environment environment,
                  QWidget* parent = nullptr);

    QWidget& content() const { return *widget(); }
    // True from the moment a report is on the clipboard until 2.0 s later; each copy schedules its own reset, so
    // the first reset turns the label back even after a second copy.
    bool copied() const { return copied_; }

private:
    void copy();
    void setCopied(bool copied);

    CrashNote::Model model_;
    std::function<void()> close_;
    Environment environment_;
    bool copied_ = false;
    QPushButton* copyButton_ = nullptr;
};

} // namespace Marbleth
