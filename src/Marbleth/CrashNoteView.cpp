/*
 * Builds the window content for a crash or hang note and carries out its three buttons.
 * CrashNoteTexts::of turns the model, name and wording into sentences, and the constructor lays
 * them out around the summary box. Whatever reaches outside the view goes through the functions in
 * Environment, which the view checks before calling, so an empty one turns its step off. Copying
 * is asynchronous: copy() asks for the report, and the completion fills the clipboard, changes the
 * button's label and schedules its return. Since the view may be gone by then, those callbacks
 * hold it through a QPointer.
 */
#include "Marbleth/CrashNoteView.h"

#include "Marbleth/Style.h"
#include "MarblethCore/AppIdentity.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace Marbleth {
namespace {

using Style::Text;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The summary's box: a rounded rectangle of the secondary colour at 10 % behind the text.
class SummaryBox final : public QWidget {
public:
    // The text view is made see-through so that the rounded background painted by this widget
    // shows behind it. The height is fixed, and a longer summary scrolls inside the box.
    explicit SummaryBox(const std::string& summary, QWidget* parent) : QWidget(parent) {
        setFixedHeight(150);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new QPlainTextEdit(this);
        view->setObjectName("summary");
        view->setReadOnly(true);
        view->setFrameShape(QFrame::NoFrame);
        view->setFont(Style::monospaced(Text::caption));
        // With the horizontal scroll bar off, a long stack frame without spaces could not be read
        // to its end, so lines may break in the middle of a word.
        view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        view->document()->setDocumentMargin(10);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette palette = view->palette();
        // Both the transparent base colour and the viewport's switched-off fill serve the same
        // end: otherwise the text view would paint an opaque rectangle over the rounded corners.
        palette.setColor(QPalette::Base, Qt::transparent);
        view->setPalette(palette);
        view->viewport()->setAutoFillBackground(false);
        view->setPlainText(text(summary));
        layout->addWidget(view);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No outline, since a pen would draw a line around the fill.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::secondaryAt(palette(), 10));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace

// The wording's phrases are set into the middle or the end of sentences, so they must come without
// a capital or a full stop of their own. `alsoHas` stands between a comma and "and": with its
// default the text reads "settings, its state and the last 10 minutes of the log".
CrashNoteTexts CrashNoteTexts::of(const CrashNote::Model& model, const std::string& name,
                                  const CrashNote::Wording& wording) {
    // Anything that is not a crash is worded as a hang.
    const bool crash = model.kind == CrashNote::Model::Kind::crash;
    CrashNoteTexts texts;
    texts.title = name + (crash ? " quit unexpectedly" : " stopped responding");
    texts.explanation = std::string(crash ? "It quit unexpectedly the last time it ran"
                                          : "It stopped responding the last time it ran") +
                        ". Sorry about that. It's running again, and " + wording.recovered + ".";
    texts.above = "A report of where in " + name + " it happened would help fix it. It has " + wording.leftOut +
                  ", and it isn't sent anywhere: you choose where to paste it.";
    texts.below = "The report also has your " + name + " settings, " + wording.alsoHas +
                  " and the last 10 minutes of the log, as Settings \u203A About \u203A Diagnostics copies them.";
    texts.symbol = crash ? "dialog-warning-symbolic" : "hourglass";
    return texts;
}

// The wording is copied here, so Notes::configure must have run before this call; a later change
// does not reach the environment. The notes themselves are captured by reference and used each
// time a report is asked for.
CrashNoteView::Environment CrashNoteView::Environment::standard(CrashNote::Notes& notes, SymbolImage symbol) {
    Environment environment;
    const MarblethCore::AppIdentity& identity = MarblethCore::AppIdentity::current();
    environment.name = identity.name;
    environment.wording = notes.wording();
    environment.newIssue = identity.newIssueURL();
    environment.report = [&notes](const CrashNote::Model& model, std::function<void(std::string)> completion) {
        notes.report(model, std::move(completion));
    };
    environment.copy = [](const std::string& value) {
        if (QClipboard* clipboard = QApplication::clipboard()) {
            clipboard->setText(text(value));
        }
    };
    environment.open = [](const System::Url& link) { QDesktopServices::openUrl(QUrl(text(link.absoluteString()))); };
    environment.after = [](double seconds, std::function<void()> work) {
        // Tied to the application object rather than to a view, so the timer still fires after a
        // view is destroyed and the work has to check for that itself. 2.0 s becomes 2000 ms.
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000.0)), qApp, std::move(work));
    };
    environment.symbol = std::move(symbol);
    return environment;
}

CrashNoteView::CrashNoteView(CrashNote::Model model, std::function<void()> close, Environment environment,
                             QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)), close_(std::move(close)), environment_(std::move(environment)) {
    // Read from the members, because the constructor's parameters have been moved from by now.
    const CrashNoteTexts texts = CrashNoteTexts::of(model_, environment_.name, environment_.wording);
    QVBoxLayout* column = &Style::scrollingColumn(*this, QMargins(28, 30, 28, 22), 18);
    // The widget that scrolls. The labels, badge, box and buttons are made its children, so Qt
    // deletes them along with it.
    QWidget* content = column->parentWidget();

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* badge = new SymbolBadge(environment_.symbol, texts.symbol, 40, 20, content);
    badge->setObjectName("symbol");
    header->addWidget(badge, 0, Qt::AlignTop);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(6);
    QLabel* title = Style::wrappingLabel(texts.title, Text::title2, content, true);
    title->setObjectName("title");
    headings->addWidget(title);
    QLabel* explanation = Style::wrappingLabel(texts.explanation, Text::body, content);
    explanation->setObjectName("explanation");
    Style::secondaryText(*explanation);
    headings->addWidget(explanation);
    // The stretch of 1 gives the headings all the width the badge leaves, which is what their text
    // wraps to.
    header->addLayout(headings, 1);
    column->addLayout(header);

    auto* report = new QVBoxLayout;
    report->setSpacing(8);
    QLabel* above = Style::wrappingLabel(texts.above, Text::body, content);
    above->setObjectName("above");
    report->addWidget(above);
    report->addWidget(new SummaryBox(model_.summary, content));
    QLabel* below = Style::wrappingLabel(texts.below, Text::callout, content);
    below->setObjectName("below");
    Style::secondaryText(*below);
    report->addWidget(below);
    column->addLayout(report);

    auto* buttons = new QHBoxLayout;
    // Kept in a member, unlike the other buttons, because setCopied changes its text later.
    copyButton_ = new QPushButton("Copy Report", content);
    copyButton_->setObjectName("copy");
    Style::large(*copyButton_);
    buttons->addWidget(copyButton_);
    auto* issue = new QPushButton("Open an Issue\u2026", content);
    issue->setObjectName("issue");
    issue->setToolTip("Copies the report, and opens a new issue on GitHub to paste it in");
    Style::large(*issue);
    buttons->addWidget(issue);
    // Takes up the spare width, which pushes Close to the far edge, away from the other two.
    buttons->addStretch(1);
    auto* closeButton = new QPushButton("Close", content);
    closeButton->setObjectName("close");
    Style::defaultButton(*closeButton, *this);
    Style::large(*closeButton);
    buttons->addWidget(closeButton);
    column->addLayout(buttons);

    connect(copyButton_, &QPushButton::clicked, this, [this] { copy(); });
    // Copies first, so that the report can be pasted into the page being opened; the link does not
    // wait for the report's completion. Where there is no address for a new issue, the button only
    // copies.
    connect(issue, &QPushButton::clicked, this, [this] {
        copy();
        if (environment_.open && environment_.newIssue) {
            environment_.open(*environment_.newIssue);
        }
    });
    connect(closeButton, &QPushButton::clicked, this, [this] {
        if (close_) {
            close_();
        }
    });
}

void CrashNoteView::copy() {
    if (!environment_.report) {
        return;
    }
    // The report may arrive after the note has been closed. The QPointer turns null when the view
    // is destroyed, where a captured `this` would dangle.
    QPointer<CrashNoteView> self(this);
    // The model handed over is the one on display, so the report opens with the same summary the
    // user sees in the box.
    environment_.report(model_, [self](const std::string& report) {
        if (!self) {
            return;
        }
        if (self->environment_.copy) {
            self->environment_.copy(report);
        }
        self->setCopied(true);
        if (self->environment_.after) {
            // Checked again inside, as the view can be destroyed during the two seconds as well.
            self->environment_.after(copiedSeconds, [self] {
                if (self) {
                    self->setCopied(false);
                }
            });
        }
    });
}

// Keeps the flag and the label in step; it relies on the constructor having made the button.
void CrashNoteView::setCopied(bool copied) {
    copied_ = copied;
    copyButton_->setText(copied ? "Copied" : "Copy Report");
}

} // namespace Marbleth
