/*
 * Shows the source list filtered and sorted, keeping the rows it shows as arrival indexes, where
 * source row r is taken to hold arrival m_known - 1 - r. While no filter text and no sort are set
 * it is passive: proxy row and source row coincide and it forwards the source's insertions as they
 * come. Once active it holds m_order, the shown arrivals top first, and m_all, every known arrival
 * in the current order. New source rows are merged into both, resets rebuild them, and a change of
 * filter or sort goes through Refresh. A long list's keys are first made in timed slices driven by
 * m_keyTimer.
 */
#include "views/MessageListProxy.h"

#include "views/MessageListModel.h"

#include <QElapsedTimer>

#include <algorithm>
#include <iterator>
#include <limits>

namespace mendora {

namespace {

// Returned by ArrivalAt for a row out of range, and carried through ShowOrder so that such a
// persistent index comes out invalid.
constexpr std::uint32_t kNoArrival = std::numeric_limits<std::uint32_t>::max();

} // namespace

CMessageListProxy::CMessageListProxy(CMessageListModel& source, QObject* parent)
    : QAbstractProxyModel(parent), m_source(source)
{
    QAbstractProxyModel::setSourceModel(&source);
    // Taken from the source at once so that a proxy made over a model that already holds rows
    // shows them.
    m_known = static_cast<std::size_t>(source.rowCount());
    connect(&source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            &CMessageListProxy::OnSourceRowsAboutToBeInserted);
    connect(&source, &QAbstractItemModel::rowsInserted, this, &CMessageListProxy::OnSourceRowsInserted);
    connect(&source, &QAbstractItemModel::modelAboutToBeReset, this, &CMessageListProxy::OnSourceAboutToBeReset);
    connect(&source, &QAbstractItemModel::modelReset, this, &CMessageListProxy::OnSourceReset);
    connect(&source, &QAbstractItemModel::dataChanged, this, &CMessageListProxy::OnSourceDataChanged);
    m_keyTimer.setSingleShot(true);
    // Zero interval: each key slice runs on a later pass of the event loop, after the events
    // already waiting.
    m_keyTimer.setInterval(0);
    connect(&m_keyTimer, &QTimer::timeout, this, &CMessageListProxy::MakeKeysSlice);
}

bool CMessageListProxy::IsSortable(int column)
{
    // Only the columns strictly between the check box column and the offset column qualify.
    return column > RecoveredMessage::kColMark && column < RecoveredMessage::kColOffset;
}

// --- the model -------------------------------------------------------------------------------

QModelIndex CMessageListProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex CMessageListProxy::parent(const QModelIndex&) const
{
    return {};
}

int CMessageListProxy::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // m_known rather than the source's count, so the count changes only when this proxy has taken
    // the new rows in.
    return static_cast<int>(m_active ? m_order.size() : m_known);
}

int CMessageListProxy::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_source.columnCount();
}

std::uint32_t CMessageListProxy::ArrivalAt(int proxyRow) const
{
    if (proxyRow < 0 || proxyRow >= rowCount())
        return kNoArrival;
    if (m_active)
        return m_order[static_cast<std::size_t>(proxyRow)];
    // Passive rows run newest first: with m_known 5, row 0 is arrival 4 and row 4 is arrival 0.
    return static_cast<std::uint32_t>(m_known - 1 - static_cast<std::size_t>(proxyRow));
}

int CMessageListProxy::RowOfArrival(std::uint32_t arrival) const
{
    if (arrival >= m_known)
        return -1;
    if (!m_active)
        return static_cast<int>(m_known - 1 - arrival);
    // The reverse of m_order is built on first use after any change of m_order, at a cost of one
    // pass over m_known; arrivals not shown keep -1.
    if (!m_rowOfValid) {
        m_rowOf.assign(m_known, -1);
        for (std::size_t row = 0; row < m_order.size(); ++row)
            m_rowOf[m_order[row]] = static_cast<std::int32_t>(row);
        m_rowOfValid = true;
    }
    return m_rowOf[arrival];
}

QModelIndex CMessageListProxy::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid())
        return {};
    const std::uint32_t arrival = ArrivalAt(proxyIndex.row());
    if (arrival == kNoArrival)
        return {};
    return m_source.index(static_cast<int>(m_known - 1 - arrival), proxyIndex.column());
}

QModelIndex CMessageListProxy::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || static_cast<std::size_t>(sourceIndex.row()) >= m_known)
        return {};
    // Source row to arrival, then arrival to shown row; -1 (a hidden row) gives an invalid index.
    const int row = RowOfArrival(static_cast<std::uint32_t>(m_known - 1 - static_cast<std::size_t>(sourceIndex.row())));
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

int CMessageListProxy::SourceRow(int proxyRow) const
{
    const QModelIndex source = mapToSource(index(proxyRow, 0));
    return source.isValid() ? source.row() : -1;
}

int CMessageListProxy::ProxyRow(int sourceRow) const
{
    const QModelIndex proxy = mapFromSource(m_source.index(sourceRow, 0));
    return proxy.isValid() ? proxy.row() : -1;
}

QVariant CMessageListProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The titles stay when the filter leaves no row.
    if (orientation == Qt::Horizontal)
        return m_source.headerData(section, orientation, role);
    return QAbstractProxyModel::headerData(section, orientation, role);
}

// --- filter and sort -------------------------------------------------------------------------

void CMessageListProxy::EnsureKeys()
{
    // Keys are appended in arrival order, so the first m_keys.Size() arrivals always have keys and
    // the rest have none.
    while (m_keys.Size() < m_known)
        m_keys.Append(m_source.RowByArrival(m_keys.Size()));
}

bool CMessageListProxy::Before(std::uint32_t a, std::uint32_t b) const
{
    if (m_sortColumn >= 0) {
        const int c = m_keys.Compare(a, b, m_sortColumn);
        if (c != 0)
            return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    }
    // Equal keys, or no sort, put the higher arrival (the newer row) first, which makes this a
    // strict total order as std::sort, std::merge and std::lower_bound need.
    return a > b;
}

std::vector<std::uint32_t> CMessageListProxy::AllInOrder() const
{
    if (m_sortColumn >= 0)
        return m_keys.Ordered(m_sortColumn, m_sortOrder == Qt::DescendingOrder, m_known);
    std::vector<std::uint32_t> all(m_known);
    // With no sort the order is newest first: m_known 3 gives {2, 1, 0}.
    for (std::size_t i = 0; i < m_known; ++i)
        all[i] = static_cast<std::uint32_t>(m_known - 1 - i);
    return all;
}

void CMessageListProxy::ShowOrder(std::vector<std::uint32_t> order, bool active)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    // The arrival of each persistent index is read while m_active and m_order still describe the
    // old rows, so that the index can be found again afterwards.
    std::vector<std::uint32_t> arrivals;
    arrivals.reserve(static_cast<std::size_t>(from.size()));
    for (const QModelIndex& index : from)
        arrivals.push_back(ArrivalAt(index.row()));

    m_active = active;
    m_order = active ? std::move(order) : std::vector<std::uint32_t>();
    // m_rowOf described the old m_order and must be rebuilt on the next lookup.
    m_rowOfValid = false;
    if (!active)
        std::vector<std::int32_t>().swap(m_rowOf);

    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i) {
        const int row = arrivals[static_cast<std::size_t>(i)] == kNoArrival
                            ? -1 : RowOfArrival(arrivals[static_cast<std::size_t>(i)]);
        // A row the new order does not show becomes an invalid index, which takes it out of the
        // selection.
        to.append(row < 0 ? QModelIndex() : index(row, from[i].column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CMessageListProxy::SetFilterText(const QString& text)
{
    m_filterText = text;
    std::string needle = CMessageListKeys::Fold(text);
    // NUL bytes are removed from the folded text, so a text made only of them counts as no filter.
    std::erase(needle, '\0');
    // A text that folds to the same needle, such as a change of letter case only, keeps the rows
    // shown; m_filterText still takes the new text.
    if (needle == m_needle)
        return;
    // A longer text that holds the one before can only keep fewer of the rows shown now.
    const bool narrowing = m_active && !m_needle.empty() && needle.find(m_needle) != std::string::npos;
    m_needle = std::move(needle);
    Refresh(narrowing ? Change::Narrowed : Change::Filter);
}

void CMessageListProxy::sort(int column, Qt::SortOrder order)
{
    if (column >= 0 && !IsSortable(column))
        return;
    // Any negative column means the list's own order and is stored as -1.
    column = std::max(column, -1);
    // With no sort the order flag has no effect, so a change of the flag alone does nothing.
    if (column == m_sortColumn && (column < 0 || order == m_sortOrder))
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    Refresh(Change::Order);
}

void CMessageListProxy::Refresh(Change change)
{
    // Neither filter nor sort: key slicing stops, m_all is dropped and the proxy goes back to
    // passing rows through.
    if (!WantsActive()) {
        m_keyTimer.stop();
        m_all.clear();
        if (m_active)
            ShowOrder({}, false);
        return;
    }
    // m_keys.Size() never exceeds m_known, so this does not wrap. With 30000 rows known and 5000
    // keyed, 25000 exceeds kKeysAtOnce and slicing begins.
    if (m_known - m_keys.Size() > kKeysAtOnce) {
        // Many rows have no keys yet: they are made a slice at a time, the list going on as it
        // is meanwhile, and the filter and the sort as they then stand apply once all are made.
        if (!m_keyTimer.isActive())
            m_keyTimer.start();
        return;
    }
    EnsureKeys();
    // m_all is rebuilt when the order changed, when coming from passive, or when rows arrived that
    // it does not hold yet.
    if (change == Change::Order || !m_active || m_all.size() != m_known)
        m_all = AllInOrder();
    // Narrowing filters only the rows already shown, which are already in order, instead of every
    // known row.
    const std::vector<std::uint32_t>& candidates = change == Change::Narrowed && m_active ? m_order : m_all;
    std::vector<std::uint32_t> shown;
    shown.reserve(candidates.size());
    for (const std::uint32_t arrival : candidates)
        if (m_keys.Contains(arrival, m_needle))
            shown.push_back(arrival);
    ShowOrder(std::move(shown), true);
}

void CMessageListProxy::MakeKeysSlice()
{
    QElapsedTimer slice;
    slice.start();
    // Keys are made in batches of 256 until kKeySliceMs has passed, so one slice may run over by
    // up to a batch.
    while (m_keys.Size() < m_known && slice.elapsed() < kKeySliceMs) {
        const std::size_t end = std::min(m_known, m_keys.Size() + 256);
        while (m_keys.Size() < end)
            m_keys.Append(m_source.RowByArrival(m_keys.Size()));
    }
    if (m_keys.Size() < m_known) {
        m_keyTimer.start();
        return;
    }
    // Change::Order rebuilds m_all in full, applying the sort and filter as they now stand.
    Refresh(Change::Order);
}

// --- the source ------------------------------------------------------------------------------

void CMessageListProxy::OnSourceRowsAboutToBeInserted(const QModelIndex&, int first, int last)
{
    // An active proxy cannot place the new rows before it has their keys; it announces them itself
    // after the source has inserted them.
    if (!m_active)
        beginInsertRows({}, first, last);
}

void CMessageListProxy::OnSourceRowsInserted(const QModelIndex&, int, int)
{
    // The new rows are arrivals before to m_known - 1.
    const std::size_t before = m_known;
    m_known = static_cast<std::size_t>(m_source.rowCount());
    if (!m_active) {
        endInsertRows();
        return;
    }
    // The new rows, newest first; the rows shown so far keep their arrival indexes.
    EnsureKeys();
    std::vector<std::uint32_t> fresh;
    // Counting down yields the new rows newest first, which is already Before's order when no sort
    // is set, so only a sort needs std::sort.
    for (std::size_t a = m_known; a-- > before;)
        fresh.push_back(static_cast<std::uint32_t>(a));
    const auto before_ = [this](std::uint32_t a, std::uint32_t b) { return Before(a, b); };
    if (m_sortColumn >= 0)
        std::sort(fresh.begin(), fresh.end(), before_);
    std::vector<std::uint32_t> all;
    all.reserve(m_all.size() + fresh.size());
    // Both ranges are in Before's order, so the merge keeps m_all ordered without sorting it
    // again.
    std::merge(m_all.begin(), m_all.end(), fresh.begin(), fresh.end(), std::back_inserter(all), before_);
    m_all = std::move(all);

    std::erase_if(fresh, [this](std::uint32_t a) { return !m_keys.Contains(a, m_needle); });
    // m_known grew, so m_rowOf is too short even when nothing new is shown.
    m_rowOfValid = false;
    if (fresh.empty())
        return;
    // Rows that all go to one place are inserted there; rows spread over the list move it in
    // one layout change rather than in many insertions.
    const auto at = std::lower_bound(m_order.begin(), m_order.end(), fresh.front(), before_);
    // at is the first shown row not ahead of the first new row; if the last new row is also ahead
    // of it, no shown row falls between the new ones. With no sort, newer rows land at the top: at
    // is the first shown row, and every new row is ahead of it.
    const bool together = at == m_order.end() || Before(fresh.back(), *at);
    if (together) {
        const int first = static_cast<int>(at - m_order.begin());
        beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
        m_order.insert(m_order.begin() + first, fresh.begin(), fresh.end());
        m_rowOfValid = false;
        endInsertRows();
        return;
    }
    std::vector<std::uint32_t> order;
    order.reserve(m_order.size() + fresh.size());
    // The new rows fall between shown ones, so the list is merged and shown in a single layout
    // change that carries the persistent indexes along.
    std::merge(m_order.begin(), m_order.end(), fresh.begin(), fresh.end(), std::back_inserter(order), before_);
    ShowOrder(std::move(order), true);
}

void CMessageListProxy::OnSourceAboutToBeReset()
{
    beginResetModel();
}

void CMessageListProxy::OnSourceReset()
{
    // Key slicing stops because the keys are cleared and rebuilt below.
    m_keyTimer.stop();
    m_known = static_cast<std::size_t>(m_source.rowCount());
    m_keys.Clear();
    m_order.clear();
    m_all.clear();
    m_rowOf.clear();
    m_rowOfValid = false;
    m_active = WantsActive();
    if (m_active) {
        // After a reset the keys of every row are made at once, regardless of kKeysAtOnce.
        EnsureKeys();
        m_all = AllInOrder();
        for (const std::uint32_t arrival : m_all)
            if (m_keys.Contains(arrival, m_needle))
                m_order.push_back(arrival);
    }
    endResetModel();
}

void CMessageListProxy::OnSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                            const QList<int>& roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    constexpr int kRowByRow = 64;
    // A span of 64 rows or more is reported as one change over every shown row rather than mapped
    // row by row.
    if (bottomRight.row() - topLeft.row() >= kRowByRow) {
        if (rowCount() > 0)
            emit dataChanged(index(0, topLeft.column()), index(rowCount() - 1, bottomRight.column()), roles);
        return;
    }
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        // Rows the filter hides are skipped.
        const int shown = ProxyRow(row);
        if (shown >= 0)
            emit dataChanged(index(shown, topLeft.column()), index(shown, bottomRight.column()), roles);
    }
}

} // namespace mendora
