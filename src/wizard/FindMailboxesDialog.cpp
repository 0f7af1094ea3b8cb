/*
 * Runs the mailbox search for the dialog on a worker thread and lists what it finds. StartSearch
 * lets go of any earlier job, clears the list and the counters, and starts a CFindJob whose found,
 * progress and finished events are posted through the job's channel to OnFound, OnProgress and
 * OnFinished. OnFound adds a row per place, with child rows for a store's mailboxes, and counts
 * stores and loose mailboxes; OnFinished reports those counts with the job's totals. A set m_job
 * is the searching state that UpdateButtons shows, and finishing or destroying the dialog abandons
 * the job.
 */
#include "wizard/FindMailboxesDialog.h"

#include "wizard/UiChannel.h"
#include "wizard/ViewBottom.h"
#include "wizard/WizardJobs.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace mendora {

// The search on its thread. What it finds reaches the dialog through a channel of its own, so a
// dialog that has let go of it (closed) gets nothing more; the reaper joins it.
class CFindJob final : public CWizardJob, private IFindObserver {
public:
    // The dialog's callbacks; each posted task captures its own copy of them, so running the task
    // does not touch the job.
    struct Events {
        std::function<void(const FoundPlace&)> found;
        std::function<void(const FindProgress&)> progress;
        std::function<void(const FindResult&)> finished;
    };
    // Progress reports closer together than this are dropped, so the status line changes at most
    // about ten times a second.
    static constexpr std::chrono::milliseconds kProgressPeriod{100};

    // The constructor is private, so every job is made here with its thread started and handed to
    // the reaper. The thread captures a raw pointer, so the job's lifetime stays with the
    // shared_ptr holders.
    static std::shared_ptr<CFindJob> Start(std::string folder, Events events)
    {
        std::shared_ptr<CFindJob> job(new CFindJob(std::move(events)));
        CFindJob* self = job.get();
        job->m_thread = std::thread([self, folder = std::move(folder)] {
            // The job passes itself as the observer, so OnFound and OnProgress run on this thread,
            // and passes m_stop for the search to poll.
            FindResult result = FindMailboxes(folder, self, &self->m_stop);
            // The finished event is posted after a stopped search too, with whatever FindMailboxes
            // returned.
            self->m_channel->Post([events = self->m_events, result = std::move(result)] { events.finished(result); });
        });
        HandToReaper(job);
        return job;
    }
    // Destruction waits for the thread; after Abandon that wait lasts until the search reaches its
    // next file.
    ~CFindJob() override { Join(); }

    void Join() override
    {
        // The joinable check makes a second call, such as the destructor after the reaper's Join,
        // do nothing.
        if (m_thread.joinable())
            m_thread.join();
    }
    void RequestStop() override { m_stop.store(true); }
    // UI thread: nothing more reaches the dialog; the search stops at its next file.
    void Abandon() override
    {
        // Closing the channel before requesting the stop keeps even the finished event of this
        // stop away from the dialog.
        m_channel->Close();
        RequestStop();
    }

private:
    explicit CFindJob(Events events) : m_events(std::move(events)), m_channel(CUiChannel::Create()) {}

    void OnFound(const FoundPlace& place) override
    {
        m_channel->Post([events = m_events, place] { events.found(place); });
    }
    // Called only on the search thread, so m_lastProgress needs no lock. After a report posted at
    // 0 ms, one at 40 ms is dropped and one at 120 ms is posted.
    void OnProgress(const FindProgress& progress) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastProgress < kProgressPeriod)
            return;
        m_lastProgress = now;
        m_channel->Post([events = m_events, progress] { events.progress(progress); });
    }

    Events m_events;
    std::shared_ptr<CUiChannel> m_channel;
    std::atomic<bool> m_stop{false};
    std::chrono::steady_clock::time_point m_lastProgress{};
    std::thread m_thread;
};

namespace {

// One decimal in 1024-based units, so 1536 bytes shows as about "1.5 KB".
QString SizeText(std::uint64_t bytes)
{
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeTraditionalFormat);
}

// The number in the locale's grouping with the singular or plural word, e.g. 1 gives "1 file" and
// 1200 gives "1,200 files" in an English locale.
QString Count(std::uint64_t n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(QLocale().toString(static_cast<qulonglong>(n)),
                                       QString::fromLatin1(n == 1 ? one : many));
}

// The full path to open sits in the Kind column's user data, apart from the shown Path text, which
// for a child row is only the file name.
constexpr int kPathRole = Qt::UserRole;

} // namespace

CFindMailboxesDialog::CFindMailboxesDialog(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FindMailboxesDialog"));
    setWindowTitle(QStringLiteral("Find mailboxes"));
    resize(820, 460);

    auto* searchIn = new QLabel(QStringLiteral("Search in:"), this);
    m_folder = new QLineEdit(QDir::homePath(), this);
    m_folder->setObjectName(QStringLiteral("FolderField"));
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(QStringLiteral("BrowseFolderButton"));
    m_search = new QPushButton(QStringLiteral("Search"), this);
    m_search->setObjectName(QStringLiteral("SearchButton"));
    // Enter in the folder field presses Search, which doubles as Stop.
    m_search->setDefault(true);

    m_results = new QTreeWidget(this);
    m_results->setObjectName(QStringLiteral("Results"));
    m_results->setHeaderLabels({QStringLiteral("Found"), QStringLiteral("Path"), QStringLiteral("Mailboxes"),
                                QStringLiteral("Size")});
    m_results->setRootIsDecorated(true);
    m_results->setUniformRowHeights(true);
    // A long path keeps its end, where the store's own folder is named.
    m_results->setTextElideMode(Qt::ElideMiddle);
    m_results->header()->setStretchLastSection(false);
    m_results->header()->setSectionResizeMode(ColPath, QHeaderView::Stretch);
    m_results->setColumnWidth(ColKind, 150);
    m_results->setColumnWidth(ColMailboxes, 80);
    m_results->setColumnWidth(ColSize, 90);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("StatusLine"));
    m_status->setTextFormat(Qt::PlainText);
    m_open = new QPushButton(QStringLiteral("Open"), this);
    m_open->setObjectName(QStringLiteral("OpenButton"));
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("CloseButton"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(searchIn, 0, 0);
    grid->addWidget(m_folder, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(m_search, 0, 3);
    grid->addWidget(m_results, 1, 0, 1, 4);
    grid->addWidget(m_status, 2, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_open);
    buttons->addWidget(m_close);
    grid->addLayout(buttons, 3, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    connect(m_search, &QPushButton::clicked, this, &CFindMailboxesDialog::OnSearchButton);
    connect(m_browse, &QPushButton::clicked, this, &CFindMailboxesDialog::OnBrowse);
    connect(m_open, &QPushButton::clicked, this, &CFindMailboxesDialog::OnOpen);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_results, &QTreeWidget::itemSelectionChanged, this, &CFindMailboxesDialog::UpdateButtons);
    connect(m_results, &QTreeWidget::itemDoubleClicked, this, &CFindMailboxesDialog::OnOpen);
    // Close, Escape and Open all end the dialog's interest in the search at once, although the
    // dialog object lives on until its owner destroys it.
    connect(this, &QDialog::finished, this, &CFindMailboxesDialog::LetGoOfSearch);
    m_status->setText(QStringLiteral("Choose a folder (a disk's top folder, say) and press Search."));
    UpdateButtons();
}

CFindMailboxesDialog::~CFindMailboxesDialog()
{
    // Runs before QWidget deletes the child widgets, so the UpdateButtons call inside still finds
    // them.
    LetGoOfSearch();
}

// With no job this only refreshes the buttons, so finished and the destructor may both call it.
void CFindMailboxesDialog::LetGoOfSearch()
{
    if (m_job) {
        m_job->Abandon();
        m_job.reset();
    }
    UpdateButtons();
}

QString CFindMailboxesDialog::StatusText() const
{
    return m_status->text();
}

void CFindMailboxesDialog::UpdateButtons()
{
    // While a job is set the folder cannot change, so OnFinished can still name the searched
    // folder from the field; Open depends only on the selection, so a row can be opened
    // mid-search.
    m_search->setText(m_job ? QStringLiteral("Stop") : QStringLiteral("Search"));
    m_folder->setEnabled(!m_job);
    m_browse->setEnabled(!m_job);
    m_open->setEnabled(!m_results->selectedItems().isEmpty());
}

void CFindMailboxesDialog::OnSearchButton()
{
    if (m_job)
        StopSearch();
    else
        StartSearch(m_folder->text());
}

void CFindMailboxesDialog::OnBrowse()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Search in"), m_folder->text(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty())
        m_folder->setText(chosen);
}

void CFindMailboxesDialog::StartSearch(const QString& folder)
{
    // Letting go first keeps an older job's events out of the new list, and the counters restart
    // so the status counts only this search.
    LetGoOfSearch();
    m_folder->setText(folder);
    m_results->clear();
    m_stores = 0;
    m_loose = 0;
    m_status->setText(QStringLiteral("Searching %1 ...").arg(folder));
    CFindJob::Events events;
    // The callbacks capture the raw dialog pointer; the destructor's LetGoOfSearch closes the
    // job's channel before the dialog goes.
    events.found = [this](const FoundPlace& place) { OnFound(place); };
    events.progress = [this](const FindProgress& progress) { OnProgress(progress); };
    events.finished = [this](const FindResult& result) { OnFinished(result); };
    m_job = CFindJob::Start(folder.toStdString(), std::move(events));
    UpdateButtons();
}

void CFindMailboxesDialog::StopSearch()
{
    // The button keeps saying Stop until the finished event arrives and OnFinished resets m_job.
    if (m_job)
        m_job->RequestStop(); // its end comes as usual, with what it found
}

void CFindMailboxesDialog::OnFound(const FoundPlace& place)
{
    const bool store = place.kind == FoundPlace::Kind::Store;
    // Picks which counter to bump, so a store and a loose mailbox are each counted once, by their
    // top row only.
    ++(store ? m_stores : m_loose);
    auto* item = new QTreeWidgetItem(m_results);
    const QString path = QString::fromStdString(place.path);
    item->setText(ColKind, store ? (place.hasFolderList ? QStringLiteral("Store") : QStringLiteral("Store (no folder list)"))
                                 : QStringLiteral("Mailbox"));
    item->setText(ColPath, path);
    item->setToolTip(ColPath, path);
    item->setData(ColKind, kPathRole, path);
    item->setText(ColMailboxes, QString::number(place.mailboxes.size()));
    item->setText(ColSize, SizeText(place.size));
    item->setTextAlignment(ColMailboxes, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    if (!store)
        return;
    // Each mailbox of a store can be opened on its own too.
    for (const FoundMailbox& mailbox : place.mailboxes) {
        auto* child = new QTreeWidgetItem(item);
        const QString file = QString::fromStdString(mailbox.file);
        child->setText(ColKind, QStringLiteral("Mailbox"));
        child->setText(ColPath, file);
        // Child paths join the store's folder and the mailbox file, e.g. "/mnt/old/Store" and
        // "Inbox.dbx" give "/mnt/old/Store/Inbox.dbx".
        child->setData(ColKind, kPathRole, QDir(path).filePath(file));
        child->setText(ColSize, SizeText(mailbox.size));
        child->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void CFindMailboxesDialog::OnProgress(const FindProgress& progress)
{
    m_status->setText(QStringLiteral("Searching: %1 in %2, %3")
                          .arg(Count(progress.files, "file", "files"), Count(progress.folders, "folder", "folders"),
                               QString::fromStdString(progress.folder)));
}

void CFindMailboxesDialog::OnFinished(const FindResult& result)
{
    // Reset before UpdateButtons, so the button reads Search again and the folder controls come
    // back.
    m_job.reset();
    QString text;
    // The error text appears only when the folder could not be opened and no stop was asked; a
    // search stopped before opening still reports its (zero) counts.
    if (!result.opened && !result.stopped) {
        text = QStringLiteral("Cannot search %1: %2").arg(m_folder->text(), QString::fromStdString(result.openError));
    } else {
        text = QStringLiteral("%1: %2 and %3 in %4")
                   .arg(result.stopped ? QStringLiteral("Stopped") : QStringLiteral("Done"),
                        Count(m_stores, "store", "stores"), Count(m_loose, "loose mailbox", "loose mailboxes"),
                        Count(result.totals.files, "file", "files"));
        if (result.totals.skipped)
            text += QStringLiteral("; %1 could not be read").arg(Count(result.totals.skipped, "folder", "folders"));
    }
    m_status->setText(text);
    UpdateButtons();
    emit SearchFinished();
}

QString CFindMailboxesDialog::PathOf(const QTreeWidgetItem* item)
{
    return item ? item->data(ColKind, kPathRole).toString() : QString();
}

void CFindMailboxesDialog::OnOpen()
{
    const QList<QTreeWidgetItem*> selected = m_results->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected row is used; a double click comes here too, and accept then finishes
    // the dialog, which lets go of the search.
    m_chosen = PathOf(selected.first());
    accept();
}

void FindAndOpenMailboxes(QWidget* owner)
{
    CFindMailboxesDialog dialog(owner);
    // The dialog lives on the stack for the modal run; a cancel or an empty path opens nothing,
    // and with no CViewBottom instance the choice is dropped.
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenPath().isEmpty())
        return;
    if (CViewBottom* pane = CViewBottom::Instance())
        pane->OpenPath(dialog.ChosenPath());
}

} // namespace mendora
