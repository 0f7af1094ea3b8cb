// "Find mailboxes": the dialog that searches a folder tree (an old disk mounted, say) for
// Outlook Express stores and loose mailboxes, with the same search as `mendora-cli find`
// (dbx/FindMailboxes.h). The search runs on a thread of its own and lists each store and
// mailbox as it is found, with its path, its mailboxes and their size; it can be stopped at any
// time. The place the user opens (a store's folder, one of its mailboxes, a loose mailbox) goes
// to the wizard as if the user had picked it and pressed Scan.
#pragma once

#include "dbx/FindMailboxes.h"

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mendora {

class CFindJob;

class CFindMailboxesDialog : public QDialog {
    Q_OBJECT
public:
    // The columns of the list of what was found.
    enum Column { ColKind = 0, ColPath = 1, ColMailboxes = 2, ColSize = 3 };

    explicit CFindMailboxesDialog(QWidget* owner = nullptr);
    // A search still going on is stopped and left to end by itself.
    ~CFindMailboxesDialog() override;

    // Searches folder, as the Search button does with the folder field's text.
    void StartSearch(const QString& folder);
    // Stop: what was found so far stays listed.
    void StopSearch();
    bool IsSearching() const { return m_job != nullptr; }

    // The path of the place opened, once the dialog has been accepted.
    QString ChosenPath() const { return m_chosen; }
    QTreeWidget* Results() const { return m_results; }
    QLineEdit* FolderField() const { return m_folder; }
    QString StatusText() const;

signals:
    void SearchFinished();

private:
    void OnFound(const FoundPlace& place);
    void OnProgress(const FindProgress& progress);
    void OnFinished(const FindResult& result);
    void OnSearchButton();
    void OnBrowse();
    void OnOpen();
    void UpdateButtons();
    void LetGoOfSearch();
    static QString PathOf(const QTreeWidgetItem* item);

    QLineEdit* m_folder;
    QPushButton* m_browse;
    QPushButton* m_search;
    QTreeWidget* m_results;
    QLabel* m_status;
    QPushButton* m_open;
    QPushButton* m_close;
    QString m_chosen;
    std::size_t m_stores = 0;
    std::size_t m_loose = 0;
    std::shared_ptr<CFindJob> m_job;
};

// Runs the dialog and opens what the user chose (CViewBottom::OpenPath).
void FindAndOpenMailboxes(QWidget* owner);

} // namespace mendora
