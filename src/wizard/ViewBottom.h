// The wizard pane: the file-selection page in step 1, the scan strip in step 2. It holds the
// recovery engine of the current scan and runs the scan on a worker thread. A path that names a
// folder is scanned as a store, its mailboxes into the folder tree; a file that does not start
// like a mailbox may be searched for the mailboxes in it instead; the pane then holds the set
// of mailboxes with their engines.
#pragma once

#include "views/SingleView.h"
#include "wizard/PaneWidget.h"
#include "wizard/SetScanJob.h"
#include "wizard/WizardJobs.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

class QLineEdit;
class QProgressBar;

namespace mendora {

class CDbxRecovery;
class CTextField;
class CWizardButton;

class CViewBottom : public CPaneWidget, public CSingleView<CViewBottom>, private ISetScanEvents {
    Q_OBJECT

public:
    static constexpr int kProgressTimerPeriodMs = 100;

    explicit CViewBottom(QWidget* parent = nullptr);
    ~CViewBottom() override;

    // Scan in step 1, Save in step 2 (when its button is shown); nothing otherwise.
    void Next();
    // Back to step 1 from step 2; ignored in other steps.
    void Back();
    // Stop a running scan, once the user confirms.
    void Stop();
    // Lets the user choose the mailbox (or a store's folder); puts its path into the path box.
    void Browse();

    // Opens path as if the user had put it into the path box and pressed Scan: the program's
    // path argument, a file or folder dropped on the window, a path handed over by a second
    // start and the choice of "Find mailboxes" all come this way. From another step the wizard
    // first goes back to step 1 as the user would go; a scan or a save still running is
    // stopped only when the user confirms it with the question of its Stop button. False when
    // the user keeps it running: the path then waits in the path box.
    bool OpenPath(const QString& path);

    bool IsSaveVisible() const;
    // A worker runs a scan (also while it is stopping).
    bool IsRunning() const { return m_scan != nullptr; }

    // The engine of a scan of one mailbox.
    CDbxRecovery* Engine() const { return m_engine.get(); }
    // The engine that reads the mailbox (RecoveredMessage::mailbox) of the current scan.
    std::shared_ptr<CDbxRecovery> SharedEngine(std::uint32_t mailbox = 0) const;
    void SetEngine(std::shared_ptr<CDbxRecovery> engine);
    // The mailboxes of a scan of several, once the scan has found them; null otherwise.
    std::shared_ptr<const CScanSet> Set() const { return m_set; }
    // Lets go of the engines: a scan still running is left to end by itself (it stops at its
    // next stop point and reaches no window any more); an engine, and with it its private temp
    // folder, goes when neither the pane nor a worker holds it.
    void ReleaseEngine();

    // The mailbox of the current scan, as the path box held it at Scan.
    QString SourcePath() const { return m_sourcePath; }
    // The page file shown for name ("progress.html", "completed.html"): the file of that name
    // in the start directory, or the program's own copy when there is none.
    QString PagePath(const QString& name) const;
    QString StartDirectory() const;

    // Repaints and lays out for the current step.
    void StepChanged(int step);

signals:
    // The worker of the current scan has ended and the strip shows the result.
    void ScanFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Scan();
    void LayoutControls();
    void OnProgressTimer();
    void UpdateCounter();
    int CurrentStep() const;

    // What the scan reads, when not one mailbox: a store, or a file searched for mailboxes
    // (the user is asked); none for one mailbox.
    std::optional<CScanSet::Kind> SetToScan(const QString& path);

    // ISetScanEvents
    void OnScanStarting() override;
    void OnScanRows(std::vector<RecoveredMessage> rows) override;
    void OnScanStatus(const QString& text) override;
    void OnScanProgress(int position) override;
    void OnScanMessageBox(const QString& text, unsigned style) override;
    void OnScanCopies(std::shared_ptr<const CCopyMarks> copies) override;
    void OnScanFinished() override;
    void OnScanMailboxes(std::shared_ptr<const CScanSet> set) override;
    void OnScanMailboxFailed(std::uint32_t mailbox, const QString& text) override;

    CTextField* m_prompt;
    QLineEdit* m_pathBox;
    CWizardButton* m_browse;
    CWizardButton* m_find;
    CWizardButton* m_next;
    CWizardButton* m_stop;
    CWizardButton* m_back;
    CTextField* m_counter;
    CTextField* m_status;
    QProgressBar* m_progress;
    QTimer m_progressTimer;
    bool m_counterQueued = false;

    QString m_startDirectory;
    QString m_sourcePath;
    std::shared_ptr<CDbxRecovery> m_engine;
    std::shared_ptr<const CScanSet> m_set;
    std::shared_ptr<CWizardJob> m_scan; // the worker of the current run; null once it has ended
};

} // namespace mendora
