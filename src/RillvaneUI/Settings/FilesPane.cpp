/*
 * Lets the user pick the download folder and the style in which copies are numbered, over the
 * shared settings. Clicks go one way, through settings_.change(); the widgets are filled the other
 * way, when the subscription hands display() a configuration. The click handlers therefore leave
 * the widgets alone and count on the change coming back. The folder is held as optional text, and
 * its absence means the Downloads folder.
 */
#include "RillvaneUI/Settings/FilesPane.h"

#include "Marbleth/SettingsForm.h"
#include "Marbleth/Style.h"
#include "RillvaneUI/FileIcon.h"
#include "RillvaneUI/Settings/FilesChoices.h"
#include "RillvaneUI/Settings/PathLabel.h"
#include "System/Paths.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace RillvaneUI {

using RillvaneEngine::Config;

namespace {

std::filesystem::path shownFolder(const Config& config) {
    // As Settings::folder takes it: a folder that can't be expanded stands for the Downloads folder.
    const auto expanded = config.folder ? System::Paths::expandTilde(*config.folder) : std::nullopt;
    return expanded ? *expanded : RillvaneSettings::Folders::downloads();
}

} // namespace

FilesPane::FilesPane(RillvaneSettings::Settings& settings, Marbleth::Panels& panels, QWidget* parent)
    : QWidget(parent), settings_(settings), panels_(panels), folderIcon_(new QLabel(this)),
      folder_(new PathLabel(this)), choose_(new QPushButton(QStringLiteral("Choose…"), this)),
      useDownloads_(new QPushButton(QStringLiteral("Use the Downloads Folder"), this)) {
    auto* form = Marbleth::SettingsForm::filling(*this);

    Marbleth::SettingsSection* where = form->addSection();
    Marbleth::SettingsRow* saveTo = where->addRow();
    saveTo->line()->addWidget(new QLabel(QStringLiteral("Save to"), saveTo));
    saveTo->line()->addSpacing(12);
    folderIcon_->setFixedSize(16, 16);
    saveTo->line()->addWidget(folderIcon_);
    saveTo->line()->addWidget(folder_, 1);
    saveTo->line()->addWidget(choose_);
    Marbleth::SettingsRow* downloads = where->addRow();
    downloads->line()->addWidget(useDownloads_);
    downloads->line()->addStretch(1);
    // Kept so that display() can hide the whole row, not just its button.
    useDownloadsRow_ = downloads;
    where->setFooter(folderFooter);

    Marbleth::SettingsSection* copies = form->addSection(QStringLiteral("Naming copies"));
    auto* group = new QButtonGroup(this);
    Marbleth::SettingsRow* picker = copies->addRow();
    picker->setAccessibleName(QStringLiteral("Naming copies"));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    int index = 0;
    for (const FilesChoices::NamingRow& row : FilesChoices::namingRows()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        auto* radio = new QRadioButton(QString::fromStdString(row.example), picker);
        // The id is the row's position, and namingRows() walks allCases() in order, so id 2 is the
        // third style both there and in naming_.
        group->addButton(radio, index++);
        naming_.push_back(radio);
        line->addWidget(radio);
        if (row.names) {
            auto* names = new QLabel(QString::fromStdString(*row.names), picker);
            names->setFont(Marbleth::Style::font(Marbleth::Style::Text::callout));
            QPalette secondary = names->palette();
            secondary.setColor(QPalette::WindowText, Marbleth::Style::secondary(secondary));
            names->setPalette(secondary);
            line->addWidget(names);
        }
        line->addStretch(1);
        rows->addLayout(line);
    }
    picker->line()->addLayout(rows, 1);
    copies->setFooter(namingFooter);

    connect(choose_, &QPushButton::clicked, this, &FilesPane::chooseFolder);
    // Clears the folder rather than storing the path of the Downloads folder.
    connect(useDownloads_, &QPushButton::clicked, this,
            [this] { settings_.change([](Config& config) { config.folder.reset(); }); });
    // idClicked comes from the user's clicks and not from setChecked(), so display() can't set off
    // another change here.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        const RillvaneCore::DuplicateNaming style =
            RillvaneCore::DuplicateNaming::allCases().at(static_cast<std::size_t>(id));
        settings_.change([style](Config& config) { config.duplicateNames = style; });
    });
    // Subscribed last, as display() needs the Downloads row and the radio buttons to be in place.
    watch_ = settings_.subscribe([this](const Config& config) { display(config); });
}

FilesPane::~FilesPane() = default;

void FilesPane::chooseFolder() {
    Marbleth::OpenPanel panel;
    panel.chooseFolders = true;
    panel.canCreateFolders = true;
    panel.startFolder = settings_.folder().filePath();
    panel.prompt = "Choose";
    panels_.activate();
    const std::optional<System::Url> chosen = panels_.runOpen(panel);
    // Cancelling leaves the stored folder as it was.
    if (!chosen) {
        return;
    }
    std::optional<std::string> stored =
        FilesChoices::storedFolder(chosen->filePath(), RillvaneSettings::Folders::downloads(), System::Paths::home());
    // An absent value is assigned too: choosing Downloads after ~/Films clears the stored folder.
    settings_.change([&](Config& config) { config.folder = stored; });
}

void FilesPane::display(const Config& config) {
    const std::filesystem::path shown = shownFolder(config);
    folder_->setPath(QString::fromStdString(System::Paths::abbreviateTilde(shown)));
    folderIcon_->setPixmap(fileIconPixmap(shown, true, 16, devicePixelRatioF()));
    // Follows the stored value, not the folder shown: text that can't be expanded shows Downloads,
    // yet the button that clears it is still offered.
    useDownloadsRow_->setVisible(config.folder.has_value());
    const auto& styles = RillvaneCore::DuplicateNaming::allCases();
    // Bounded by both lists. The group is exclusive: going from style 0 to style 2, unchecking
    // button 0 is ignored while it is the checked one, and checking button 2 then unchecks it.
    for (std::size_t i = 0; i < styles.size() && i < naming_.size(); ++i) {
        const QSignalBlocker quiet(naming_[i]);
        naming_[i]->setChecked(styles[i] == config.duplicateNames);
    }
}

} // namespace RillvaneUI
