#pragma once

#include "RillvaneUI/Downloads/RowActions.h"

#include <QFont>
#include <QHash>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <cstdint>
#include <memory>
#include <utility>

namespace RillvaneUI {

// Draws one row of the Downloads list: the file's icon, its name, a progress bar while one makes sense, the status
// line and the one action button; a click on the button is handed on, not taken as a selection.
class DownloadRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int iconSize = 32;
    static constexpr int spacing = 12;
    static constexpr int inset = 4;
    static constexpr int margin = 10;
    static constexpr int buttonSize = 24;
    // The least room the name and status keep beside the icon and the button.
    static constexpr int minimumTextWidth = 40;

    // Where a row's parts go, worked out before anything is drawn. The name, the bar when there is one and the
    // status lines form one block centred in the row: a row without a bar keeps no empty place for it.
    struct Layout {
        QRect icon;
        QRect name;
        QRect bar;    // empty without a bar
        QRect status; // as high as its lines, at most two
        QRect button; // empty without a button
        int statusLines = 1;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    // The layout of a row drawn in `rect` whose status reads `status`, with or without a bar and a button.
    static Layout layout(const QRect& rect, const QString& status, bool bar, bool button);

    explicit DownloadRowDelegate(QObject* parent = nullptr);
    ~DownloadRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a row drawn in `rect` has its action button.
    static QRect buttonRect(const QRect& rect);
    // The row's height, the same for every row.
    static int rowHeight();
    // The narrowest a row is drawn; the list gives every row its viewport's width.
    static int minimumWidth();

signals:
    void buttonClicked(std::int64_t id, RillvaneUI::RowActions::Action action);

private:
    struct LaidOutText;
    struct LaidOutName;

    // Where a row's name and status begin and end across.
    static int textLeft(const QRect& rect);
    static int textRight(const QRect& rect, bool button);
    static Layout layout(const QRect& rect, int statusLines, bool bar, bool button);
    // A status laid out at `width`, and a name elided to it: every row is drawn again at each change of the list,
    // most with the same text as before, and laying text out costs more than drawing it.
    const LaidOutText& laidOut(const QString& text, const QFont& font, int width) const;
    const LaidOutName& elidedName(const QString& name, const QFont& font, int width,
                                  Qt::LayoutDirection direction) const;

    // Kept by width and text, for the font each was made in; a change of font lets them go.
    using TextKey = std::pair<int, QString>;
    mutable QHash<TextKey, std::shared_ptr<const LaidOutText>> laidOut_;
    mutable QFont laidOutFont_;
    mutable QHash<TextKey, std::shared_ptr<const LaidOutName>> elidedNames_;
    mutable QFont elidedFont_;
    mutable Qt::LayoutDirection elidedDirection_ = Qt::LeftToRight;
};

} // namespace RillvaneUI
