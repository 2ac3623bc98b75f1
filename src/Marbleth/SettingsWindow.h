#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QScrollArea;

namespace Marbleth {

// The settings window's layout: a sidebar listing the panes, each with its title and icon, beside the selected
// pane's grouped form under the pane's title. The selection lives with the caller: the frame shows the pane it is
// told and reports the rows the user chooses; choosing no row at all keeps the pane. The detail is made afresh each
// time the pane changes, so a pane's own state lasts as long as it is shown.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    struct Pane {
        QString title; // shown in the sidebar and over the detail; unique
        QIcon icon;
    };
    // Builds the content of the pane at an index.
    using Detail = std::function<std::unique_ptr<QWidget>(std::size_t pane)>;
    // Hears of a row the user chose.
    using Chosen = std::function<void(std::size_t pane)>;

    SettingsWindow(std::vector<Pane> panes, int sidebarWidth, Detail detail, Chosen chosen, std::size_t pane = 0,
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    std::size_t pane() const { return pane_; }
    // Shows the pane, selecting its row; the detail is rebuilt only when the pane differs from the one shown.
    void setPane(std::size_t pane);

    QListWidget* sidebar() const { return sidebar_; }
    QLabel* title() const { return title_; }
    // The content the detail builder gave for the pane shown.
    QWidget* content() const { return content_; }

private:
    void selectRow();
    void rowsChanged();
    void showDetail();

    std::vector<Pane> panes_;
    Detail detail_;
    Chosen chosen_;
    std::size_t pane_;
    QListWidget* sidebar_;
    QLabel* title_;
    QScrollArea* scroll_;
    QWidget* content_ = nullptr;
};

} // namespace Marbleth
