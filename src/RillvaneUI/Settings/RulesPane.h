#pragma once

#include "Marbleth/Panels.h"
#include "MarblethCore/Subscription.h"
#include "RillvaneCore/Rules.h"
#include "RillvaneSettings/Settings.h"

#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace RillvaneUI {

class RuleRow;

// The Rules pane: the ordered folder rules, each edited in place by its row, with a menu to add one. It keeps no
// copy of the rules; every change assigns a whole new configuration. Rows follow their rules by id: a publication
// updates the rows it finds and adds or drops only those whose rules came or went, so a row being typed in keeps its
// text, its cursor and the focus.
class RulesPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* emptyText =
        "No rules yet: every download goes to the folder in Settings \u203A Files.";
    static constexpr const char* footer =
        "A download goes to the folder of the first rule that fits it, once the server has named the file. A folder "
        "picked in New Download wins over rules. A rule for a site can also give it fewer connections, for servers "
        "that dislike many.";

    RulesPane(RillvaneSettings::Settings& settings, Marbleth::Panels& panels, QWidget* parent = nullptr);
    ~RulesPane() override;

    // Appends a rule with a fresh id, no folder and no cap.
    void add(RillvaneCore::Rule::Match match);
    // Exchanges the first rule with the id with its neighbour `offset` places away; nothing outside the list.
    void move(std::string_view id, int offset);
    // Removes every rule with the id.
    void remove(std::string_view id);
    // The first rule with the id, or a placeholder site rule when there is none.
    RillvaneCore::Rule read(std::string_view id) const;
    // Replaces the first rule with the rule's id; nothing when there is none.
    void write(const RillvaneCore::Rule& rule);

    QLabel* emptyNote() const { return empty_; }
    QPushButton* addRule() const { return addRule_; }
    QMenu* addMenu() const { return menu_; }
    // The rows in list order.
    const std::vector<RuleRow*>& rows() const { return rows_; }

private:
    void display(const RillvaneEngine::Config& config);

    RillvaneSettings::Settings& settings_;
    Marbleth::Panels& panels_;
    QLabel* empty_;
    QWidget* emptyRow_ = nullptr;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QWidget* listRow_ = nullptr;
    QPushButton* addRule_;
    QMenu* menu_;
    std::vector<RuleRow*> rows_;
    MarblethCore::Subscription watch_;
};

} // namespace RillvaneUI
