#include "wizard/ViewBottom.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MimeService.h"
#include "dbx/DbxRecovery.h"
#include "msgbox/StyledMessageBox.h"
#include "views/Htm.h"
#include "views/ItemTreeView.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/MessagePage.h"
#include "views/PreviewLayouts.h"
#include "wizard/FindMailboxesDialog.h"
#include "wizard/PickFileDialog.h"
#include "wizard/ViewSave.h"
#include "wizard/ViewSelSaveOpp.h"
#include "wizard/WizardControls.h"
#include "wizard/WizardHost.h"
#include "wizard/WizardStep.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <malloc.h>

// The built-in copies of the progress and completed pages live in this library's resources.
static void InitWizardPageResources()
{
    Q_INIT_RESOURCE(wizard_pages);
}

namespace mendora {

namespace {

const QString kCounterAtStart = QStringLiteral("Emails          :  0");

QString WithSeparator(QString dir)
{
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

} // namespace

CViewBottom::CViewBottom(QWidget* parent) : CPaneWidget(parent), CSingleView<CViewBottom>(this)
{
    InitWizardPageResources();
    setObjectName(QStringLiteral("CViewBottom"));
    SetFill(wizardcolours::kPage);
    SetBannerShown(true);
    setFont(WizardFont());

    m_prompt = new CTextField(Qt::black, wizardcolours::kPage, this);
    NameControl(m_prompt, "Prompt", wizardids::kPrompt);
    m_prompt->SetText(QStringLiteral("Please select file to repair"));
    m_prompt->setFocusPolicy(Qt::NoFocus);

    m_pathBox = new QLineEdit(this);
    NameControl(m_pathBox, "PathBox", wizardids::kPathBox);
    m_pathBox->setFont(WizardFont());

    m_browse = new CWizardButton(QStringLiteral("..."), 0, this);
    NameControl(m_browse, "BrowseButton", wizardids::kBrowse);
    // Where the mail is on a disk the user does not know: searched for, then opened.
    m_find = new CWizardButton(QStringLiteral("Find mailboxes"), 0, this);
    NameControl(m_find, "FindMailboxesButton", 0);
    // A file dropped on the path box goes to the program (OpenPath), not into the text.
    m_pathBox->setAcceptDrops(false);
    m_next = new CWizardButton(QStringLiteral("Scan"), 206, this);
    NameControl(m_next, "NextButton", wizardids::kNext);
    m_stop = new CWizardButton(QStringLiteral("Stop"), 212, this);
    NameControl(m_stop, "StopButton", wizardids::kStop);
    m_back = new CWizardButton(QStringLiteral("Back"), 205, this);
    NameControl(m_back, "BackButton", wizardids::kBack);

    m_counter = new CTextField(Qt::black, wizardcolours::kStrip, this);
    NameControl(m_counter, "EmailCounter", wizardids::kTextField);
    m_counter->SetText(kCounterAtStart);
    m_status = new CTextField(Qt::black, wizardcolours::kStrip, this);
    NameControl(m_status, "StatusLine", wizardids::kTextField);

    m_progress = new QProgressBar(this);
    NameControl(m_progress, "ProgressBar", 0);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setFont(WizardFont());

    m_progressTimer.setInterval(kProgressTimerPeriodMs);
    m_progressTimer.setObjectName(QStringLiteral("ProgressTimer"));
    connect(&m_progressTimer, &QTimer::timeout, this, &CViewBottom::OnProgressTimer);

    connect(m_browse, &QPushButton::clicked, this, &CViewBottom::Browse);
    connect(m_find, &QPushButton::clicked, this, [this] { FindAndOpenMailboxes(this); });
    connect(m_next, &QPushButton::clicked, this, &CViewBottom::Next);
    connect(m_stop, &QPushButton::clicked, this, &CViewBottom::Stop);
    connect(m_back, &QPushButton::clicked, this, &CViewBottom::Back);

    for (QWidget* w : {static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_stop),
                       static_cast<QWidget*>(m_counter), static_cast<QWidget*>(m_status),
                       static_cast<QWidget*>(m_progress)})
        w->hide();

    m_startDirectory = WithSeparator(QDir::currentPath());
    LayoutControls();
}

CViewBottom::~CViewBottom()
{
    // A run still going on reaches no window from here on.
    if (m_scan)
        m_scan->Abandon();
}

int CViewBottom::CurrentStep() const
{
    IWizardHost* host = IWizardHost::Instance();
    return host ? host->Step() : StepSelectFile;
}

QString CViewBottom::StartDirectory() const
{
    IWizardHost* host = IWizardHost::Instance();
    const QString fromHost = host ? host->StartDirectory() : QString();
    return fromHost.isEmpty() ? m_startDirectory : WithSeparator(fromHost);
}

QString CViewBottom::PagePath(const QString& name) const
{
    const QString onDisk = StartDirectory() + name;
    if (QFileInfo(onDisk).isFile())
        return onDisk;
    return QStringLiteral(":/wizard/pages/") + name;
}

bool CViewBottom::IsSaveVisible() const
{
    return !m_next->isHidden();
}

void CViewBottom::StepChanged(int step)
{
    SetFill(step == StepSelectFile ? wizardcolours::kPage : wizardcolours::kStrip);
    SetBannerShown(step == StepSelectFile);
    LayoutControls();
}

void CViewBottom::resizeEvent(QResizeEvent* event)
{
    CPaneWidget::resizeEvent(event);
    LayoutControls();
}

void CViewBottom::LayoutControls()
{
    const int cx = width();
    const int cy = height();
    const int h = cy / 2;
    const auto w = [](int width) { return std::max(0, width); };
    m_prompt->setGeometry(97, h - 10, w(cx - 252), 25);
    m_pathBox->setGeometry(97, h + 20, w(cx - 252), 25);
    m_browse->setGeometry(cx - 150, h + 20, 50, 25);
    m_find->setGeometry(97, h + 55, 150, 25);
    m_next->setGeometry(cx - 90, cy - 40, 80, 30);
    m_stop->setGeometry(cx - 90, cy - 40, 80, 30);
    m_back->setGeometry(cx - 190, cy - 40, 80, 30);
    if (CurrentStep() == StepScan) {
        m_counter->setGeometry(20, 15, 140, 18);
        m_status->setGeometry(340, 15, w(cx - 540), 18);
        m_progress->setGeometry(20, 51, w(cx - 120), 18);
    }
}

// --- commands ------------------------------------------------------------------------------

void CViewBottom::Next()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host)
        return;
    if (host->Step() == StepSelectFile) {
        Scan();
        return;
    }
    if (host->Step() == StepScan && !m_next->isHidden()) {
        // The save of a store may keep the deleted messages that are copies of mail it still
        // holds; a mailbox's save keeps every row.
        if (CViewSelSaveOpp* options = CViewSelSaveOpp::Instance()) {
            CDispImfoView* list = CDispImfoView::Instance();
            const CCopyMarks* copies = list ? list->Model().Copies().get() : nullptr;
            options->ShowKeepCopies(m_set && m_set->kind == CScanSet::Kind::Store && copies && copies->Count() > 0);
        }
        host->SetStep(StepSaveOptions);
        host->ApplyStepRowHeights();
    }
}

void CViewBottom::Scan()
{
    IWizardHost* host = IWizardHost::Instance();
    m_sourcePath = m_pathBox->text();
    if (m_sourcePath.isEmpty() || !QFileInfo::exists(m_sourcePath)) {
        Browse();
        return;
    }
    const std::optional<CScanSet::Kind> setKind = SetToScan(m_sourcePath);
    host->ClearCaptionBand();
    host->SetStep(StepScan);
    host->ApplyStepRowHeights();

    m_pathBox->hide();
    m_next->hide();
    m_browse->hide();
    m_find->hide();
    m_prompt->hide();

    m_stop->show();
    LayoutPageOnly();
    if (CDispImfoView* list = CDispImfoView::Instance()) {
        list->ClearList();
        list->HideList();
    }
    m_counter->show();
    m_status->show();
    m_counter->SetText(kCounterAtStart);
    m_progress->setValue(0);
    m_progress->show();
    m_next->setText(QStringLiteral("Save"));
    LayoutControls();

    // The scan's threads read the environment, so what may change it (GMime's and Qt
    // WebEngine's start) is over before they begin. The program's start has done both; a window
    // made without it (a test) gets them here.
    InitMimeService();
    StartPageEngine();

    // A fresh engine for every scan.
    ReleaseEngine();
    if (setKind) {
        m_scan = CSetScanJob::Start(*setKind, m_sourcePath.toStdString(), this);
        return;
    }
    m_engine = std::make_shared<CDbxRecovery>();
    m_scan = CScanJob::Start(m_engine, m_sourcePath.toStdString(), this);
}

std::optional<CScanSet::Kind> CViewBottom::SetToScan(const QString& path)
{
    if (QFileInfo(path).isDir())
        return CScanSet::Kind::Store;
    if (!LooksLikeOtherFile(path.toStdString()))
        return std::nullopt;
    const QString question =
        QStringLiteral("%1 does not start like an Outlook Express mailbox.\n\n"
                       "Search it for the mailboxes it holds, as in a disk image or a mailbox with "
                       "bytes missing or added in front?\n\n"
                       "Yes: search it for mailboxes\nNo: scan it as one mailbox")
            .arg(QFileInfo(path).fileName());
    if (ProgramMessageBox(question, MbYesNo | MbIconQuestion) == IdYes)
        return CScanSet::Kind::Image;
    return std::nullopt;
}

void CViewBottom::Stop()
{
    if (!m_scan || m_stop->isHidden())
        return;
    if (ProgramMessageBox(QStringLiteral("Do you really want to stop repairing process"),
                          MbYesNo | MbIconQuestion) != IdYes)
        return;
    m_next->show();
    m_back->show();
    m_stop->hide();
    m_scan->RequestStop();
}

void CViewBottom::Back()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host || host->Step() != StepScan)
        return;
    host->SetStep(StepSelectFile);
    if (CDispImfoView* list = CDispImfoView::Instance())
        list->ClearList();
    if (CItemTreeView* tree = CItemTreeView::Instance())
        tree->Clear();
    ReleaseEngine();
    m_progressTimer.stop();
    host->ApplyStepRowHeights();

    for (QWidget* w : {static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_stop),
                       static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_counter),
                       static_cast<QWidget*>(m_status)})
        w->hide();
    m_pathBox->show();
    m_browse->show();
    m_find->show();
    m_next->show();
    m_prompt->show();
    m_next->setText(QStringLiteral("Scan"));
}

void CViewBottom::Browse()
{
    const std::optional<QString> chosen = PickSourceFile(this);
    if (!chosen)
        return;
    // A folder is a store whatever its name; a file's name says whether it is a mailbox.
    if (IsMailboxPath(*chosen) || QFileInfo(*chosen).isDir()) {
        m_pathBox->setText(*chosen);
        return;
    }
    ProgramMessageBox(QStringLiteral("Please select Outlook Express file"), MbOk | MbIconInformation);
    m_pathBox->setText(QString());
}

bool CViewBottom::OpenPath(const QString& path)
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host)
        return false;
    m_pathBox->setText(path);
    const int step = host->Step();
    if (step == StepScan && IsRunning() && !m_stop->isHidden() &&
        ProgramMessageBox(QStringLiteral("Do you really want to stop repairing process"),
                          MbYesNo | MbIconQuestion) != IdYes)
        return false;
    CViewSave* save = CViewSave::Instance();
    if (step == StepSaveProgress && save && save->IsSaving() &&
        ProgramMessageBox(QStringLiteral("Do you really want to stop saving process"),
                          MbYesNo | MbIconQuestion) != IdYes)
        return false;
    // Back through the pages as the user would go (as the exit does): what runs is let go of
    // there and stops at its next stop point.
    host->UnwindWizard();
    if (host->Step() != StepSelectFile)
        return false;
    Scan();
    return true;
}

// --- the engine ----------------------------------------------------------------------------

void CViewBottom::SetEngine(std::shared_ptr<CDbxRecovery> engine)
{
    ReleaseEngine();
    m_engine = std::move(engine);
}

std::shared_ptr<CDbxRecovery> CViewBottom::SharedEngine(std::uint32_t mailbox) const
{
    if (m_set)
        return mailbox < m_set->Count() ? m_set->engines[mailbox] : nullptr;
    return mailbox == 0 ? m_engine : nullptr;
}

void CViewBottom::ReleaseEngine()
{
    if (m_scan) {
        m_scan->Abandon();
        m_scan.reset();
    }
    std::vector<std::shared_ptr<CDbxRecovery>> engines;
    if (m_engine)
        engines.push_back(std::move(m_engine));
    const bool wasSet = m_set != nullptr;
    if (m_set)
        engines.insert(engines.end(), m_set->engines.begin(), m_set->engines.end());
    m_set.reset(); // a job that still holds the set holds its engines too
    m_engine.reset();
    for (std::shared_ptr<CDbxRecovery>& engine : engines) {
        // Whatever still works with it stops at its next stop point.
        engine->RequestAbort();
        engine->RequestSaveStop();
        if (engine.use_count() == 1)
            engine->CloseSource(); // nobody else reads it
    }
    engines.clear();
    // A store's rows and engines took a good part of the process's memory: it goes back to the
    // system, not only to the heap, as the program lives on.
    if (wasSet)
        ::malloc_trim(0);
}

// --- the run, on the UI thread -------------------------------------------------------------

void CViewBottom::OnScanStarting()
{
    if (CHtm* page = CHtm::Instance())
        page->ShowDocument(PagePath(QStringLiteral("progress.html")), true);
    if (CDispImfoView* list = CDispImfoView::Instance())
        list->ShowList();
}

void CViewBottom::OnScanRows(std::vector<RecoveredMessage> rows)
{
    CDispImfoView* list = CDispImfoView::Instance();
    if (!list)
        return;
    for (RecoveredMessage& row : rows)
        list->Catalogue().InsertRow(std::move(row));
    // One update of the counter for however many rows arrive meanwhile, as often as the list
    // shows them; it reads the count when it runs, so it is right whatever happened in between.
    if (!m_counterQueued) {
        m_counterQueued = true;
        QTimer::singleShot(CCatalogueBridge::kShowEveryMs, this, [this] { UpdateCounter(); });
    }
}

void CViewBottom::UpdateCounter()
{
    m_counterQueued = false;
    if (CDispImfoView* list = CDispImfoView::Instance())
        m_counter->SetText(QString::fromStdString(list->Catalogue().CounterText()));
}

void CViewBottom::OnScanStatus(const QString& text)
{
    m_status->SetText(text);
}

void CViewBottom::OnScanProgress(int position)
{
    // The bar's own setValue paints it at once, and with it whatever else of the window waits to
    // be painted (the list taking in rows): a run moves the bar hundreds of times, so the bar is
    // painted with the rest, on the next pass of the event loop.
    m_progress->setUpdatesEnabled(false);
    m_progress->setValue(position);
    m_progress->setUpdatesEnabled(true);
}

void CViewBottom::OnScanMessageBox(const QString& text, unsigned style)
{
    ProgramMessageBox(text, style);
}

void CViewBottom::OnScanCopies(std::shared_ptr<const CCopyMarks> copies)
{
    if (CDispImfoView* list = CDispImfoView::Instance())
        list->Model().SetCopies(std::move(copies));
}

void CViewBottom::OnScanFinished()
{
    // The list shows every row of the run before the run is shown as ended.
    if (CDispImfoView* list = CDispImfoView::Instance())
        list->Model().ShowRowsUpTo(list->Catalogue().RowCount());
    UpdateCounter();
    m_progressTimer.start();
    m_back->show();
    m_stop->hide();
    m_next->show();
    if (CHtm* page = CHtm::Instance())
        page->ShowDocument(PagePath(QStringLiteral("completed.html")), true);
    m_scan.reset();
    emit ScanFinished();
}

void CViewBottom::OnScanMailboxes(std::shared_ptr<const CScanSet> set)
{
    m_set = std::move(set);
    if (CItemTreeView* tree = CItemTreeView::Instance())
        tree->ShowFolders(m_set->TreeNodes());
}

void CViewBottom::OnScanMailboxFailed(std::uint32_t mailbox, const QString& text)
{
    if (CItemTreeView* tree = CItemTreeView::Instance())
        tree->SetMailboxNote(mailbox, text);
}

void CViewBottom::OnProgressTimer()
{
    IWizardHost* host = IWizardHost::Instance();
    if (host && host->Step() == StepScan)
        host->ApplyStepRowHeights();
    m_progress->hide();
    m_progressTimer.stop();
}

} // namespace mendora
