// The save progress page (step 4): it runs the save of the recovered messages on a thread of
// its own and shows how far it has come. After a scan of several mailboxes (a store, the
// mailboxes found in a file) it saves the mailboxes whose folders are checked in the folder
// tree, each into its place in the tree of folders the command line's save makes.
#pragma once

#include "catalogue/SaveWriters.h"
#include "views/SingleView.h"
#include "wizard/PaneWidget.h"
#include "wizard/ScanSet.h"
#include "wizard/WizardJobs.h"

#include <QElapsedTimer>

#include <array>
#include <memory>
#include <string_view>

class QFrame;
class QLabel;
class QProgressBar;

namespace mendora {

class CTextField;
class CWizardButton;

class CViewSave : public CPaneWidget, public CSingleView<CViewSave>, private ISaveEvents {
    Q_OBJECT

public:
    explicit CViewSave(QWidget* parent = nullptr);
    ~CViewSave() override;

    // Asks for the destination folder and starts saving the rows of the scope. Cancelling the
    // folder returns to the options page (step 3). The save of a store leaves out the deleted
    // messages that are copies of mail it still holds unless keepCopies; a mailbox's keeps them.
    void StartSave(SaveFormat format, SaveScope scope, bool keepCopies = false);

    // Ends the wizard: back to the file-selection page in one go. Step 4 only.
    void Finish();
    // Back to the options page, with the counters reset. Step 4 only.
    void Back();
    // Asks the save to stop, once the user confirms.
    void Stop();
    bool IsFinishVisible() const;
    bool IsSaving() const { return m_job != nullptr; }

    // The rows a save of this scope takes from the message list, oldest first (the order of
    // the mailbox they came from; of several mailboxes, each one's in that order).
    static std::vector<RecoveredMessage> RowsToSave(SaveScope scope);
    // Of every row the list holds (the catalogue's rows, all taken into the list), by arrival:
    // whether its check box is set and whether it is highlighted. Returns the number of rows.
    static std::size_t ListChoice(std::vector<bool>& checked, std::vector<bool>& highlighted);

signals:
    // The save has ended and the page shows its result.
    void SaveFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutControls();
    void ResetTexts();
    void ShowRunning(bool running);
    void ShowCounts(const SaveProgress& counts);
    void ShowElapsed();
    void LetGoOfSave();
    void StartSetSave(std::shared_ptr<const CScanSet> set, SaveFormat format, SaveScope scope,
                      bool keepCopies, const QString& folder);
    void ShowNothingToSave(std::string_view text);

    // ISaveEvents
    void OnSaveStarted(std::size_t total, const QString& destination) override;
    void OnSaveItem(const QString& subject) override;
    void OnSaveStatus(const QString& text) override;
    void OnSaveProgress(const SaveProgress& progress) override;
    void OnSaveCopies(const QString& text) override;
    void OnSaveFinished(const SaveResult& result) override;

    QLabel* m_progressLabel;
    QLabel* m_item;
    QLabel* m_status;
    QProgressBar* m_progress;
    QFrame* m_counterFrame;
    std::array<CTextField*, 6> m_counters{};
    QLabel* m_copiesNote; // what became of the copies of mail still held, under the counters
    CWizardButton* m_back;
    CWizardButton* m_finish;
    CWizardButton* m_stop;

    QElapsedTimer m_elapsed;
    std::shared_ptr<CWizardJob> m_job;
};

} // namespace mendora
