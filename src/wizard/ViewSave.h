// The save progress page (step 4): it runs the save of the recovered messages on a thread of
// its own and shows how far it has come.
#pragma once

#include "catalogue/SaveWriters.h"
#include "views/SingleView.h"
#include "wizard/PaneWidget.h"
#include "wizard/WizardJobs.h"

#include <QElapsedTimer>

#include <array>
#include <memory>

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
    // folder returns to the options page (step 3).
    void StartSave(SaveFormat format, SaveScope scope);

    // Ends the wizard: back to the file-selection page in one go. Step 4 only.
    void Finish();
    // Back to the options page, with the counters reset. Step 4 only.
    void Back();
    // Asks the save to stop, once the user confirms.
    void Stop();
    bool IsFinishVisible() const;
    bool IsSaving() const { return m_job != nullptr; }

    // The rows a save of this scope takes from the message list, oldest first (the order of
    // the mailbox they came from).
    static std::vector<RecoveredMessage> RowsToSave(SaveScope scope);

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

    // ISaveEvents
    void OnSaveStarted(std::size_t total, const QString& destination) override;
    void OnSaveItem(const QString& subject) override;
    void OnSaveStatus(const QString& text) override;
    void OnSaveProgress(const SaveProgress& progress) override;
    void OnSaveFinished(const SaveResult& result) override;

    QLabel* m_progressLabel;
    QLabel* m_item;
    QLabel* m_status;
    QProgressBar* m_progress;
    QFrame* m_counterFrame;
    std::array<CTextField*, 6> m_counters{};
    CWizardButton* m_back;
    CWizardButton* m_finish;
    CWizardButton* m_stop;

    QElapsedTimer m_elapsed;
    std::shared_ptr<CSaveJob> m_job;
};

} // namespace mendora
