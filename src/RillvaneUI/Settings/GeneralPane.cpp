/*
 * Binds two check boxes to the shared settings, a third to the system's login item, and two
 * buttons to the settings file's transfer. The first two are saved as they are toggled and
 * refreshed by display() when the subscription delivers a configuration. The login switch stays
 * outside that loop: its state isn't read from the configuration, so switchLogin() talks to the
 * login item directly and reports a refusal in the row beneath.
 */
#include "RillvaneUI/Settings/GeneralPane.h"

#include "Marbleth/SettingsForm.h"
#include "Marbleth/Style.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace RillvaneUI {

using RillvaneEngine::Config;

GeneralPane::GeneralPane(RillvaneSettings::Settings& settings, LoginItem& loginItem, Marbleth::Panels& panels,
                         QWidget* parent)
    : QWidget(parent), settings_(settings), loginItem_(loginItem), panels_(panels),
      keepAwake_(new QCheckBox(QStringLiteral("Keep the computer awake while downloading"), this)),
      notify_(new QCheckBox(QStringLiteral("Notify when a download finishes or needs you"), this)),
      launchAtLogin_(new QCheckBox(QStringLiteral("Launch at login"), this)), loginError_(new QLabel(this)),
      export_(new QPushButton(QStringLiteral("Export…"), this)),
      import_(new QPushButton(QStringLiteral("Import…"), this)) {
    auto* form = Marbleth::SettingsForm::filling(*this);

    Marbleth::SettingsSection* switches = form->addSection();
    switches->addRow(keepAwake_);
    switches->addRow(notify_);
    switches->addRow(launchAtLogin_);
    loginError_->setFont(Marbleth::Style::font(Marbleth::Style::Text::caption));
    // The text comes from outside the pane, so a character such as < is shown as it is and not
    // read as markup.
    loginError_->setTextFormat(Qt::PlainText);
    loginError_->setWordWrap(true);
    QPalette red = loginError_->palette();
    red.setColor(QPalette::WindowText, Marbleth::Style::red());
    loginError_->setPalette(red);
    Marbleth::SettingsRow* errorRow = switches->addRow(loginError_);
    errorRow->setObjectName(QStringLiteral("loginErrorRow"));
    errorRow->hide();
    switches->setFooter(awakeFooter);

    Marbleth::SettingsSection* backUp = form->addSection(QStringLiteral("Back up"));
    Marbleth::SettingsRow* file = backUp->addRow();
    file->line()->addWidget(new QLabel(QStringLiteral("Settings file"), file));
    file->line()->addStretch(1);
    file->line()->addWidget(export_);
    file->line()->addWidget(import_);
    backUp->setFooter(backUpFooter);

    // What the system says now, read once for this showing of the pane.
    launchAtLogin_->setChecked(loginItem_.enabled());

    connect(keepAwake_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.change([on](Config& config) { config.keepAwake = on; }); });
    connect(notify_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.change([on](Config& config) { config.notifyWhenDone = on; }); });
    // Connected after the state was set above, so opening the pane with the item enabled doesn't
    // enable it again.
    connect(launchAtLogin_, &QCheckBox::toggled, this, &GeneralPane::switchLogin);
    connect(export_, &QPushButton::clicked, this, [this] { settings_.transfer().exportWithPanel(panels_); });
    connect(import_, &QPushButton::clicked, this, [this] { settings_.transfer().importWithPanel(panels_); });
    watch_ = settings_.subscribe([this](const Config& config) { display(config); });
}

GeneralPane::~GeneralPane() = default;

void GeneralPane::display(const Config& config) {
    // toggled fires for setChecked() as well as for clicks; without the blockers, showing a
    // changed configuration would call settings_.change() again.
    const QSignalBlocker quietAwake(keepAwake_);
    const QSignalBlocker quietNotify(notify_);
    keepAwake_->setChecked(config.keepAwake);
    notify_->setChecked(config.notifyWhenDone);
}

void GeneralPane::switchLogin(bool on) {
    // Meant to be the row and not the pane the label was created in: this counts on addRow()
    // having taken the label over.
    QWidget* errorRow = loginError_->parentWidget();
    try {
        if (on) {
            loginItem_.enable();
        } else {
            loginItem_.disable();
        }
        loginError_->clear();
        errorRow->hide();
    } catch (const LoginItemError& refusal) {
        // The switch isn't put back: after a refused enable it stays on, so the next click calls
        // disable().
        loginError_->setText(QString::fromStdString(refusal.what()));
        errorRow->show();
    }
}

} // namespace RillvaneUI
