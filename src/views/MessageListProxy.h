// The message list as the user filters and sorts it: a proxy over CMessageListModel. The filter
// keeps the rows whose sender, recipients or subject hold the search text in any letter case;
// the sort orders the rows by a column's value (the date by the time received, not by its
// text), and with no sort the rows keep the list's own order, the newest first. Both hold while
// rows arrive during a scan: each new row takes its place among the others.
//
// With neither a filter nor a sort the proxy passes the rows through one for one and keeps
// nothing of its own. Otherwise it keeps the rows it shows by their arrival index (which names a
// row for as long as the list holds it) and the keys of every row (MessageListKeys.h). A change
// of the filter or the sort is one layout change, with the persistent indexes (the selection,
// the current row, the selection mark) moved along; rows the filter hides drop out of the
// selection, and check marks stay with their rows, shown or not.
//
// The keys of a long list are made the first time it is searched or sorted, a slice at a time
// between the user's events, so the list goes on answering meanwhile; the search text and the
// sort as they stand when the last key is made are then applied at once.
#pragma once

#include "views/MessageListKeys.h"

#include <QAbstractProxyModel>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

namespace mendora {

class CMessageListModel;

class CMessageListProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    // Keys for up to this many rows are made at once; more are made in slices of this length.
    static constexpr std::size_t kKeysAtOnce = 20000;
    static constexpr int kKeySliceMs = 10;

    explicit CMessageListProxy(CMessageListModel& source, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // column -1: the list's own order. Columns that cannot be sorted by are ignored.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The columns a click on the header sorts by: all but the check box and the locator.
    static bool IsSortable(int column);
    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    // Keeps the rows whose From, To or Subject holds text, in any letter case; empty: all rows.
    void SetFilterText(const QString& text);
    QString FilterText() const { return m_filterText; }

    // The source row shown at proxy row (-1 when out of range), and the proxy row showing a
    // source row (-1 when the filter hides it).
    int SourceRow(int proxyRow) const;
    int ProxyRow(int sourceRow) const;

    // Keys are being made: the filter and the sort asked for apply once they are.
    bool IsMakingKeys() const { return m_keyTimer.isActive(); }
    // Bytes of the keys, for the benchmark.
    std::size_t KeyBytes() const { return m_keys.MemoryBytes(); }

private:
    enum class Change { Narrowed, Filter, Order };

    // Whether the filter or the sort asks for rows of the proxy's own.
    bool WantsActive() const { return !m_needle.empty() || m_sortColumn >= 0; }
    std::uint32_t ArrivalAt(int proxyRow) const;
    int RowOfArrival(std::uint32_t arrival) const;
    void EnsureKeys();
    // Arrival a before arrival b in the current sort (ties and no sort: the newer first).
    bool Before(std::uint32_t a, std::uint32_t b) const;
    // Every known row in the current order.
    std::vector<std::uint32_t> AllInOrder() const;
    // Shows order (or, not active, the rows one for one), moving the persistent indexes along,
    // in one layout change.
    void ShowOrder(std::vector<std::uint32_t> order, bool active);
    // Shows the rows as the filter and the sort now ask; what changed since the rows shown
    // were chosen says how much must be done again.
    void Refresh(Change change);
    void MakeKeysSlice();

    void OnSourceRowsAboutToBeInserted(const QModelIndex& parent, int first, int last);
    void OnSourceRowsInserted(const QModelIndex& parent, int first, int last);
    void OnSourceAboutToBeReset();
    void OnSourceReset();
    void OnSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles);

    CMessageListModel& m_source;
    CMessageListKeys m_keys;
    std::size_t m_known = 0; // source rows taken in
    QString m_filterText;
    std::string m_needle; // the filter text folded
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_active = false; // the rows shown are m_order, not the source's one for one
    std::vector<std::uint32_t> m_order; // arrival indexes shown, top first (while active)
    std::vector<std::uint32_t> m_all;   // every known row in the current order (while active)
    mutable std::vector<std::int32_t> m_rowOf; // arrival index -> shown row or -1
    mutable bool m_rowOfValid = false;
    QTimer m_keyTimer; // runs while keys are made a slice at a time
};

} // namespace mendora
