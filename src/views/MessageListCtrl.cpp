/*
 * Builds the message list out of a header that tints the section under the mouse, a table view
 * that sorts through its model and asks for previews on mouse and key release, and the view that
 * owns the catalogue, model, bridge, proxy, search field and list. The catalogue reports to the
 * model through the bridge, and the proxy filters and sorts the model's rows for the table. The
 * search text drives the proxy's filter, while a label counts the matching rows. Each member is
 * built from the one before it, so their order of declaration matters.
 */
#include "views/MessageListCtrl.h"

#include "views/MessageListModel.h"
#include "views/MessageListProxy.h"
#include "views/PreviewBuilder.h"
#include "views/ViewArtwork.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <array>

namespace mendora {

namespace {

// Maps the model's image numbers onto the row image strip.
class CRowImageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only an Int decoration is mapped; a number outside 0 to 2 shows no image.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant image = index.data(Qt::DecorationRole);
        if (image.typeId() != QMetaType::Int)
            return;
        const int n = image.toInt();
        if (n < 0 || n >= static_cast<int>(m_strip.size()))
            return;
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = m_strip[static_cast<std::size_t>(n)];
        option->decorationSize = QSize(viewart::kRowImageWidth, viewart::kRowImageHeight);
    }

private:
    // Built once per delegate; the model's image numbers index this array.
    std::array<QIcon, 3> m_strip{QIcon(viewart::RowImage(0)), QIcon(viewart::RowImage(1)),
                                 QIcon(viewart::RowImage(2))};
};

} // namespace

// --- header ----------------------------------------------------------------------------------

CMessageListHeader::CMessageListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("MessageListHeader"));
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    setFont(bold);
    setSectionsClickable(true);
    setSortIndicatorShown(false);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A minimum of 0 lets a column be narrowed to nothing.
    setMinimumSectionSize(0);
    setStretchLastSection(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Tracking on both the header and its viewport makes mouseMoveEvent arrive without a pressed
    // button.
    setAttribute(Qt::WA_Hover);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = MakeContextMenu(this);
        // A new menu is built on each request and deletes itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mapToGlobal(pos));
    });
}

QMenu* CMessageListHeader::MakeContextMenu(QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    QAction* dot = menu->addAction(QStringLiteral("."));
    dot->setData(kDotCommand); // no handler: choosing it changes nothing
    return menu;
}

void CMessageListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    // m_hot of -1 matches no section, and zero-width sections are not tinted.
    if (logicalIndex == m_hot && rect.width() > 0) {
        QColor hot = palette().color(QPalette::Highlight);
        hot.setAlpha(48);
        painter->fillRect(rect, hot);
        painter->setPen(palette().color(QPalette::Highlight));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    }
}

void CMessageListHeader::mouseMoveEvent(QMouseEvent* event)
{
    QHeaderView::mouseMoveEvent(event);
    // Over empty header space logicalIndexAt gives -1, which clears the tint.
    SetHot(logicalIndexAt(event->position().toPoint()));
}

void CMessageListHeader::leaveEvent(QEvent* event)
{
    QHeaderView::leaveEvent(event);
    SetHot(-1);
}

void CMessageListHeader::SetHot(int section)
{
    // Repaints only when the hot section changes, not on every move.
    if (section == m_hot)
        return;
    m_hot = section;
    viewport()->update();
}

// --- list ------------------------------------------------------------------------------------

CMessageListCtrl::CMessageListCtrl(QWidget* parent)
    : QTableView(parent), m_header(new CMessageListHeader(this))
{
    setObjectName(QStringLiteral("CMessageListCtrl"));
    setProperty("controlId", kControlId);
    setHorizontalHeader(m_header);
    setItemDelegate(new CRowImageDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setShowGrid(true);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(viewart::kRowImageWidth, viewart::kRowImageHeight));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::NoContextMenu);

    // Every row has the same height, so the view never measures rows.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    // If the font is 13 pixels high and the row image 16, each row is max(17, 20) = 20.
    rows->setDefaultSectionSize(qMax(fontMetrics().height() + 4, viewart::kRowImageHeight + 4));

    // The view does not sort by itself (it knows two orders only); the clicks are taken here.
    connect(m_header, &QHeaderView::sectionClicked, this, &CMessageListCtrl::OnHeaderClicked);
    ShowSortIndicator();
}

void CMessageListCtrl::OnHeaderClicked(int section)
{
    // Re-applied so the header shows the current sort again after a click on an unsortable column.
    if (!CMessageListProxy::IsSortable(section)) {
        ShowSortIndicator();
        return;
    }
    // Repeated clicks on one column go ascending, then descending, then back to no sort (-1); a
    // different column starts ascending.
    if (section != m_sortColumn)
        SortBy(section, Qt::AscendingOrder);
    else if (m_sortOrder == Qt::AscendingOrder)
        SortBy(section, Qt::DescendingOrder);
    else
        SortBy(-1);
}

void CMessageListCtrl::SortBy(int column, Qt::SortOrder order)
{
    // An unsortable column leaves the sort as it was; any negative column means no sort.
    if (column >= 0 && !CMessageListProxy::IsSortable(column))
        return;
    m_sortColumn = std::max(column, -1);
    m_sortOrder = order;
    if (QAbstractItemModel* shown = model())
        shown->sort(m_sortColumn, m_sortOrder);
    ShowSortIndicator();
}

void CMessageListCtrl::ShowSortIndicator()
{
    m_header->setSortIndicatorShown(m_sortColumn >= 0);
    // With column -1 the indicator is hidden.
    m_header->setSortIndicator(m_sortColumn, m_sortOrder);
}

void CMessageListCtrl::setModel(QAbstractItemModel* model)
{
    // Drops every connection from the old model, including the reset lambdas, so its resets no
    // longer touch this view's widths.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    if (!model)
        return;
    // Each new model starts with the default widths and every column shown.
    ApplyColumnWidths(QList<int>(std::begin(kColumnWidths), std::end(kColumnWidths)));
    // Clearing the list keeps the columns as the user left them.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_savedWidths = ColumnWidths(); });
    // The widths saved just before the reset are put back afterwards.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { ApplyColumnWidths(m_savedWidths); });
}

QList<int> CMessageListCtrl::ColumnWidths() const
{
    QList<int> widths;
    for (int c = 0; c < m_header->count(); ++c)
        widths << m_header->sectionSize(c);
    return widths;
}

void CMessageListCtrl::ApplyColumnWidths(const QList<int>& widths)
{
    // Applies only as many columns as both lists hold; each applied column is also shown again.
    for (int c = 0; c < m_header->count() && c < widths.size(); ++c) {
        m_header->setSectionHidden(c, false);
        m_header->resizeSection(c, widths[c]);
    }
}

int CMessageListCtrl::MarkRow() const
{
    // -1 when there is no valid mark.
    return m_mark.isValid() ? m_mark.row() : -1;
}

void CMessageListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // The mark follows the current row except during a Shift press or key, when it stays where the
    // extension began. Clicking row 3, then Shift-clicking row 8, moves the current row to 8 but
    // leaves the mark, and the preview, on row 3.
    if (!m_extending || !m_mark.isValid())
        m_mark = current;
}

QModelIndex CMessageListCtrl::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End jump to the first or last row, as with Ctrl, not to the first or last cell of
    // the row.
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

void CMessageListCtrl::mousePressEvent(QMouseEvent* event)
{
    // True only while the base handler runs, which is when currentChanged sees it.
    m_extending = event->modifiers().testFlag(Qt::ShiftModifier);
    QTableView::mousePressEvent(event);
    m_extending = false;
}

void CMessageListCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    // Emitted after the base handler, so MarkRow already reflects this click.
    QTableView::mouseReleaseEvent(event);
    // Anywhere in the list, on a row or not.
    if (event->button() == Qt::LeftButton)
        emit PreviewRequested(MarkRow(), false);
}

void CMessageListCtrl::keyPressEvent(QKeyEvent* event)
{
    // As for mouse presses: only the base handler's currentChanged sees the Shift state.
    m_extending = event->modifiers().testFlag(Qt::ShiftModifier);
    QTableView::keyPressEvent(event);
    m_extending = false;
}

void CMessageListCtrl::keyReleaseEvent(QKeyEvent* event)
{
    // A held key repeats its presses but is released once.
    if (!event->isAutoRepeat())
        emit PreviewRequested(MarkRow(), true);
    QTableView::keyReleaseEvent(event);
}

// --- view ------------------------------------------------------------------------------------

CDispImfoView::CDispImfoView(QWidget* parent)
    : QWidget(parent), CSingleView<CDispImfoView>(this), m_catalogue(std::make_shared<CCatalogue>()),
      m_model(std::make_unique<CMessageListModel>(*m_catalogue)),
      m_bridge(std::make_unique<CCatalogueBridge>(*m_model)),
      m_proxy(std::make_unique<CMessageListProxy>(*m_model)), m_search(new QLineEdit(this)),
      m_matches(new QLabel(this)), m_list(new CMessageListCtrl(this))
{
    setObjectName(QStringLiteral("CDispImfoView"));
    // The bridge is owned by this view; the destructor clears the observer before the bridge is
    // destroyed.
    m_catalogue->SetObserver(m_bridge.get());
    // The list shows the proxy, so the row numbers it reports are proxy rows.
    m_list->setModel(m_proxy.get());
    // The list's click and key previews.
    connect(m_list, &CMessageListCtrl::PreviewRequested, this, [](int row, bool byKey) {
        if (byKey)
            CPreviewBuilder::Instance().OnKey(row);
        else
            CPreviewBuilder::Instance().OnClick(row);
    });

    m_search->setObjectName(QStringLiteral("SearchField"));
    m_search->setPlaceholderText(QStringLiteral("Search From, To and Subject"));
    m_search->setClearButtonEnabled(true);
    // A file dropped here goes to the program, not into the text.
    m_search->setAcceptDrops(false);
    // Every change of the text refilters at once.
    connect(m_search, &QLineEdit::textChanged, m_proxy.get(), &CMessageListProxy::SetFilterText);

    m_matches->setObjectName(QStringLiteral("SearchMatches"));
    m_matches->setAlignment(Qt::AlignCenter);
    m_matches->hide();
    connect(m_search, &QLineEdit::textChanged, this, &CDispImfoView::ShowMatchCount);
    // The count is refreshed after inserts, removals, resets and layout changes of the proxy, and
    // on each text change.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_proxy.get(), signal, this, &CDispImfoView::ShowMatchCount);
    connect(m_proxy.get(), &QAbstractItemModel::modelReset, this, &CDispImfoView::ShowMatchCount);
    connect(m_proxy.get(), &QAbstractItemModel::layoutChanged, this, &CDispImfoView::ShowMatchCount);
}

void CDispImfoView::ShowMatchCount()
{
    // Needs non-empty text and a field that is shown within this view, so HideList hides the count
    // too.
    const bool filtered = !m_search->text().isEmpty() && m_search->isVisibleTo(this);
    // For example "42 of 1000": filtered rows over all the model's rows.
    if (filtered)
        m_matches->setText(QStringLiteral("%1 of %2").arg(m_proxy->rowCount()).arg(m_model->rowCount()));
    // The controls are laid out again only when the count appears or disappears, since the field's
    // width depends on it.
    if (filtered != m_matches->isVisibleTo(this)) {
        m_matches->setVisible(filtered);
        LayoutControls();
    }
}

CDispImfoView::~CDispImfoView()
{
    m_catalogue->SetObserver(nullptr);
    // A child widget would otherwise be deleted by QWidget's destructor, which runs after the
    // model members are already gone.
    delete m_list; // before the models it shows
    m_list = nullptr;
}

void CDispImfoView::HideList()
{
    m_list->hide();
    m_search->hide();
    ShowMatchCount();
}

void CDispImfoView::ShowList()
{
    m_search->show();
    m_list->show();
    ShowMatchCount();
}

void CDispImfoView::ClearList()
{
    m_catalogue->Clear();
    m_model->ResetRows();
    // Each list starts in its own order, unfiltered.
    m_search->clear();
    // SortBy(-1) also hides the sort indicator.
    m_list->SortBy(-1);
}

int CDispImfoView::RowCount() const
{
    return m_proxy->rowCount();
}

QString CDispImfoView::CellText(int row, int column) const
{
    // A cell outside the list gives an empty string.
    if (row < 0 || row >= m_proxy->rowCount() || column < 0 || column >= m_proxy->columnCount())
        return QString();
    return m_proxy->data(m_proxy->index(row, column), Qt::DisplayRole).toString();
}

std::vector<bool> CDispImfoView::SelectedModelRows() const
{
    // Indexed by model row, not list row, so rows hidden by the filter stay false.
    std::vector<bool> selected(static_cast<std::size_t>(m_model->rowCount()));
    if (const QItemSelectionModel* selection = m_list->selectionModel()) {
        for (const QModelIndex& row : selection->selectedRows()) {
            // Each list row maps to its model row; rows that map outside the model are skipped.
            const int modelRow = m_proxy->SourceRow(row.row());
            if (modelRow >= 0 && static_cast<std::size_t>(modelRow) < selected.size())
                selected[static_cast<std::size_t>(modelRow)] = true;
        }
    }
    return selected;
}

std::uint32_t CDispImfoView::RowMailbox(int row) const
{
    // A row outside the list, or one with no model row, gives 0.
    if (row < 0 || row >= m_proxy->rowCount())
        return 0;
    const int modelRow = m_proxy->SourceRow(row);
    if (modelRow < 0 || modelRow >= m_model->rowCount())
        return 0;
    return m_model->data(m_model->index(modelRow, 0), CMessageListModel::kMailboxRole).toUInt();
}

QString CDispImfoView::CopyNote(int row) const
{
    if (row < 0 || row >= m_proxy->rowCount())
        return QString();
    // The note is read through the proxy at column 0 of the list row.
    return m_proxy->data(m_proxy->index(row, 0), CMessageListModel::kCopyNoteRole).toString();
}

void CDispImfoView::resizeEvent(QResizeEvent*)
{
    LayoutControls();
}

void CDispImfoView::LayoutControls()
{
    const int searchHeight = m_search->sizeHint().height();
    // Room for "100000 of 100000", whatever the count shows now, so the field does not jump.
    const int countWidth = m_matches->isVisibleTo(this)
                               ? m_matches->fontMetrics().horizontalAdvance(QStringLiteral("0000000 of 0000000"))
                               : 0;
    // A 400-pixel-wide view with a 120-pixel count gives a 280-pixel field; a hidden count takes
    // no width.
    const int fieldWidth = std::max(0, width() - countWidth);
    m_search->setGeometry(0, 0, fieldWidth, searchHeight);
    m_matches->setGeometry(fieldWidth, 0, countWidth, searchHeight);
    m_list->setGeometry(0, searchHeight, width(), std::max(0, height() - searchHeight));
}

} // namespace mendora
