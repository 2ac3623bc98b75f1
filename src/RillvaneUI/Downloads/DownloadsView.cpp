/*
 * Builds the downloads window's widget and keeps its parts in step with the downloads model. The
 * constructor makes the toolbar, notice, split and overlay before it wires the list, subscribes
 * and refreshes, because the handlers and refreshes dereference those widgets. Rows pass from the
 * model through a filter proxy to the list, while selection_ holds the selection as download ids:
 * selectInList() copies it into the list, listSelectionChanged() reads the user's changes back,
 * and selecting_ keeps the two from feeding each other. User actions go out to the download
 * actions or the workspace; note() gathers the refusals and tell() shows them in one alert.
 */
#include "RillvaneUI/Downloads/DownloadsView.h"

#include "Marbleth/Panels.h"
#include "Marbleth/Style.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/Links.h"
#include "RillvaneShell/Windows.h"
#include "RillvaneUI/Downloads/DetailsPane.h"
#include "RillvaneUI/Downloads/DownloadRowDelegate.h"
#include "RillvaneUI/Downloads/DownloadSymbols.h"
#include "RillvaneUI/Downloads/DownloadsFilter.h"
#include "RillvaneUI/Downloads/DownloadsList.h"
#include "RillvaneUI/Downloads/ListState.h"
#include "RillvaneUI/Downloads/MenuItems.h"
#include "RillvaneUI/Downloads/RemovalQuestion.h"
#include "RillvaneUI/Downloads/Sheets.h"
#include "RillvaneUI/Downloads/Workspace.h"
#include "RillvaneUI/StatusMenu/TrayPresence.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace RillvaneUI {
namespace {

using Case = RillvaneCore::DownloadState::Case;

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// How a desktop action's failure names what it was for: a file or folder by its name, a link as it is.
std::string named(const System::Url& url) {
    // A link has no file name to shorten to, so it is told whole. A file such as /data/film.iso
    // becomes “film.iso”, quotes included, without its folders.
    if (!url.isFile()) {
        return url.absoluteString();
    }
    return "\u201C" + url.filePath().filename().string() + "\u201D";
}

} // namespace

DownloadsView::DownloadsView(Services services, QWidget* parent)
    : QWidget(parent), model_(services.model), actions_(services.actions), windows_(services.windows),
      workspace_(services.workspace), panels_(services.panels), tray_(services.tray) {
    setObjectName(QStringLiteral("DownloadsView"));
    setMinimumSize(minimumWidth, minimumHeight);
    const QColor tint = palette().color(QPalette::WindowText);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildToolbar(tint);
    column->addWidget(toolbar_);
    // What the application must tell whoever looks at the list, such as a list it couldn't read.
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("Notice"));
    notice_->setWordWrap(true);
    notice_->setContentsMargins(12, 8, 12, 8);
    // Plain text keeps a notice that holds angle brackets or ampersands from being read as markup.
    notice_->setTextFormat(Qt::PlainText);
    column->addWidget(notice_);
    buildSplit(tint);
    // The split has the column's stretch, so extra height goes to the list and the pane rather
    // than to the toolbar or the notice.
    column->addWidget(split_, 1);
    buildOverlay();

    wireList();
    subscribe();
    selectInList();
    refreshToolbar();
    refreshOverlay();
    refreshNotice();
    refreshInspecting();
    // QSplitter shares out its real width in proportion when these two do not add up to it, so
    // they set the starting balance and not fixed pixel widths.
    split_->setSizes({600, DetailsPane::idealWidth});
}

// New Download, the filter picker, the whole list's pause and resume, the details switch and the search field.
void DownloadsView::buildToolbar(const QColor& tint) {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("DownloadsToolbar"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->setMovable(false);
    newDownload_ = addToolbarAction("list-add-symbolic", QStringLiteral("New Download"), tint);
    newDownload_->setToolTip(QStringLiteral("New Download (Ctrl+N)"));
    connect(newDownload_, &QAction::triggered, this, [this] { newDownload({}); });

    toolbar_->addWidget(buildFilterPicker())->setText(QStringLiteral("Show"));
    // Connected after the picker is filled: adding the first item moves the combo box's index from
    // -1 to 0, and filterChanged() would then reach for shown_ and search_, which do not exist
    // yet.
    connect(filter_, &QComboBox::currentIndexChanged, this, [this] { filterChanged(); });

    auto* spacer = new QWidget(toolbar_);
    // The expanding spacer takes the spare width and so pushes what is added after it to the
    // trailing end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Named for the state command, which lists toolbar items by name.
    toolbar_->addWidget(spacer)->setObjectName(QStringLiteral("flexible space"));

    // Pause and resume for the whole list are two separate actions sharing one place:
    // refreshToolbar() shows one and hides the other.
    pauseAll_ = addMenuAction("media-playback-pause-symbolic", MenuAction::pauseAll, tint);
    connect(pauseAll_, &QAction::triggered, this, [this] { actOnAll(MenuAction::pauseAll); });
    resumeAll_ = addMenuAction("media-playback-start-symbolic", MenuAction::resumeAll, tint);
    connect(resumeAll_, &QAction::triggered, this, [this] { actOnAll(MenuAction::resumeAll); });
    details_ = addToolbarAction("help-about-symbolic", QStringLiteral("Details"), tint);
    connect(details_, &QAction::triggered, this, [this] { setInspecting(!inspecting_); });

    search_ = new QLineEdit(toolbar_);
    search_->setObjectName(QStringLiteral("Search"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setAccessibleName(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(180);
    toolbar_->addWidget(search_)->setText(QStringLiteral("Search"));
    // The toolbar's buttons are Tab stops, in the order they show, as the picker and the search field are.
    for (QAction* action : toolbar_->actions()) {
        // The picker, the spacer and the search field are not tool buttons, so the cast gives null
        // for them and they keep their own focus policy and names.
        if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(action))) {
            button->setFocusPolicy(Qt::TabFocus);
            button->setAccessibleName(action->text());
        }
    }
    connect(search_, &QLineEdit::textChanged, this, [this] { filterChanged(); });
    // Anywhere in the window, as in the desktop's file managers and browsers.
    auto* find = new QShortcut(QKeySequence::Find, this);
    // The old search text is selected as the field takes the focus, so typing replaces it.
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
}

// An icon-only toolbar button, named by its title for the state command and the tests.
QAction* DownloadsView::addToolbarAction(const char* symbol, const QString& title, const QColor& tint) {
    QAction* action = toolbar_->addAction(DownloadSymbols::icon(symbol, tint), title);
    action->setObjectName(title);
    return action;
}

// A toolbar button for an action of the menus' list on the whole list, titled as the menus title it.
QAction* DownloadsView::addMenuAction(const char* symbol, MenuAction id, const QColor& tint) {
    QAction* action = addToolbarAction(symbol, text(MenuActions::find(id).title), tint);
    action->setToolTip(action->text());
    return action;
}

// The table entry holds a pointer to the DownloadActions member that does the work, so the id must
// be one whose `all` is set. No download id goes with the reply, so note() cannot drop the refusal
// on account of a row that left.
void DownloadsView::actOnAll(MenuAction id) {
    tellRefusal(std::nullopt, (actions_.*MenuActions::find(id).all)());
}

// "Show" with the filters to pick from.
QWidget* DownloadsView::buildFilterPicker() {
    auto* picker = new QWidget(toolbar_);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(8, 0, 8, 0);
    auto* pickerTitle = new QLabel(QStringLiteral("Show"), picker);
    pickerRow->addWidget(pickerTitle);
    filter_ = new QComboBox(picker);
    filter_->setObjectName(QStringLiteral("Show"));
    filter_->setToolTip(QStringLiteral("Which downloads to show"));
    filter_->setAccessibleName(pickerTitle->text());
    pickerTitle->setBuddy(filter_);
    filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The item texts are the filters' raw values, and filterChanged() turns the current text back
    // into a filter. Showing other words here would make that lookup fail and fall back to all
    // downloads.
    for (DownloadFilter each : DownloadFilters::allCases) {
        filter_->addItem(text(DownloadFilters::rawValue(each)));
    }
    pickerRow->addWidget(filter_);
    return picker;
}

// The list beside the details pane, whose header carries its own Details button.
void DownloadsView::buildSplit(const QColor& tint) {
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("DownloadsSplit"));
    // Dragging the handle cannot squeeze the pane to nothing, so inspecting_ stays the one thing
    // that decides whether it shows.
    split_->setChildrenCollapsible(false);
    list_ = new DownloadsList(split_);
    // The list sees the filter's rows, not the model's, so a row number from one must be mapped
    // before it is used with the other. Ids are the same in both.
    shown_ = new DownloadsFilter(model_, list_);
    delegate_ = new DownloadRowDelegate(list_);
    list_->setModel(shown_);
    list_->setItemDelegate(delegate_);
    split_->addWidget(list_);

    pane_ = new DetailsPane([this](const DownloadRow& row) { openUpdateLinkSheet(row); },
                            [this](const DownloadRow& row) { openChecksumSheet(row); }, split_);
    pane_->setObjectName(QStringLiteral("DetailsPane"));
    paneDetails_ = new QToolButton(&pane_->header());
    paneDetails_->setObjectName(QStringLiteral("PaneDetails"));
    paneDetails_->setDefaultAction(
        new QAction(DownloadSymbols::icon("help-about-symbolic", tint), QStringLiteral("Details"), paneDetails_));
    // The text is fixed to the one for an open pane, since this button sits inside the pane and is
    // seen just while that shows.
    paneDetails_->defaultAction()->setToolTip(text(ListState::detailsHelp(true)));
    paneDetails_->setAutoRaise(true);
    // The cast is unchecked: the pane's header must keep a QHBoxLayout as its layout.
    static_cast<QHBoxLayout*>(pane_->header().layout())->addWidget(paneDetails_);
    connect(paneDetails_->defaultAction(), &QAction::triggered, this, [this] { setInspecting(false); });
    split_->addWidget(pane_);
    // When the window is resized, the list takes the change in width and the pane keeps its own as
    // far as it can.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
}

// Over the list: "No downloads" with its button, or the no-results note.
void DownloadsView::buildOverlay() {
    // A child of the viewport lies over the rows and moves with the list, but no layout sizes it
    // there. refreshOverlay() and eventFilter() fit it by hand.
    overlay_ = new QWidget(list_->viewport());
    overlay_->setObjectName(QStringLiteral("Overlay"));
    auto* overlayColumn = new QVBoxLayout(overlay_);
    // This stretch and the one at the end hold the symbol, texts and button in the middle of the
    // height.
    overlayColumn->addStretch();
    auto* symbol = new QLabel(overlay_);
    symbol->setPixmap(
        DownloadSymbols::image("folder-download-symbolic", 40, palette().color(QPalette::PlaceholderText)));
    symbol->setAlignment(Qt::AlignCenter);
    overlayColumn->addWidget(symbol);
    overlayTitle_ = new QLabel(overlay_);
    overlayTitle_->setObjectName(QStringLiteral("OverlayTitle"));
    overlayTitle_->setFont(Marbleth::Style::sized(17, QFont::DemiBold));
    overlayTitle_->setAlignment(Qt::AlignCenter);
    overlayColumn->addWidget(overlayTitle_);
    overlayText_ = new QLabel(overlay_);
    overlayText_->setObjectName(QStringLiteral("OverlayText"));
    overlayText_->setFont(Marbleth::Style::sized(13));
    overlayText_->setAlignment(Qt::AlignCenter);
    overlayText_->setWordWrap(true);
    QPalette secondary = overlayText_->palette();
    secondary.setColor(QPalette::WindowText, Marbleth::Style::secondary(secondary));
    overlayText_->setPalette(secondary);
    overlayColumn->addWidget(overlayText_);
    overlayButton_ = new QPushButton(QStringLiteral("New Download\u2026"), overlay_);
    overlayButton_->setObjectName(QStringLiteral("OverlayButton"));
    connect(overlayButton_, &QPushButton::clicked, this, [this] { newDownload({}); });
    overlayColumn->addWidget(overlayButton_, 0, Qt::AlignCenter);
    overlayColumn->addStretch();
    // Installed last, as eventFilter() uses overlay_ on the viewport's resizes.
    list_->viewport()->installEventFilter(this);
}

// What the list asks for by key, click, paste and drop.
void DownloadsView::wireList() {
    connect(list_, &DownloadsList::toggleRequested, this, [this] { toggle(selected()); });
    connect(list_, &DownloadsList::removeRequested, this, &DownloadsView::removeSelection);
    connect(list_, &DownloadsList::copyRequested, this, &DownloadsView::copySelection);
    connect(list_, &DownloadsList::openRequested, this, [this] { open(selection_); });
    connect(list_, &DownloadsList::pasteRequested, this, &DownloadsView::paste);
    connect(list_, &DownloadsList::linksDropped, this,
            [this](const std::vector<System::Url>& links) { newDownload(links); });
    // A double click inside the selection opens the whole selection; outside it, just the row
    // clicked. With 3 and 5 selected, double-clicking 5 opens both, while double-clicking 7 opens
    // 7 alone.
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const QVariant id = index.data(DownloadsModel::IdRole);
        if (!id.isValid()) {
            return;
        }
        open(selection_.contains(id.toLongLong()) ? selection_ : std::set<std::int64_t>{id.toLongLong()});
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &DownloadsView::showMenu);
    connect(delegate_, &DownloadRowDelegate::buttonClicked, this, &DownloadsView::rowButton);
    // Setting a model on the view gives it a new selection model, so this connection has to come
    // after buildSplit(). Setting another model later would leave it attached to the old one.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { listSelectionChanged(); });
}

// The model's rows, selection and details switch, and the tray's coming and going, which the empty list's text
// mentions.
void DownloadsView::subscribe() {
    // The lambda's parameter hides the method of the same name, hence the explicit this. The
    // callback captures the view, so it must not run after the view is gone.
    rowsSubscription_ =
        model_.onRows([this](const DownloadsModel::Published& published) { this->published(&published); });
    noticeSubscription_ = model_.onNotice([this] { refreshNotice(); });

    // Without a tray object there is nothing to listen to, and refreshOverlay() then uses the text
    // for a tray in use.
    if (tray_) {
        connect(tray_, &TrayPresence::changed, this, [this] { refreshOverlay(); });
    }
}

void DownloadsView::refreshNotice() {
    notice_->setText(QString::fromStdString(model_.notice()));
    // Hidden when empty, so that the label and its margins take no height above the list.
    notice_->setVisible(!model_.notice().empty());
}

DownloadsView::~DownloadsView() = default;

// Null again once the sheet has closed, because it deletes itself then and the QPointer follows.
ChecksumSheet* DownloadsView::checksumSheet() const {
    return checksumSheet_.data();
}

UpdateLinkSheet* DownloadsView::updateLinkSheet() const {
    return updateLinkSheet_.data();
}

void DownloadsView::prepare(std::optional<std::int64_t> select) {
    // Comes first so that a download just added has a row to select, to show in the pane and to
    // scroll to.
    model_.update();
    if (select) {
        // The selection is set before the pane opens, and either call may do nothing. If the pane
        // is already open, setSelection() refreshes it; if it was closed, refreshInspecting()
        // fills it from the new selection.
        setSelection({*select});
        setInspecting(true);
        scrollTo(*select);
        // Again once the window has shown and laid out the list at its own size, which the opener gives it after
        // this.
        QTimer::singleShot(0, this, [this, id = *select] { scrollTo(id); });
        // The keys act on the download shown: Return opens it, Delete removes it.
        list_->setFocus();
    }
}

// Goes from id to model position to model index to the filter's index. The result is invalid both
// for an id the model no longer has and for a row the filter or search hides, so callers that must
// tell these apart ask model_.position() instead.
QModelIndex DownloadsView::shownIndex(std::int64_t id) const {
    const auto at = model_.position(id);
    return at ? shown_->mapFromSource(model_.index(*at)) : QModelIndex();
}

void DownloadsView::scrollTo(std::int64_t id) {
    // A row hidden by the filter or search has no place to scroll to, so the list stays where it
    // is.
    if (const QModelIndex shown = shownIndex(id); shown.isValid()) {
        list_->scrollTo(shown, QAbstractItemView::EnsureVisible);
    }
}

std::vector<DownloadRow> DownloadsView::shown() const {
    std::vector<DownloadRow> rows;
    // Walks the filter's rows, so the result has the list's order, and maps each one back to the
    // model, which holds the row data.
    for (int at = 0; at < shown_->rowCount(); ++at) {
        if (auto row = model_.rowAt(shown_->mapToSource(shown_->index(at, 0)).row())) {
            rows.push_back(std::move(*row));
        }
    }
    return rows;
}

std::vector<DownloadRow> DownloadsView::selected() const {
    return model_.rows(selection_);
}

// Ids are taken as they come: one without a row in the list is kept in selection_ but highlights
// nothing. An equal set returns early, which spares the list and the pane a refresh.
void DownloadsView::setSelection(std::set<std::int64_t> selection) {
    if (selection == selection_) {
        return;
    }
    // Stored before the list is touched, since selectInList() and refreshDetails() both read
    // selection_.
    selection_ = std::move(selection);
    selectInList();
    refreshDetails();
}

void DownloadsView::setInspecting(bool inspecting) {
    if (inspecting == inspecting_) {
        return;
    }
    inspecting_ = inspecting;
    refreshInspecting();
}

void DownloadsView::published(const DownloadsModel::Published* published) {
    // Rows that left the list dropped out of its selection, not out of the model's, while the model told the list.
    if (published == nullptr || published->reshaped) {
        selectCurrentAfterRemoval();
        selectInList();
    }
    // Done on publishes that leave the rows in place too, because a download's state alone can
    // change the buttons and the pane.
    refreshToolbar();
    refreshOverlay();
    refreshDetails();
}

void DownloadsView::filterChanged() {
    const auto filter = DownloadFilters::fromRawValue(filter_->currentText().toStdString());
    // As the filter drops rows, the list deselects them and says so. The flag keeps that from
    // being taken for the user's doing, which could lose hidden downloads from selection_.
    selecting_ = true;
    shown_->setFilter(filter.value_or(DownloadFilter::all), search_->text().toStdString());
    selecting_ = false;
    // Highlights again the selected rows that the new filter lets through. With 3 and 7 selected
    // and 7 hidden, the list marks 3; once the filter is lifted, 7 is marked again.
    selectInList();
    refreshOverlay();
}

void DownloadsView::refreshToolbar() {
    // Starts from the defaults and folds in the state of each download in the model, filtered out
    // or not, since both buttons act on the whole list.
    ListState::Toolbar state;
    model_.forEachState(
        [&](RillvaneCore::DownloadState::Case which, std::optional<RillvaneCore::DownloadState::Wait> reason) {
            ListState::include(state, which, reason);
        });
    pauseAll_->setVisible(state.pauseAll);
    resumeAll_->setVisible(!state.pauseAll);
    resumeAll_->setEnabled(state.resumeEnabled);
}

void DownloadsView::refreshOverlay() {
    // Both counts are needed to tell a list that has no downloads from one whose downloads are
    // hidden by the filter or search.
    switch (ListState::overlayOf(static_cast<std::size_t>(model_.rowCount()),
                                 static_cast<std::size_t>(shown_->rowCount()))) {
    case ListState::Overlay::none:
        overlay_->hide();
        return;
    case ListState::Overlay::noDownloads:
        overlayTitle_->setText(text(ListState::noDownloadsTitle));
        overlayText_->setText(
            text(!tray_ || tray_->inUse() ? ListState::noDownloadsText : ListState::noDownloadsTextWithoutTray));
        overlayButton_->show();
        break;
    case ListState::Overlay::noResults:
        overlayTitle_->setText(text(ListState::noResultsTitle));
        overlayText_->setText(text(ListState::noResultsText));
        overlayButton_->hide();
        break;
    }
    // Fitted again on showing, as no layout keeps it to the viewport's size, then raised above the
    // viewport's other children.
    overlay_->setGeometry(list_->viewport()->rect());
    overlay_->show();
    overlay_->raise();
}

void DownloadsView::refreshDetails() {
    // A hidden pane is left out of date on purpose; refreshInspecting() calls here again when it
    // opens.
    if (!inspecting_) {
        return;
    }
    std::vector<DownloadRow> rows = selected();
    // The pane describes a single download, so with none or several selected it is given no row.
    pane_->show(rows.size() == 1 ? std::optional<DownloadRow>(std::move(rows.front())) : std::nullopt);
}

void DownloadsView::refreshInspecting() {
    const bool inspecting = inspecting_;
    pane_->setVisible(inspecting);
    // One details button: in the window's toolbar while the pane is hidden, at the top of the pane while it shows.
    details_->setVisible(!inspecting);
    details_->setToolTip(text(ListState::detailsHelp(inspecting)));
    // Comes after inspecting_ has changed, so an opening pane catches up on selection changes it
    // missed while hidden.
    refreshDetails();
}

void DownloadsView::selectInList() {
    // Collected first and applied in one call, so the list changes its selection once instead of
    // row by row. Ids without a visible row are skipped here but stay in selection_.
    QItemSelection selection;
    for (std::int64_t id : selection_) {
        if (const QModelIndex index = shownIndex(id); index.isValid()) {
            selection.select(index, index);
        }
    }
    selecting_ = true;
    // Replaces the highlighted rows but leaves the current index alone, and with it the keyboard
    // focus that selectCurrentAfterRemoval() depends on.
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Set to false outright rather than to its earlier value, so a caller with a guarded stretch
    // of its own, such as filterChanged(), must end it before calling here.
    selecting_ = false;
}

void DownloadsView::selectCurrentAfterRemoval() {
    // When every selected download left the list, the row that took the focus from them is selected, so that
    // Delete and Space go on acting on what the focus ring shows. A selection with a download left is kept.
    if (selection_.empty() ||
        std::ranges::any_of(selection_, [this](std::int64_t id) { return model_.position(id).has_value(); })) {
        return;
    }
    // If 4 was the selection and its row went, with the focus now on 5, the selection becomes {5}.
    // In a list with no current row the old ids stay, and they match no row. The list's highlight
    // is not touched here: published() calls selectInList() next.
    if (const QVariant id = list_->currentIndex().data(DownloadsModel::IdRole); id.isValid()) {
        selection_ = {id.toLongLong()};
    }
    refreshDetails();
}

// Rebuilds selection_ from two sources: the ids that the list shows no row for, and the rows now
// selected in it. With 3 and 7 selected and 7 hidden by a search, clicking 5 gives {5, 7}. An id
// whose download is gone counts as not shown and is kept as well.
void DownloadsView::listSelectionChanged() {
    if (selecting_ || model_.updating()) {
        return;
    }
    // Selected downloads the filter or the search hides stay selected.
    std::set<std::int64_t> ids;
    for (std::int64_t id : selection_) {
        if (!shownIndex(id).isValid()) {
            ids.insert(id);
        }
    }
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
        if (const QVariant id = index.data(DownloadsModel::IdRole); id.isValid()) {
            ids.insert(id.toLongLong());
        }
    }
    // Compared first, so that a signal which leaves the same ids does not make the pane redraw.
    if (ids != selection_) {
        selection_ = std::move(ids);
        refreshDetails();
    }
}

// Each row is judged by the state it had when the caller fetched it. The refusals wait until the
// loop ends, so a mixed selection raises one alert at most.
void DownloadsView::toggle(const std::vector<DownloadRow>& rows) {
    std::vector<std::string> refusals;
    for (const DownloadRow& row : rows) {
        switch (RowActions::toggle(row)) {
        case RowActions::Toggle::pause:
            note(refusals, row.id, actions_.pause(row.id));
            break;
        case RowActions::Toggle::resume:
            note(refusals, row.id, actions_.resume(row.id));
            break;
        case RowActions::Toggle::nothing:
            break;
        }
    }
    tell(refusals);
}

void DownloadsView::openFile(const DownloadRow& row) {
    // The workspace decides whether opening the file would run it, and RowActions weighs that with
    // the row's state. `file` is dereferenced below, so Opening::open must come only with a row
    // that has one.
    if (RowActions::opening(row, [this](const System::Url& file) { return workspace_.wouldRun(file); }) ==
        RowActions::Opening::open) {
        openOnDesktop(*row.file);
    } else {
        reveal(row);
    }
}

void DownloadsView::open(const std::set<std::int64_t>& ids) {
    for (const DownloadRow& row : model_.rows(ids)) {
        openFile(row);
    }
}

void DownloadsView::reveal(const DownloadRow& row) {
    // The disk is asked at the moment of the call, because a finished file may have been moved or
    // deleted since the row was made.
    if (row.file && workspace_.exists(*row.file)) {
        workspace_.reveal(*row.file);
    } else {
        workspace_.open(row.folder);
    }
}

void DownloadsView::openOnDesktop(const System::Url& url) {
    if (!workspace_.open(url)) {
        tell({"Couldn't open " + named(url) + "."});
    }
}

void DownloadsView::note(std::vector<std::string>& refusals, std::optional<std::int64_t> id,
                         const RillvaneShell::DownloadActions::Reply& reply) const {
    // Checked after the action has answered, so the views already reflect it. A refusal with no
    // text is dropped too, as there would be nothing to show.
    if (reply.ok || reply.text.empty() || (id && !actions_.views().contains(*id))) {
        return;
    }
    // Downloads refused for the same reason share one sentence: three rows with the same reply
    // text add one line to the alert, not three.
    if (std::ranges::find(refusals, reply.text) == refusals.end()) {
        refusals.push_back(reply.text);
    }
}

void DownloadsView::tellRefusal(std::optional<std::int64_t> id, const RillvaneShell::DownloadActions::Reply& reply) {
    std::vector<std::string> refusals;
    note(refusals, id, reply);
    tell(refusals);
}

// `act` must be a DownloadActions member that takes just an id. The ids are worked through in the
// order given, and a refusal does not stop the ones after it.
void DownloadsView::actOnEach(
    const std::vector<std::int64_t>& ids,
    RillvaneShell::DownloadActions::Reply (RillvaneShell::DownloadActions::*act)(std::int64_t)) {
    std::vector<std::string> refusals;
    for (std::int64_t id : ids) {
        note(refusals, id, (actions_.*act)(id));
    }
    tell(refusals);
}

void DownloadsView::tell(const std::vector<std::string>& refusals) {
    if (refusals.empty()) {
        return;
    }
    Marbleth::Alert alert;
    alert.style = Marbleth::Alert::Style::warning;
    for (const std::string& sentence : refusals) {
        // A line break goes before each sentence but the first, so two refusals read as two lines
        // with no blank one at either end.
        alert.title += (alert.title.empty() ? "" : "\n") + sentence;
    }
    panels_.runAlert(alert);
}

void DownloadsView::remove(const std::vector<std::int64_t>& ids) {
    std::vector<DownloadRow> rows;
    for (std::int64_t id : ids) {
        // An id whose row has gone is left out of the question but still handed to the action
        // below, where note() ignores a refusal for a download no longer in the views.
        if (std::unique_ptr<DownloadRow> row = model_.row(id)) {
            rows.push_back(*row);
        }
    }
    // No question comes back when there is nothing to ask, and the removal goes straight ahead.
    // Otherwise any answer but RemovalQuestion::remove leaves the downloads as they are.
    if (const std::optional<Marbleth::Alert> question = RemovalQuestion::alert(rows)) {
        if (panels_.runAlert(*question) != RemovalQuestion::remove) {
            return;
        }
    }
    actOnEach(ids, &RillvaneShell::DownloadActions::remove);
}

void DownloadsView::removeSelection() {
    // The ids are copied out first, so changes to the model or to selection_ during the removal
    // cannot disturb the loop over them.
    std::vector<std::int64_t> ids;
    for (const DownloadRow& row : selected()) {
        ids.push_back(row.id);
    }
    remove(ids);
}

void DownloadsView::copySelection() {
    std::string links;
    for (const DownloadRow& row : selected()) {
        links += (links.empty() ? "" : "\n") + row.url.absoluteString();
    }
    // With nothing selected, the clipboard keeps what it held.
    if (!links.empty()) {
        workspace_.copy(links);
    }
}

void DownloadsView::paste() {
    // Reads the ordinary clipboard, not the mouse selection that X11 keeps beside it.
    const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr) {
        return;
    }
    auto links = RillvaneShell::Links::findOn(*data);
    if (!links.empty()) {
        newDownload(links);
    }
}

// The toolbar, the empty list's button, paste and drop all end here. The two buttons pass no
// links; paste and drop pass those they found.
void DownloadsView::newDownload(const std::vector<System::Url>& links) {
    windows_.showAdd(links, std::nullopt);
}

void DownloadsView::rowButton(std::int64_t id, RowActions::Action action) {
    const std::unique_ptr<DownloadRow> row = model_.row(id);
    // The download may have left the list between the drawing of its button and the click.
    if (!row) {
        return;
    }
    const DownloadRow copy = *row;
    std::vector<std::string> refusals;
    switch (action) {
    // These three buttons differ in what they say to the user but ask for the same action.
    case RowActions::Action::downloadAnyway:
    case RowActions::Action::tryAgain:
    case RowActions::Action::resume:
        note(refusals, id, actions_.resume(id));
        break;
    case RowActions::Action::pause:
        note(refusals, id, actions_.pause(id));
        break;
    case RowActions::Action::openInBrowser:
        openOnDesktop(copy.url);
        break;
    case RowActions::Action::updateLink:
        openUpdateLinkSheet(copy);
        break;
    // A file moved or deleted since it finished: its folder opens instead.
    case RowActions::Action::showInFolder:
        reveal(copy);
        break;
    }
    // Only pausing and resuming note refusals above. The desktop and sheet cases tell their own,
    // so for them this list is empty and no second alert shows.
    tell(refusals);
}

std::vector<DownloadRow> DownloadsView::menuRows(const QPoint& position) const {
    // Off the rows indexAt() gives an invalid index, whose data is an invalid QVariant, so no
    // separate check on the index is needed.
    const QVariant id = list_->indexAt(position).data(DownloadsModel::IdRole);
    const std::unique_ptr<DownloadRow> clicked = id.isValid() ? model_.row(id.toLongLong()) : nullptr;
    if (!clicked) {
        return {};
    }
    if (selection_.contains(clicked->id)) {
        return selected();
    }
    return {*clicked};
}

void DownloadsView::showMenu(const QPoint& position) {
    const std::vector<DownloadRow> rows = menuRows(position);
    // Off the rows there is nothing to act on, so no menu opens.
    if (rows.empty()) {
        return;
    }
    std::unique_ptr<QMenu> shown = menu(rows);
    // The position is in the viewport's coordinates, as indexAt() in menuRows() also expects.
    // exec() returns once the menu closes, so the menu lives until then and is deleted on leaving.
    shown->exec(list_->viewport()->mapToGlobal(position));
}

std::unique_ptr<QMenu> DownloadsView::menu(const std::vector<DownloadRow>& rows) {
    auto made = std::make_unique<QMenu>(this);
    made->setObjectName(QStringLiteral("DownloadsMenu"));
    // An empty list of rows gets a default row, as front() on an empty vector is undefined.
    const DownloadRow first = rows.empty() ? DownloadRow{} : rows.front();
    for (const MenuItems::Item& item : MenuItems::items(rows)) {
        if (item.command == MenuAction::separator) {
            made->addSeparator();
            continue;
        }
        QAction* action = made->addAction(
            QString::fromStdString(MenuActions::labelled(item.title, MenuActions::byTitle(item.title).accessKey)));
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        // Both are captured by value: `item` refers into a list that ends with this function, and
        // the download's row may change or go while the menu is open.
        connect(action, &QAction::triggered, this, [this, item, first] { choose(item, first); });
    }
    return made;
}

void DownloadsView::choose(const MenuItems::Item& item, const DownloadRow& first) {
    // Actions that the table maps to a per-download member are done here for all the item's ids.
    // The switch is for those that need more than an id, such as the row, its files or a question
    // first.
    if (const auto each = MenuActions::find(item.command).each) {
        actOnEach(item.ids, each);
        return;
    }
    switch (item.command) {
    case MenuAction::prioritize:
        // The tick shows the state when the menu was made, and choosing the item asks for the
        // opposite: a ticked item passes false.
        tellRefusal(first.id, actions_.prioritize(first.id, !item.checked));
        return;
    case MenuAction::open:
        openFile(first);
        return;
    case MenuAction::showInFolder:
        reveal(first);
        return;
    case MenuAction::copyLink:
        workspace_.copy(first.url.absoluteString());
        return;
    case MenuAction::openLink:
        openOnDesktop(first.url);
        return;
    case MenuAction::updateLink:
        openUpdateLinkSheet(first);
        return;
    case MenuAction::removeFromList:
        remove(item.ids);
        return;
    case MenuAction::moveToTrash:
        trash(item.ids, item.files);
        return;
    default: // the actions of other menus
        return;
    }
}

void DownloadsView::trash(const std::vector<std::int64_t>& finished, const std::vector<System::Url>& files) {
    // The finished rows leave the list either way; a file that stayed is told.
    std::vector<std::string> refusals;
    // The workspace hands back the files it could not move. With two files and one that stayed,
    // the alert has one sentence about it, and both rows are still asked to leave the list.
    for (const System::Url& kept : workspace_.trash(files)) {
        refusals.push_back("Couldn't move " + named(kept) + " to the trash.");
    }
    for (std::int64_t id : finished) {
        note(refusals, id, actions_.remove(id));
    }
    tell(refusals);
}

void DownloadsView::openChecksumSheet(const DownloadRow& row) {
    // One sheet at a time, of either kind: a request while one is open is ignored. Both pointers
    // turn null when their sheet is deleted, which lets the next one open.
    if (checksumSheet_ || updateLinkSheet_) {
        return;
    }
    checksumSheet_ = new ChecksumSheet(
        row,
        [this](std::int64_t id, std::optional<RillvaneCore::Checksum> checksum) {
            // The sheet is a child of the view, so the view that this callback captures outlives
            // it.
            tellRefusal(id, actions_.checksum(id, std::move(checksum)));
        },
        this);
    // Together with the connection below, this ends the sheet once it finishes, whether accepted
    // or cancelled. Without the deletion, the pointer would stay set and block later sheets.
    checksumSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(checksumSheet_, &QDialog::finished, checksumSheet_, &QWidget::close);
    // Returns at once rather than waiting for an answer; the result arrives through the callback.
    checksumSheet_->open();
}

void DownloadsView::openUpdateLinkSheet(const DownloadRow& row) {
    // The same check as for the checksum sheet, so the two kinds shut each other out.
    if (checksumSheet_ || updateLinkSheet_) {
        return;
    }
    updateLinkSheet_ = new UpdateLinkSheet(
        row,
        [this](std::int64_t id, const System::Url& link) { tellRefusal(id, actions_.link(id, link.absoluteString())); },
        this);
    updateLinkSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(updateLinkSheet_, &QDialog::finished, updateLinkSheet_, &QWidget::close);
    updateLinkSheet_->open();
}

bool DownloadsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) {
        // Follows the viewport even while the overlay is hidden. The event is then passed on, so
        // the viewport still handles its own resize.
        overlay_->setGeometry(list_->viewport()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace RillvaneUI
