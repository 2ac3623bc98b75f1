#pragma once

#include "Marbleth/Panels.h"
#include "RillvaneCore/Rules.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace RillvaneUI {

class PathLabel;

// Edits one folder rule in place: its number, what it fits, moving and removing it, its folder and, for a site
// rule, a cap on connections. The row reads and writes its rule only through the binding the Rules pane gives it,
// and keeps the text of its field as typed: the stored rule never overwrites it while the row is shown.
class RuleRow final : public QWidget {
    Q_OBJECT

public:
    struct Binding {
        std::function<RillvaneCore::Rule()> read;
        std::function<void(RillvaneCore::Rule)> write;
        std::function<void(int offset)> move;
        std::function<void()> remove;
    };

    static constexpr const char* sitePlaceholder = "example.com";

    RuleRow(const RillvaneCore::Rule& rule, Binding binding, Marbleth::Panels& panels, QWidget* parent = nullptr);
    ~RuleRow() override;

    const std::string& id() const { return id_; }
    // Shows the rule at its place in the list; the field's text stays as it is unless the rule's kind of match
    // changed.
    void display(const RillvaneCore::Rule& rule, std::size_t index, std::size_t count);

    // Replaces the site field's text with the bare host it names, and stores that.
    void tidySite();
    // Asks for the rule's folder in an open panel.
    void chooseFolder();

    QLabel* number() const { return number_; }
    // The widgets a Tab visits, in reading order: what the rule fits, the buttons beside it, then the folder's
    // buttons and the connections.
    std::vector<QWidget*> tabOrder() const;
    // Gives the first of them (the kind picker or the field) the keyboard focus.
    void focusFirst();
    // What assistive technology hears of the rule around its number: "rule 2, From example.com".
    static std::string spoken(const RillvaneCore::Rule& rule, std::size_t index);

    QComboBox* kind() const { return kind_; }
    QLineEdit* field() const { return field_; }
    QToolButton* earlier() const { return earlier_; }
    QToolButton* later() const { return later_; }
    QToolButton* removeButton() const { return remove_; }
    PathLabel* folder() const { return folder_; }
    QLabel* usualFolder() const { return usual_; }
    QToolButton* choose() const { return choose_; }
    QToolButton* useUsualFolder() const { return useUsual_; }
    QComboBox* cap() const { return cap_; }

    // Whether the connection picker stands on a line of its own below the folder, as it does when the row is too
    // narrow for both on one line.
    bool connectionsBelow() const { return capBelow_; }
    // As narrow as the row gets with the picker below the folder.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the folder line takes with the connection picker on it, the folder shown in up to 160 points.
    int folderLineWidth() const;
    void placeConnections(bool below);

    void buildMatch(const RillvaneCore::Rule& rule);
    // Names the row's controls for assistive technology with the rule they belong to.
    void name(const RillvaneCore::Rule& rule, std::size_t index);
    void typed(const QString& text);
    void change(const std::function<void(RillvaneCore::Rule&)>& edit);

    std::string id_;
    Binding binding_;
    Marbleth::Panels& panels_;
    std::optional<RillvaneCore::Rule::Match::Case> shownCase_;
    std::size_t index_ = 0;

    QLabel* number_;
    QWidget* match_; // the kind picker, or the label and field
    QComboBox* kind_ = nullptr;
    QLineEdit* field_ = nullptr;
    QToolButton* earlier_;
    QToolButton* later_;
    QToolButton* remove_;
    QLabel* folderIcon_;
    PathLabel* folder_;
    QLabel* usual_;
    QToolButton* choose_;
    QToolButton* useUsual_;
    QLabel* capLabel_;
    QComboBox* cap_;
    QLabel* saveTo_ = nullptr;
    QWidget* capBox_ = nullptr; // the label and the picker, on the folder line or below it
    QHBoxLayout* first_ = nullptr;
    QHBoxLayout* second_ = nullptr;
    QHBoxLayout* third_ = nullptr;
    bool capBelow_ = false;
};

} // namespace RillvaneUI
