/*
 * Builds the page that shows the application's identity, developer, update controls, logging
 * switch, report button and donation button, and keeps it in step with the services behind it. The
 * constructor fills in missing services, adds the sections from top to bottom, subscribes to
 * changes and finally calls refresh(), which needs the widgets the sections have made. User
 * actions go straight from a widget's signal to a service. Values come back through refresh() or
 * the logging watcher, which silence a box's signals while setting it so that showing a value
 * doesn't write it again. The wording is composed by free functions that touch no widget.
 */
#include "Marbleth/AboutPane.h"

#include "Marbleth/CoffeeButton.h"
#include "Marbleth/SettingsForm.h"
#include "Marbleth/Style.h"
#include "Marbleth/WhatsNew.h"
#include "MarblethCore/AppIdentity.h"
#include "System/Formatters.h"
#include "System/Unicode.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

namespace Marbleth {

namespace AboutText {

std::string updatesFooter(std::string_view name) {
    return std::string(name) +
           " looks for a new version once a day. Updates installed automatically take effect the "
           "next time " +
           std::string(name) + " starts.";
}

// The texts are spliced into running sentences: diagnosticsHave stands between two commas and so
// needs no punctuation of its own, while privacy is a whole sentence that brings its own full
// stop. The command is the name in lower case, so "Marbleth" gives `marbleth diagnostics`.
std::string troubleshootingFooter(std::string_view name, const AboutTexts& texts) {
    return "Diagnostics are for bug reports: versions, how your computer is set up, your settings, " +
           texts.diagnosticsHave + ", any recent hangs and the last 10 minutes of the log, ready to paste. " +
           texts.privacy + " Detailed logging records more of what " + std::string(name) + " decides (" +
           texts.detailedAbout + "). In a terminal, `" + System::Unicode::lower(name) +
           " diagnostics` prints the same.";
}

std::string lastChecked(std::optional<System::Date> date, System::Date now) {
    return date ? System::Formatters::relativeDate(*date, now) : std::string("Never");
}

// For "owner/name" the slash is at 5 and the first five characters are returned. Without a slash
// find() gives npos, and substr() then returns the whole text; an empty repository gives an empty
// handle.
std::string developer(std::string_view repository) {
    return std::string(repository.substr(0, repository.find('/')));
}

// The handle is percent-encoded and joined directly to codeHost, which therefore has to end in its
// own slash. If the joined address doesn't parse, the link leads to the code host itself; that
// result is dereferenced untested, so codeHost must be a valid address alone.
System::Url developerPage(std::string_view repository) {
    const std::string handle = System::percentEncode(developer(repository));
    if (auto page = System::Url::parse(std::string(MarblethCore::AppIdentity::codeHost) + handle)) {
        return *page;
    }
    return *System::Url::parse(MarblethCore::AppIdentity::codeHost);
}

} // namespace AboutText

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* label(const QString& text, const QFont& font, QColor colour, QWidget* parent) {
    auto* made = new QLabel(text, parent);
    made->setFont(font);
    // Left to itself a QLabel guesses whether its text is rich text; plain text shows characters
    // such as < and & as they are.
    made->setTextFormat(Qt::PlainText);
    QPalette colours = made->palette();
    colours.setColor(QPalette::WindowText, colour);
    made->setPalette(colours);
    return made;
}

// A button drawn as a text link, without a frame.
QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                              .arg(Style::link(parent->palette()).name()));
    return button;
}

} // namespace

AboutPane::AboutPane(AboutTexts texts, Binding<bool> detailedLogging, Services services, QWidget* parent)
    : QWidget(parent), texts_(std::move(texts)), detailedLogging_(std::move(detailedLogging)),
      services_(std::move(services)) {
    // Set before the sections are built, because addDonation() passes services_.open on by value
    // when it makes its button.
    if (!services_.after) {
        services_.after = [](double seconds, std::function<void()> work) {
            // The delay is turned into whole milliseconds, so 2.0 becomes 2000. The timer's
            // context is the application and not the pane, so the work can run after the pane is
            // gone and has to check for that itself, as copyReport() does.
            QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, std::move(work));
        };
    }
    if (!services_.open) {
        services_.open = [](const System::Url& link) {
            QDesktopServices::openUrl(QUrl(QString::fromStdString(link.absoluteString())));
        };
    }
    auto* form = SettingsForm::filling(*this);
    // Which application this is.
    form->addSection()->addRow(identity());
    addDeveloper(form);
    addUpdates(form);
    addTroubleshooting(form);
    addDonation(form);

    // The watcher shows the value it is given instead of calling get(), since the owner may not
    // hold the new value yet. It uses detailedLoggingToggle_, so it is connected only after
    // addTroubleshooting() has made the box.
    if (detailedLogging_.watch) {
        loggingWatch_ = detailedLogging_.watch([this](const bool& on) {
            const QSignalBlocker quiet(detailedLoggingToggle_);
            detailedLoggingToggle_->setChecked(on);
        });
    }
    // The service announces a change before it happens; the pane reads the new values once it has.
    updatesWatch_ = services_.updates.onWillChange([pane = QPointer<AboutPane>(this)] {
        // A zero timer waits for the next turn of the event loop, when the announced change has
        // been made. Calling refresh() directly here would show the old values. The pane is the
        // timer's context, so a pending call is dropped if the pane is destroyed first.
        QTimer::singleShot(0, pane, [pane] {
            if (pane) {
                pane->refresh();
            }
        });
    });
    refresh();
}

AboutPane::~AboutPane() = default;

// Who makes it, under which license.
void AboutPane::addDeveloper(SettingsForm* form) {
    const MarblethCore::AppIdentity& app = MarblethCore::AppIdentity::current();
    SettingsSection* developerSection = form->addSection();
    auto* handle = new QLabel(this);
    const System::Url page = AboutText::developerPage(app.repository);
    // The text is read as HTML, so the address and the handle are escaped first. All three values
    // go into a single arg() call, which keeps a percent sign in the encoded address from being
    // taken for a placeholder.
    handle->setTextFormat(Qt::RichText);
    // The link's colour as text, since rich text may take the application's link colour over the label's.
    handle->setText(QStringLiteral("<a href=\"%1\" style=\"color: %3\">%2</a>")
                        .arg(QString::fromStdString(page.absoluteString()).toHtmlEscaped(),
                             qt(AboutText::developer(app.repository)).toHtmlEscaped(),
                             Style::link(handle->palette()).name()));
    handle->setObjectName(QStringLiteral("developer"));
    // Reached by Tab and opened by Return, as well as by the pointer.
    handle->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QPalette linked = handle->palette();
    linked.setColor(QPalette::Link, Style::link(linked));
    handle->setPalette(linked);
    // A QLabel emits this signal instead of opening the link itself unless told otherwise. The
    // address in the signal is ignored in favour of the captured page, which goes through
    // services_.open like the pane's other links.
    connect(handle, &QLabel::linkActivated, this, [this, page](const QString&) { services_.open(page); });
    developerSection->addRow(QStringLiteral("Developer"), handle);
    developerSection->addRow(QStringLiteral("License"), new QLabel(qt(AboutText::license), this));
}

// The update service.
void AboutPane::addUpdates(SettingsForm* form) {
    const MarblethCore::AppIdentity& app = MarblethCore::AppIdentity::current();
    SettingsSection* updates = form->addSection(QStringLiteral("Updates"));
    checksAutomatically_ = new QCheckBox(QStringLiteral("Check for updates automatically"), this);
    installsAutomatically_ = new QCheckBox(QStringLiteral("Download and install updates automatically"), this);
    connect(checksAutomatically_, &QCheckBox::toggled, this,
            [this](bool on) { services_.updates.setChecksAutomatically(on); });
    connect(installsAutomatically_, &QCheckBox::toggled, this,
            [this](bool on) { services_.updates.setInstallsAutomatically(on); });
    SettingsRow* checksRow = updates->addRow(checksAutomatically_);
    SettingsRow* installsRow = updates->addRow(installsAutomatically_);
    // An empty row filled by hand: the caption and the date stacked on the left, a stretch, then
    // the button pushed to the right.
    SettingsRow* lastRow = updates->addRow();
    auto* lastColumn = new QVBoxLayout;
    lastColumn->setSpacing(2);
    lastColumn->addWidget(new QLabel(QStringLiteral("Last checked"), lastRow));
    // Starts empty; refresh() writes the date.
    lastChecked_ = label({}, Style::font(Style::Text::subheadline), Style::secondary(palette()), lastRow);
    lastColumn->addWidget(lastChecked_);
    lastRow->line()->addLayout(lastColumn);
    lastRow->line()->addStretch(1);
    checkNow_ = new QPushButton(QStringLiteral("Check Now"), lastRow);
    connect(checkNow_, &QPushButton::clicked, this, [this] { services_.updates.checkNow(); });
    lastRow->line()->addWidget(checkNow_);
    notConfigured_ = label(QString::fromUtf8(Updates::notConfiguredNote), font(), Style::secondary(palette()), this);
    SettingsRow* notConfiguredRow = updates->addRow(notConfigured_);
    updatesFooter_ = updates->setFooter(AboutText::updatesFooter(app.name));
    // Rows are shown or hidden whole with their controls.
    installsRow->setObjectName(QStringLiteral("installsRow"));
    // refresh() looks the rows up by these names, as no pointers to them are kept. A name changed
    // here has to be changed there too, or the row is no longer found and its visibility stays as
    // it was.
    lastRow->setObjectName(QStringLiteral("lastCheckedRow"));
    notConfiguredRow->setObjectName(QStringLiteral("notConfiguredRow"));
    checksRow->setObjectName(QStringLiteral("checksRow"));
}

// Troubleshooting: detailed logging and the diagnostics report.
void AboutPane::addTroubleshooting(SettingsForm* form) {
    const MarblethCore::AppIdentity& app = MarblethCore::AppIdentity::current();
    SettingsSection* troubleshooting = form->addSection(QStringLiteral("Troubleshooting"));
    detailedLoggingToggle_ = new QCheckBox(QStringLiteral("Detailed logging"), this);
    connect(detailedLoggingToggle_, &QCheckBox::toggled, this, [this](bool on) {
        // The binding may come without a setter; the box can then be ticked, but nothing is
        // written.
        if (detailedLogging_.set) {
            detailedLogging_.set(on);
        }
    });
    troubleshooting->addRow(detailedLoggingToggle_);
    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    connect(copy_, &QPushButton::clicked, this, &AboutPane::copyReport);
    troubleshooting->addRow(QStringLiteral("Diagnostics"), copy_);
    troubleshooting->setFooter(AboutText::troubleshootingFooter(app.name, texts_));
}

// The donation button, centred across the form.
void AboutPane::addDonation(SettingsForm* form) {
    SettingsSection* donation = form->addSection();
    SettingsRow* donationRow = donation->addRow();
    donationRow->line()->setContentsMargins(10, 12, 10, 18);
    // Equal stretches on both sides of the button keep it in the middle at any width.
    donationRow->line()->addStretch(1);
    donationRow->line()->addWidget(new CoffeeButton(services_.open, donationRow));
    donationRow->line()->addStretch(1);
}

QWidget* AboutPane::identity() {
    const MarblethCore::AppIdentity& app = MarblethCore::AppIdentity::current();
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(16);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(72, 72);
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(72, 72)));
    // An icon may supply a smaller pixmap than the size asked for; scaling fills the fixed 72 by
    // 72 square all the same.
    icon->setScaledContents(true);
    line->addWidget(icon, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(
        label(qt(app.name), Style::font(Style::Text::title, true), palette().color(QPalette::WindowText), row));
    auto* versionLine = new QHBoxLayout;
    versionLine->setSpacing(8);
    // The version alone, as Linux programs show theirs: the build number is shown in diagnostics.
    auto* versionLabel =
        label(QStringLiteral("Version ") + qt(app.version()), font(), Style::secondary(palette()), row);
    versionLabel->setObjectName(QStringLiteral("version"));
    versionLine->addWidget(versionLabel);
    whatsNew_ = linkButton(QStringLiteral("What's New"), row);
    connect(whatsNew_, &QPushButton::clicked, this, [this] { services_.whatsNew.showLatest(); });
    versionLine->addWidget(whatsNew_);
    versionLine->addStretch(1);
    lines->addLayout(versionLine);
    lines->addWidget(label(qt(texts_.tagline), font(), Style::secondary(palette()), row));
    lines->addWidget(
        label(qt(texts_.requirements), Style::font(Style::Text::caption), Style::secondary(palette()), row));
    line->addLayout(lines, 1);
    return row;
}

// Can be called at any time after construction and as often as needed: it reads from the services
// and sets widgets, and writes nothing back.
void AboutPane::refresh() {
    whatsNew_->setVisible(!services_.whatsNew.releases().empty());

    // An empty function counts as not configured. The three rows and the footer are then hidden
    // and the note is shown in their place; the two are never shown together.
    const bool configured = services_.updatesConfigured && services_.updatesConfigured();
    for (const char* name : {"checksRow", "installsRow", "lastCheckedRow"}) {
        if (auto* row = findChild<QWidget*>(QString::fromUtf8(name))) {
            row->setVisible(configured);
        }
    }
    if (auto* row = findChild<QWidget*>(QStringLiteral("notConfiguredRow"))) {
        row->setVisible(!configured);
    }
    updatesFooter_->setVisible(configured);
    {
        // setChecked() emits toggled when the state differs, and the handlers from addUpdates()
        // would send that value back to the service. The braces end the blocking as soon as both
        // boxes are set.
        const QSignalBlocker quietChecks(checksAutomatically_);
        const QSignalBlocker quietInstalls(installsAutomatically_);
        checksAutomatically_->setChecked(services_.updates.checksAutomatically());
        installsAutomatically_->setChecked(services_.updates.installsAutomatically());
    }
    // With automatic checks off this box is greyed out but keeps its tick, so the stored choice
    // stays visible.
    installsAutomatically_->setEnabled(services_.updates.checksAutomatically());
    lastChecked_->setText(qt(AboutText::lastChecked(services_.updates.lastChecked(), services_.now())));
    checkNow_->setEnabled(services_.updates.canCheck());

    if (detailedLogging_.get) {
        const QSignalBlocker quiet(detailedLoggingToggle_);
        detailedLoggingToggle_->setChecked(detailedLogging_.get());
    }
    // Taken from copied_, so a refresh within the two seconds after a copy doesn't cut "Copied"
    // short.
    copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
}

void AboutPane::copyReport() {
    if (!services_.copyReport) {
        return;
    }
    // The report may be finished after the pane has been closed, so both callbacks hold a guarded
    // pointer and test it before touching a member.
    QPointer<AboutPane> pane(this);
    services_.copyReport([pane] {
        if (!pane) {
            return;
        }
        pane->copied_ = true;
        pane->copy_->setText(QStringLiteral("Copied"));
        // Each copy ends its own "Copied" period; an earlier reset is not put off.
        pane->services_.after(copiedSeconds, [pane] {
            if (!pane) {
                return;
            }
            // With copies finished at 0 and 1.5 seconds, this runs first at 2.0 and restores
            // "Copy", half a second after the second copy; the run at 3.5 finds nothing left to
            // change.
            pane->copied_ = false;
            pane->copy_->setText(QStringLiteral("Copy"));
        });
    });
}

} // namespace Marbleth
