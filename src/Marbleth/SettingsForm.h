#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

class QBoxLayout;
class QVBoxLayout;

namespace Marbleth {

// A settings footer's text as rich text: the literal escaped, each part between two backticks set in the
// fixed-width font without the backticks. A lone backtick stays as it is.
std::string footerHtml(std::string_view text);

// Explanatory text under a form's section: wrapped at the form's width, left-aligned, 10 points in from each side.
class SettingsFooter final : public QLabel {
    Q_OBJECT

public:
    explicit SettingsFooter(std::string_view text, QWidget* parent = nullptr);
    // The literal it was made from, backticks included.
    const std::string& literal() const { return literal_; }

private:
    std::string literal_;
};

// One row of a section: a line of controls with room around it; rows after the first visible one draw a thin
// separator above themselves.
class SettingsRow final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsRow(QWidget* parent = nullptr);
    QBoxLayout* line() const { return line_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QBoxLayout* line_;
};

// A section of a grouped form: an optional plain header, a rounded box of rows, and an optional footer.
class SettingsSection final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);

    // A row holding the widget across its width.
    SettingsRow* addRow(QWidget* content);
    // A row with a label at the leading edge and the control at the trailing edge.
    SettingsRow* addRow(const QString& label, QWidget* control);
    // An empty row to fill; its line lays items side by side.
    SettingsRow* addRow();
    // The footer under the box; one per section.
    SettingsFooter* setFooter(std::string_view text);

    QLabel* header() const { return header_; }
    QFrame* box() const { return box_; }
    SettingsFooter* footer() const { return footer_; }

private:
    QLabel* header_ = nullptr;
    QFrame* box_;
    QVBoxLayout* rows_;
    SettingsFooter* footer_ = nullptr;
};

// A pane's grouped form: its sections one under the other.
class SettingsForm final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);
    // A new form that fills `pane`: alone in the pane's layout, a column without margins.
    static SettingsForm* filling(QWidget& pane);
    SettingsSection* addSection(const QString& header = {});

private:
    QVBoxLayout* sections_;
};

} // namespace Marbleth
