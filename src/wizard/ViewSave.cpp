/*
 * The save page of the wizard gathers what to save from the message list and the folder tree,
 * starts a save job on a helper thread, and shows what the job reports back on the UI thread.
 * StartSave asks for a folder and then starts one of two jobs. If the bottom pane holds a set of
 * mailboxes, a CSetSaveJob saves all of them. Otherwise a CSaveJob saves the rows in scope with
 * the pane's single engine. At most one job sits in m_job: LetGoOfSave abandons it before a new
 * save and when the page is left, and OnSaveFinished drops it when it ends.
 */
#include "wizard/ViewSave.h"

#include "dbx/DbxRecovery.h"
#include "msgbox/StyledMessageBox.h"
#include "views/ItemTreeView.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "wizard/PickFileDialog.h"
#include "wizard/SetSaveJob.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSelSaveOpp.h"
#include "wizard/WizardArtwork.h"
#include "wizard/WizardControls.h"
#include "wizard/WizardHost.h"
#include "wizard/WizardStep.h"

#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QTime>

#include <algorithm>
#include <filesystem>

namespace mendora {

namespace {

// Prefixes of m_counters 0 to 5 in this order; the padding lines the values up in columns inside
// the counter frame.
const QString kEmails = QStringLiteral("Emails          :  ");
const QString kExisting = QStringLiteral("Existing        :  ");
const QString kDeleted = QStringLiteral("Deleted         :  ");
const QString kSkipped = QStringLiteral("Skipped         :  ");
const QString kSavedTo = QStringLiteral("Saved to        :  ");
const QString kElapsed = QStringLiteral("Elapsed time    :  ");
constexpr std::string_view kNoFolderChecked = "No folder is checked in the folder tree";

// The black text is set through the palette's WindowText, which is the colour a QLabel paints
// with.
QLabel* PageLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(WizardFont());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    return label;
}

// The saved mailbox is named after the scanned one.
std::string MailboxName(const QString& source)
{
    // For example "/mail/Inbox.dbx" gives "Inbox"; a source with no file name part, such as an
    // empty path, has an empty stem and falls back to "Recovered".
    const std::string stem = std::filesystem::path(source.toStdString()).stem().string();
    return stem.empty() ? std::string("Recovered") : stem;
}

} // namespace

CViewSave::CViewSave(QWidget* parent) : CPaneWidget(parent), CSingleView<CViewSave>(this)
{
    setObjectName(QStringLiteral("CViewSave"));
    SetFill(wizardcolours::kPage);
    SetBannerShown(true);
    setFont(WizardFont());

    m_progressLabel = PageLabel(QStringLiteral("Progress :"), this);
    NameControl(m_progressLabel, "ProgressLabel", wizardids::kStatic);
    m_item = PageLabel(QString(), this);
    NameControl(m_item, "ProgressItem", wizardids::kStatic);
    m_status = PageLabel(QStringLiteral("Progress :"), this);
    NameControl(m_status, "StatusLine", wizardids::kStatic);
    m_progress = new QProgressBar(this);
    NameControl(m_progress, "ProgressBar", wizardids::kNext);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setFont(WizardFont());

    m_counterFrame = new QFrame(this);
    NameControl(m_counterFrame, "CounterFrame", wizardids::kStatic);
    m_counterFrame->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette framePal = m_counterFrame->palette();
    framePal.setColor(QPalette::WindowText, Qt::black);
    m_counterFrame->setPalette(framePal);

    // The fields are named Counter1, Counter2 and so on, counting from one.
    for (std::size_t i = 0; i < m_counters.size(); ++i) {
        m_counters[i] = new CTextField(Qt::black, wizardcolours::kPage, this);
        const QByteArray name = "Counter" + QByteArray::number(int(i) + 1);
        NameControl(m_counters[i], name.constData(), wizardids::kTextField);
    }
    // Before a save only the email count shows; the other fields stay empty until counts or the
    // destination arrive.
    m_counters[0]->SetText(kEmails + QLatin1Char('0'));
    m_copiesNote = PageLabel(QString(), this);
    NameControl(m_copiesNote, "CopiesNote", wizardids::kStatic);

    m_back = new CWizardButton(QStringLiteral("Back"), wizardart::ImageBack, this);
    NameControl(m_back, "BackButton", wizardids::kBack);
    m_finish = new CWizardButton(QStringLiteral("Finish"), wizardart::ImageFinish, this);
    NameControl(m_finish, "FinishButton", wizardids::kNext);
    m_stop = new CWizardButton(QStringLiteral("Stop"), wizardart::ImageStop, this);
    NameControl(m_stop, "StopButton", wizardids::kStop);
    connect(m_back, &QPushButton::clicked, this, &CViewSave::Back);
    connect(m_finish, &QPushButton::clicked, this, &CViewSave::Finish);
    connect(m_stop, &QPushButton::clicked, this, &CViewSave::Stop);

    LayoutControls();
}

CViewSave::~CViewSave()
{
    if (m_job)
        m_job->Abandon();
}

bool CViewSave::IsFinishVisible() const
{
    return !m_finish->isHidden();
}

void CViewSave::resizeEvent(QResizeEvent* event)
{
    CPaneWidget::resizeEvent(event);
    LayoutControls();
}

void CViewSave::LayoutControls()
{
    const int cx = width();
    const int cy = height();
    const int h = cy / 2;
    const auto w = [](int width) { return std::max(0, width); };
    // The counters form two columns of three inside the frame; Finish and Stop share one spot, and
    // ShowRunning keeps only one of them visible.
    m_progressLabel->setGeometry(100, h - 100, 300, 20);
    m_item->setGeometry(200, h - 100, w(cx - 400), 20);
    m_status->setGeometry(100, h - 60, w(cx - 300), 20);
    m_progress->setGeometry(100, h - 30, w(cx - 200), 20);
    m_counterFrame->setGeometry(100, h + 30, 420, 78);
    m_counters[0]->setGeometry(110, h + 40, 140, 18);
    m_counters[1]->setGeometry(110, h + 61, 140, 18);
    m_counters[2]->setGeometry(110, h + 82, 140, 18);
    m_counters[3]->setGeometry(250, h + 40, 250, 18);
    m_counters[4]->setGeometry(250, h + 61, 250, 18);
    m_counters[5]->setGeometry(250, h + 82, 250, 18);
    m_copiesNote->setGeometry(100, h + 118, w(cx - 200), 20);
    m_back->setGeometry(cx - 190, cy - 40, 80, 30);
    m_finish->setGeometry(cx - 90, cy - 40, 80, 30);
    m_stop->setGeometry(cx - 90, cy - 40, 80, 30);
}

void CViewSave::ResetTexts()
{
    // The tooltips are cleared too, because the destination and the copies note put their full
    // text there.
    m_counters[0]->SetText(kEmails + QLatin1Char('0'));
    for (std::size_t i = 1; i < m_counters.size(); ++i) {
        m_counters[i]->SetText(QString());
        m_counters[i]->setToolTip(QString());
    }
    m_status->setText(QString());
    m_copiesNote->setText(QString());
    m_copiesNote->setToolTip(QString());
    m_progress->setValue(0);
}

void CViewSave::ShowRunning(bool running)
{
    // Stop while a save runs, Finish otherwise; since they overlap, never both.
    m_stop->setVisible(running);
    m_finish->setVisible(!running);
}

void CViewSave::ShowCounts(const SaveProgress& c)
{
    m_counters[0]->SetText(kEmails + QString::number(c.written));
    m_counters[1]->SetText(kExisting + QString::number(c.existing));
    m_counters[2]->SetText(kDeleted + QString::number(c.deleted));
    m_counters[3]->SetText(kSkipped + QString::number(c.skipped));
    m_progress->setValue(c.position);
    ShowElapsed();
}

void CViewSave::ShowElapsed()
{
    // Before a save has started (StartSave invalidates the timer) the elapsed field keeps its
    // text.
    if (!m_elapsed.isValid())
        return;
    // The elapsed milliseconds are added to midnight and formatted, so 83000 ms shows as 00:01:23.
    m_counters[5]->SetText(kElapsed + QTime(0, 0).addMSecs(static_cast<int>(m_elapsed.elapsed()))
                                          .toString(QStringLiteral("hh:mm:ss")));
}

// Fills checked and highlighted with one flag per row in arrival order, count entries each, and
// returns count; without a list it returns 0 and leaves both vectors as they were.
std::size_t CViewSave::ListChoice(std::vector<bool>& checked, std::vector<bool>& highlighted)
{
    CDispImfoView* list = CDispImfoView::Instance();
    if (!list)
        return 0;
    CMessageListModel& model = list->Model();
    // Every row the catalogue holds is in the list before it is read.
    const std::size_t count = list->Catalogue().RowCount();
    model.ShowRowsUpTo(count);
    checked = model.CheckedByArrival();
    // Rows the model has no check state for count as unchecked.
    checked.resize(count, false);
    highlighted.assign(count, false);
    // What the list shows selected, by the rows of the model (the list may be filtered and
    // sorted).
    const std::vector<bool> selected = list->SelectedModelRows();
    for (std::size_t row = 0; row < selected.size(); ++row) {
        if (!selected[row])
            continue;
        const std::size_t k = model.ArrivalOf(static_cast<int>(row));
        // A selected row whose arrival index lies at or beyond count is left out.
        if (k < count)
            highlighted[k] = true;
    }
    return count;
}

std::vector<RecoveredMessage> CViewSave::RowsToSave(SaveScope scope)
{
    CDispImfoView* list = CDispImfoView::Instance();
    if (!list)
        return {};
    std::vector<bool> checked, highlighted;
    const std::size_t count = ListChoice(checked, highlighted);
    // In the order the rows came, which is each mailbox's own order: the list shows the newest
    // first.
    std::vector<RecoveredMessage> rows = list->Catalogue().Rows();
    std::reverse(rows.begin(), rows.end());
    // Keeps no more rows than the flags cover, so index i of rows, checked and highlighted refers
    // to the same message when RowsInScope matches them.
    rows.resize(std::min(rows.size(), count));
    return RowsInScope(rows, scope, checked, highlighted);
}

void CViewSave::StartSave(SaveFormat format, SaveScope scope, bool keepCopies)
{
    IWizardHost* host = IWizardHost::Instance();
    // Starts only on the save-progress page, and the earlier job and texts are cleared before the
    // user is asked for a folder.
    if (!host || host->Step() != StepSaveProgress)
        return;
    LetGoOfSave();
    ResetTexts();
    m_item->setText(QString());
    m_elapsed.invalidate();

    const std::optional<QString> folder = PickSaveFolder(this);
    // Cancelling the folder choice returns the wizard to the options page.
    if (!folder) {
        ShowRunning(false);
        host->SetStep(StepSaveOptions);
        host->ApplyStepRowHeights();
        return;
    }
    CViewBottom* pane = CViewBottom::Instance();
    // A scan of several mailboxes saves through the set; a single-mailbox scan saves through the
    // pane's engine 0.
    if (std::shared_ptr<const CScanSet> set = pane ? pane->Set() : nullptr) {
        StartSetSave(std::move(set), format, scope, keepCopies, *folder);
        return;
    }
    std::shared_ptr<CDbxRecovery> engine = pane ? pane->SharedEngine() : nullptr;
    if (!engine) {
        m_status->setText(QString::fromUtf8(savetexts::kFailed.data(), qsizetype(savetexts::kFailed.size())));
        ShowRunning(false);
        return;
    }
    std::vector<RecoveredMessage> rows = RowsToSave(scope);
    // Only the selected scope refuses an empty choice; the other scopes start a job even with no
    // rows.
    if (rows.empty() && scope == SaveScope::SaveSelected) {
        ShowNothingToSave(savetexts::kNothingSelected);
        return;
    }

    SaveRequest request;
    request.format = format;
    request.folder = folder->toStdString();
    request.mailboxName = MailboxName(pane->SourcePath());
    // Shows the chosen folder until OnSaveStarted reports the destination the job actually uses.
    m_counters[4]->SetText(kSavedTo + *folder);
    m_counters[4]->setToolTip(*folder);
    ShowRunning(true);
    m_elapsed.start();
    ShowElapsed();
    m_job = CSaveJob::Start(std::move(engine), std::move(rows), std::move(request), this);
}

// SaveFinished is emitted although no job ran, so whatever waits for the end of a save sees this
// refusal as an ended save.
void CViewSave::ShowNothingToSave(std::string_view text)
{
    m_status->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    ShowRunning(false);
    emit SaveFinished();
}

void CViewSave::StartSetSave(std::shared_ptr<const CScanSet> set, SaveFormat format, SaveScope scope,
                             bool keepCopies, const QString& folder)
{
    CDispImfoView* list = CDispImfoView::Instance();
    CItemTreeView* tree = CItemTreeView::Instance();
    SetSaveOrder order;
    order.format = format;
    order.folder = folder.toStdString();
    order.scope = scope;
    // Without a folder tree every mailbox is chosen; with one, at least one mailbox must be
    // checked.
    order.chosen = tree ? tree->CheckedMailboxes(set->Count()) : std::vector<bool>(set->Count(), true);
    if (std::find(order.chosen.begin(), order.chosen.end(), true) == order.chosen.end()) {
        ShowNothingToSave(kNoFolderChecked);
        return;
    }
    order.count = ListChoice(order.checked, order.highlighted);
    const auto any = [](const std::vector<bool>& v) { return std::find(v.begin(), v.end(), true) != v.end(); };
    // Saving the selection needs at least one row checked or highlighted in the list.
    if (scope == SaveScope::SaveSelected && !any(order.checked) && !any(order.highlighted)) {
        ShowNothingToSave(savetexts::kNothingSelected);
        return;
    }
    if (list) {
        // The job gets the shared catalogue, its generation at this moment and the copy marks, not
        // rows copied out as in a single-mailbox save.
        order.catalogue = list->SharedCatalogue();
        order.generation = order.catalogue->Generation();
        order.copies = list->Model().Copies();
    }
    order.keepCopies = keepCopies;
    m_counters[4]->SetText(kSavedTo + folder);
    m_counters[4]->setToolTip(folder);
    ShowRunning(true);
    m_elapsed.start();
    ShowElapsed();
    m_job = CSetSaveJob::Start(std::move(set), std::move(order), this);
}

// Abandon detaches the page from the job, and showing Finish again lets the page be left or a new
// save be started.
void CViewSave::LetGoOfSave()
{
    if (!m_job)
        return;
    m_job->Abandon();
    m_job.reset();
    ShowRunning(false);
}

void CViewSave::Back()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host || host->Step() != StepSaveProgress)
        return;
    LetGoOfSave();
    host->SetStep(StepSaveOptions);
    host->ApplyStepRowHeights();
    ResetTexts();
}

void CViewSave::Finish()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host || host->Step() != StepSaveProgress)
        return;
    LetGoOfSave();
    host->SetStep(StepSaveOptions);
    host->ApplyStepRowHeights();
    // CViewBottom::Back acts only in the scan step, so it comes last, after the options page has
    // gone back.
    if (CViewSelSaveOpp* options = CViewSelSaveOpp::Instance())
        options->Back();
    if (CViewBottom* pane = CViewBottom::Instance())
        pane->Back();
}

void CViewSave::Stop()
{
    if (ProgramMessageBox(QStringLiteral("Do you really want to stop saving process"),
                          MbYesNo | MbIconQuestion) != IdYes)
        return;
    CViewBottom* pane = CViewBottom::Instance();
    // Engine() is the one-mailbox engine only; a save of several mailboxes is stopped through the
    // job's RequestStop alone.
    if (CDbxRecovery* engine = pane ? pane->Engine() : nullptr)
        engine->RequestSaveStop();
    if (m_job)
        m_job->RequestStop();
}

// --- the save, on the UI thread ------------------------------------------------------------

void CViewSave::OnSaveStarted(std::size_t, const QString& destination)
{
    m_counters[4]->SetText(kSavedTo + destination);
    m_counters[4]->setToolTip(destination);
}

void CViewSave::OnSaveItem(const QString& subject)
{
    m_item->setText(subject);
}

void CViewSave::OnSaveStatus(const QString& text)
{
    m_status->setText(text);
}

void CViewSave::OnSaveProgress(const SaveProgress& progress)
{
    ShowCounts(progress);
}

void CViewSave::OnSaveCopies(const QString& text)
{
    m_copiesNote->setText(text);
    m_copiesNote->setToolTip(text);
}

void CViewSave::OnSaveFinished(const SaveResult& result)
{
    ShowCounts(result.counts);
    const QString destination = QString::fromStdString(result.destination);
    // An empty destination leaves the folder shown at the start of the save.
    if (!destination.isEmpty()) {
        m_counters[4]->SetText(kSavedTo + destination);
        m_counters[4]->setToolTip(destination);
    }
    if (!result.Ok())
        m_item->setText(QString::fromStdString(result.error));
    ShowRunning(false);
    // With the job dropped, a later Stop reaches only the engine, and the next StartSave has
    // nothing to abandon.
    m_job.reset();
    emit SaveFinished();
}

} // namespace mendora
