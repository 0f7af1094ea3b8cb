// The message list as a Qt model over the catalogue. The catalogue stays the one store of the
// rows; the model only decides which of them the view has been told about and in which order,
// and keeps the check boxes, which are the view's own state.
//
// A scan of several mailboxes (a store's folders, the mailboxes found in a disk image) puts the
// rows of them all into the one catalogue, each row naming its mailbox. The list shows one
// mailbox's rows after another, by mailbox number, each mailbox's newest first; it can be told
// to show only some of the mailboxes (the folders chosen in the folder tree). With one mailbox
// that is the order the rows arrived in, the newest at the top.
#pragma once

#include "catalogue/Catalogue.h"
#include "views/CopyMarks.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mendora {

class CMessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static inline const QColor kDeletedColour{255, 0, 0};
    // The role that gives a row's mailbox number (RecoveredMessage::mailbox).
    static constexpr int kMailboxRole = Qt::UserRole + 1;
    // The role that gives the note on a copy ("Copy of a message Work still holds"); none for
    // any other row.
    static constexpr int kCopyNoteRole = Qt::UserRole + 2;

    // The shade of a copy's row: the deleted red dimmed, halfway to the list's text colour and a
    // third of the way to its background, so that it reads on a light list and a dark one alike.
    static QColor CopyColour(const QPalette& palette);

    explicit CMessageListModel(const CCatalogue& catalogue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row at list position row (0 = top).
    RecoveredMessage RowAt(int row) const;
    // The k-th row to arrive (0 = the first, at the bottom).
    RecoveredMessage RowByArrival(std::size_t k) const { return m_catalogue.RowByArrival(k); }
    bool IsChecked(int row) const;
    // Where the row at list position row came in the catalogue: CCatalogue::RowByArrival's k.
    std::size_t ArrivalOf(int row) const;
    // The check box of the k-th row the catalogue took in, shown or not.
    bool IsCheckedByArrival(std::size_t k) const;
    // Every row's check box, by arrival.
    std::vector<bool> CheckedByArrival() const { return {m_checked.begin(), m_checked.end()}; }

    // The copies among the rows, once the scan has decided them; null before (and after a clear).
    void SetCopies(std::shared_ptr<const CCopyMarks> copies);
    const std::shared_ptr<const CCopyMarks>& Copies() const { return m_copies; }
    // The original of the row at list position row, when that row is a copy.
    std::optional<CopyOrigin> CopyOriginAt(int row) const;

    // Takes in the catalogue's first count rows; those of the mailboxes shown enter the list at
    // the top of their mailbox's rows. UI thread only.
    void ShowRowsUpTo(std::size_t count);
    // The catalogue was cleared; every mailbox is shown again.
    void ResetRows();

    // Shows only the rows of these mailboxes, in the order of their numbers.
    void ShowMailboxes(std::vector<std::uint32_t> mailboxes);
    // Shows the rows of every mailbox (the start).
    void ShowAllMailboxes();
    bool ShowsAllMailboxes() const { return m_all; }

    // Of the rows taken in, those of the mailbox: existing and deleted.
    struct Counts {
        std::size_t existing = 0;
        std::size_t deleted = 0;
    };
    Counts MailboxCounts(std::uint32_t mailbox) const;

signals:
    // Rows were taken in: the counts of some mailboxes changed.
    void CountsChanged();

private:
    struct Group {
        std::vector<std::uint32_t> arrivals; // the mailbox's rows, oldest first
        Counts counts;
    };
    Group& GroupOf(std::uint32_t mailbox);
    // The groups shown and where each starts in the list, after a change of either.
    void Relayout();
    // (index into m_shown, position within its group) of a list row
    std::pair<std::size_t, std::size_t> Locate(int row) const;

    const CCatalogue& m_catalogue;
    std::size_t m_taken = 0;           // catalogue rows taken in
    std::vector<Group> m_groups;       // by mailbox number
    bool m_all = true;
    std::vector<std::uint32_t> m_chosen; // the mailboxes shown when not all, ascending
    std::vector<std::uint32_t> m_shown;  // the mailboxes shown, in list order
    std::vector<std::size_t> m_starts;   // list row of each shown group's first row, then the total
    std::vector<char> m_checked;         // by arrival index
    std::shared_ptr<const CCopyMarks> m_copies;
};

// Carries the catalogue's reports from the thread that adds rows to the UI thread, in order.
// Row insertions are coalesced: however many rows arrive, at most one update is queued at a
// time, and it shows every row added by the time it runs, up to kRowsPerUpdate of them (the
// rest in the next). A stream of rows is shown at most every kShowEveryMs: each showing
// repaints the list, and nobody tells rows shown 25 times a second from rows shown on every
// pass of the event loop, which would spend the UI thread's time on painting. The counter text
// is coalesced too: the latest one is what is sent.
class CCatalogueBridge : public QObject, public ICatalogueObserver {
    Q_OBJECT
public:
    static constexpr std::size_t kRowsPerUpdate = 2048;
    static constexpr int kShowEveryMs = 40;

    explicit CCatalogueBridge(CMessageListModel& model, QObject* parent = nullptr);

    void OnRowInserted(const RecoveredMessage& row) override;
    void OnCounterText(std::string_view text) override;
    void OnCleared() override;

signals:
    void CounterTextChanged(const QString& text);

private:
    // UI thread: shows the rows now, or once kShowEveryMs have passed since the last showing.
    void ScheduleRows();
    void ApplyRows();

    CMessageListModel& m_model;
    std::atomic<std::size_t> m_rowsAdded{0};
    std::atomic<bool> m_updateQueued{false};
    QTimer m_showTimer;        // single shot: the next showing of a stream of rows
    QElapsedTimer m_lastShown; // since the last showing; invalid before the first
    std::mutex m_counterLock;
    std::string m_counterText; // the latest, not yet sent
    bool m_counterQueued = false;
};

} // namespace mendora
