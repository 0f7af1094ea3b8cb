// The message list: a table view over the list's model, and the view that holds it with the
// search field above it.
#pragma once

#include "views/SingleView.h"

#include <QHeaderView>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;

namespace mendora {

class CCatalogue;
class CCatalogueBridge;
class CMessageListModel;
class CMessageListProxy;

// The list's header: bold, the section under the mouse drawn hot, a right-click menu whose
// only entry is "." (command 65535, which nothing handles). A click sorts (CMessageListCtrl).
class CMessageListHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int kDotCommand = 65535;

    explicit CMessageListHeader(QWidget* parent = nullptr);
    int HotSection() const { return m_hot; }
    // The header's right-click menu (a new one each time; the caller owns it).
    QMenu* MakeContextMenu(QWidget* parent) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetHot(int section);
    int m_hot = -1;
};

class CMessageListCtrl : public QTableView {
    Q_OBJECT
public:
    static constexpr int kControlId = 32822;
    static constexpr int kColumnWidths[] = {40, 25, 100, 150, 300, 170, 100, 0};

    explicit CMessageListCtrl(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

    // The row that holds the selection mark, -1 for none.
    int MarkRow() const;
    CMessageListHeader* Header() const { return m_header; }

    // Sorts the rows by column (-1: the list's own order) and shows it in the header. A click
    // on a column's title sorts by it, a second click reverses the order, a third returns to
    // the list's own order; the check box and locator columns do not sort.
    void SortBy(int column, Qt::SortOrder order = Qt::AscendingOrder);
    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

signals:
    // A left click in the list (byKey false) or a key release (byKey true) asks for the
    // preview of the row that holds the selection mark; row is -1 when no row holds it.
    void PreviewRequested(int row, bool byKey);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // Home and End go to the first and the last row, as in any list.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void ApplyColumnWidths(const QList<int>& widths);
    QList<int> ColumnWidths() const;
    void OnHeaderClicked(int section);
    void ShowSortIndicator();

    CMessageListHeader* m_header;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // The selection mark: the row last clicked or moved to without Shift; a Shift-click or
    // Shift-move extends the selection from it and leaves it where it is.
    QPersistentModelIndex m_mark;
    bool m_extending = false;
    QList<int> m_savedWidths;
};

// The message-list view: the one list of recovered messages under its search field, together
// filling the view. It owns the catalogue, which is the list's store, the model that shows it
// and the proxy through which the list shows it filtered and sorted. Rows the list speaks of
// (RowCount, CellText, the selection mark) are rows as shown, through the proxy.
class CDispImfoView : public QWidget, public CSingleView<CDispImfoView> {
    Q_OBJECT
public:
    explicit CDispImfoView(QWidget* parent = nullptr);
    ~CDispImfoView() override;

    CCatalogue& Catalogue() { return *m_catalogue; }
    // The rows in the list's own order, all of them.
    // The same, for a thread that may outlive the view (it reads rows by arrival, see
    // CCatalogue::Generation).
    std::shared_ptr<const CCatalogue> SharedCatalogue() const { return m_catalogue; }
    CMessageListModel& Model() { return *m_model; }
    // The rows as shown: filtered by the search field, sorted by the header.
    CMessageListProxy& Proxy() { return *m_proxy; }
    QLineEdit* SearchField() const { return m_search; }
    // Beside the search field while it holds text: how many rows it keeps ("124 of 600").
    QLabel* MatchCount() const { return m_matches; }
    // Carries the catalogue's reports (rows, counter text) to the UI thread.
    CCatalogueBridge& Bridge() { return *m_bridge; }
    CMessageListCtrl* ListCtrl() const { return m_list; }

    void HideList();
    void ShowList();
    // Removes every row, and with them the search text and the sort.
    void ClearList();
    // The rows shown.
    int RowCount() const;
    // The text of a cell as the list shows it; empty for a row or column out of range.
    QString CellText(int row, int column) const;
    // For each row of the model (the list's own order): whether the list shows it selected.
    std::vector<bool> SelectedModelRows() const;
    // The number of the mailbox a row of the list (as shown) came from (0 for a row out of range).
    std::uint32_t RowMailbox(int row) const;
    // What a row of the list (as shown) is a copy of ("Copy of a message Work still holds"),
    // empty for a row that is no copy.
    QString CopyNote(int row) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowMatchCount();
    void LayoutControls();

    std::shared_ptr<CCatalogue> m_catalogue;
    std::unique_ptr<CMessageListModel> m_model;
    std::unique_ptr<CCatalogueBridge> m_bridge;
    std::unique_ptr<CMessageListProxy> m_proxy;
    QLineEdit* m_search;
    QLabel* m_matches;
    CMessageListCtrl* m_list;
};

} // namespace mendora
