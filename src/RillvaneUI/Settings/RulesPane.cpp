#include "RillvaneUI/Settings/RulesPane.h"

#include "Marbleth/SettingsForm.h"
#include "Marbleth/Style.h"
#include "RillvaneUI/MenuActions.h"
#include "RillvaneUI/Settings/RuleEdits.h"
#include "RillvaneUI/Settings/RuleRow.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <string_view>

namespace RillvaneUI {

using RillvaneCore::FileKind;
using RillvaneCore::Rule;
using RillvaneEngine::Config;

RulesPane::RulesPane(RillvaneSettings::Settings& settings, Marbleth::Panels& panels, QWidget* parent)
    : QWidget(parent), settings_(settings), panels_(panels), empty_(new QLabel(QString::fromUtf8(emptyText), this)),
      list_(new QWidget(this)), listLayout_(new QVBoxLayout(list_)),
      addRule_(new QPushButton(QStringLiteral("Add Rule"), this)), menu_(new QMenu(addRule_)) {
    auto* form = Marbleth::SettingsForm::filling(*this);

    Marbleth::SettingsSection* section = form->addSection();
    QPalette secondary = empty_->palette();
    secondary.setColor(QPalette::WindowText, Marbleth::Style::secondary(secondary));
    empty_->setPalette(secondary);
    empty_->setWordWrap(true);
    emptyRow_ = section->addRow(empty_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    listRow_ = section->addRow(list_);
    Marbleth::SettingsRow* adding = section->addRow();
    adding->line()->addWidget(addRule_);
    adding->line()->addStretch(1);
    section->setFooter(footer);

    QAction* heading = menu_->addAction(QStringLiteral("Kind of file"));
    heading->setEnabled(false);
    // Each item takes the first letter of its title that no item above it took, so a letter chooses it.
    std::set<char> taken;
    const auto item = [this, &taken](std::string_view title) {
        char key = 0;
        for (const char each : title) {
            if (std::isalpha(static_cast<unsigned char>(each)) != 0 &&
                taken.insert(static_cast<char>(std::tolower(static_cast<unsigned char>(each)))).second) {
                key = each;
                break;
            }
        }
        return menu_->addAction(QString::fromStdString(MenuActions::labelled(title, key)));
    };
    for (FileKind kind : FileKind::allCases()) {
        connect(item(kind.name()), &QAction::triggered, this, [this, kind] { add(Rule::Match::kind(kind)); });
    }
    menu_->addSeparator();
    connect(item(RuleEdits::extensionsItem), &QAction::triggered, this, [this] { add(Rule::Match::extensions({})); });
    connect(item(RuleEdits::siteItem), &QAction::triggered, this, [this] { add(Rule::Match::site("")); });
    addRule_->setMenu(menu_);

    watch_ = settings_.subscribe([this](const Config& config) { display(config); });
}

RulesPane::~RulesPane() = default;

void RulesPane::add(Rule::Match match) {
    Rule rule = RuleEdits::made(std::move(match), RuleEdits::freshId());
    settings_.change([&](Config& config) { config.rules.rules.push_back(rule); });
    // The new rule's first field takes the focus, so that what it fits can be typed at once.
    const auto made = std::ranges::find(rows_, rule.id, &RuleRow::id);
    if (made != rows_.end()) {
        (*made)->focusFirst();
    }
}

void RulesPane::move(std::string_view id, int offset) {
    Config config = settings_.config();
    if (RuleEdits::move(config.rules, id, offset)) {
        settings_.setConfig(std::move(config));
    }
}

void RulesPane::remove(std::string_view id) {
    settings_.change([id](Config& config) { RuleEdits::remove(config.rules, id); });
}

Rule RulesPane::read(std::string_view id) const {
    return RuleEdits::read(settings_.config().rules, id);
}

void RulesPane::write(const Rule& rule) {
    Config config = settings_.config();
    if (RuleEdits::write(config.rules, rule)) {
        settings_.setConfig(std::move(config));
    }
}

void RulesPane::display(const Config& config) {
    const std::vector<Rule>& rules = config.rules.rules;
    emptyRow_->setVisible(rules.empty());
    listRow_->setVisible(!rules.empty());

    // The rows there are, by id in list order; a rule takes the first unclaimed row of its id.
    std::map<std::string, std::deque<RuleRow*>, std::less<>> existing;
    for (RuleRow* row : rows_) {
        existing[row->id()].push_back(row);
    }
    std::vector<RuleRow*> kept;
    kept.reserve(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        RuleRow* row = nullptr;
        if (auto found = existing.find(rule.id); found != existing.end() && !found->second.empty()) {
            row = found->second.front();
            found->second.pop_front();
        } else {
            const std::string id = rule.id;
            RuleRow::Binding binding{[this, id] { return read(id); }, [this](const Rule& edited) { write(edited); },
                                     [this, id](int offset) { move(id, offset); }, [this, id] { remove(id); }};
            row = new RuleRow(rule, std::move(binding), panels_, list_);
        }
        row->display(rule, i, rules.size());
        kept.push_back(row);
    }
    // Rows whose rules went: a row may be going from its own button's click, so it leaves once that has returned.
    for (auto& [id, rows] : existing) {
        for (RuleRow* row : rows) {
            listLayout_->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    }
    bool inOrder = static_cast<int>(kept.size()) == listLayout_->count();
    for (std::size_t i = 0; inOrder && i < kept.size(); ++i) {
        inOrder = listLayout_->itemAt(static_cast<int>(i))->widget() == kept[i];
    }
    if (!inOrder) {
        for (RuleRow* row : kept) {
            listLayout_->removeWidget(row);
        }
        for (RuleRow* row : kept) {
            listLayout_->addWidget(row);
            row->setVisible(true);
        }
    }
    rows_ = std::move(kept);
    // Tab goes through the rules top to bottom, each row left to right, then to Add Rule, whichever order the
    // rows' widgets were made in.
    std::vector<QWidget*> order;
    for (const RuleRow* row : rows_) {
        const std::vector<QWidget*> parts = row->tabOrder();
        order.insert(order.end(), parts.begin(), parts.end());
    }
    order.push_back(addRule_);
    for (std::size_t i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    // The list's size is cached by the row holding it; it changed with the rows.
    list_->updateGeometry();
}

} // namespace RillvaneUI
