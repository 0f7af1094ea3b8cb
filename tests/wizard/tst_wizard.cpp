// The wizard: the file-selection page and the scan strip, the save options page and the save
// progress page, driven through the main frame as the user drives them.

#include "WizardFixture.h"

#include "MailboxBuilder.h"
#include "app/MainFrame.h"
#include "catalogue/Catalogue.h"
#include "catalogue/SaveWriters.h"
#include "dbx/DbxRecovery.h"
#include "dbx/RecoveryWorker.h"
#include "msgbox/StyledMessageBox.h"
#include "views/Htm.h"
#include "views/ItemTreeView.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/PreviewUpperView.h"
#include "views/StaticSplitter.h"
#include "wizard/PickFileDialog.h"
#include "wizard/UiChannel.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSave.h"
#include "wizard/ViewSelSaveOpp.h"
#include "wizard/WizardControls.h"

#include <QApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace mendora;
using namespace mendora::testing;

namespace {


std::string Message(const std::string& subject, const std::string& from = "Anna Berg <anna@example.net>")
{
    return "From: " + from + "\r\nTo: Ben Jensen <ben@example.org>\r\nSubject: " + subject +
           "\r\nDate: Mon, 5 Jan 2004 09:12:00 +0000\r\nMessage-ID: <" + subject +
           "@example.net>\r\n\r\nHello from " + subject + ".\r\n";
}

// A click on the button's circle, as the user makes it.
void ClickRadio(QRadioButton* radio)
{
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(7, radio->height() / 2));
}

// The colour a control fills its right end with, where no text reaches.
QColor BackgroundOf(QWidget* w)
{
    return w->grab().toImage().pixelColor(w->width() - 2, w->height() / 2);
}

template <class T>
T* Child(QWidget* page, const char* name)
{
    T* w = page->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qWarning("no control %s", name);
    return w;
}

// The rows as the command-line program finds them: the same run, the same sink.
struct Reference {
    CDbxRecovery engine;
    CCatalogue catalogue;

    explicit Reference(const std::string& path)
    {
        struct Quiet : IRecoveryObserver {
            void OnStatusText(std::string_view) override {}
            void OnProgressPosition(int) override {}
            void OnMessageBox(std::string_view, std::string_view, unsigned) override {}
        } observer;
        CCatalogueSink sink(catalogue);
        CRecoveryWorker worker;
        worker.Start(engine, path, observer, sink);
        worker.Join();
    }
    std::vector<RecoveredMessage> OldestFirst() const
    {
        std::vector<RecoveredMessage> rows = catalogue.Rows();
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
};

// The process's environment as it stands: the address of every entry.
std::vector<const char*> Environment()
{
    std::vector<const char*> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.push_back(*entry);
    return entries;
}

} // namespace

class TestWizard : public QObject, private CWizardFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void uiChannel();
    void filterAndDialogSettings();
    void mailboxPathTest_data();
    void mailboxPathTest();
    void browse();
    void builtInPages();
    void stepOneLayoutAndMenus();
    void scanStripStates();
    void stopConfirmation();
    void backAfterStopDuringSlowRun();
    void unreadableFileReportedOnTheUiThread();
    void exitDuringRun();
    void optionsPageRadioGroups();
    void saveSelectedRows();
    void saveCountersAndBack();
    void finishDuringSave();
    void stepRowsMenusAndExitFromTheSavePage();
    void endToEnd();

private:
    std::unique_ptr<CMainFrame> MakeFrame();
    QString WriteMailbox(const QString& name, int existing, int deleted);
    QString MakeFifo();
    void ReleaseFifo(const QString& path);

    QList<int> m_exitCodes;
    std::vector<const char*> m_environment;
};

void TestWizard::initTestCase()
{
    QVERIFY(SetUpCase());
    CMainFrame::SetProcessTerminator([this](int code) { m_exitCodes.append(code); });
    m_environment = Environment();
}

void TestWizard::cleanupTestCase()
{
    // Once the program has started, nothing changes the environment: the cases' scans read it
    // on their threads while pages, previews and saves go on (a change to a variable replaces
    // its entry, a new one grows the list).
    QVERIFY(Environment() == m_environment);
}

void TestWizard::init()
{
    SetUp();
    m_exitCodes.clear();
}

void TestWizard::cleanup()
{
    TearDown();
}

std::unique_ptr<CMainFrame> TestWizard::MakeFrame()
{
    return testing::MakeShownFrame();
}

QString TestWizard::WriteMailbox(const QString& name, int existing, int deleted)
{
    test::CMailboxWriter writer;
    const int total = existing + deleted;
    for (int i = 0; i < total; ++i) {
        const bool isDeleted = deleted > 0 && (i % 2 == 1 || total - i == deleted);
        if (isDeleted)
            --deleted;
        writer.AddMessage(Message((isDeleted ? "Gone " : "Kept ") + std::to_string(i)), isDeleted);
    }
    const QString path = m_work.filePath(name);
    writer.Write(path.toStdString());
    return path;
}

// A mailbox path whose open blocks until someone opens the other end: the worker stays inside
// the engine for as long as the test wants.
QString TestWizard::MakeFifo()
{
    return testing::MakeFifo(m_work.path());
}

void TestWizard::ReleaseFifo(const QString& path)
{
    testing::ReleaseFifo(path);
}

namespace {
// Lets a blocked worker go at the end of a test, also when the test failed half way.
struct FifoGuard {
    std::function<void()> release;
    ~FifoGuard()
    {
        if (release)
            release();
    }
};
} // namespace

// --- the channel to the UI thread -----------------------------------------------------------

void TestWizard::uiChannel()
{
    // order kept across threads whose posts follow one another, and all of it on the UI thread
    {
        auto channel = CUiChannel::Create();
        std::vector<int> seen;
        bool allOnUi = true;
        std::mutex turn;
        std::vector<std::thread> threads;
        int next = 0;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    std::lock_guard lock(turn);
                    const int n = next++;
                    channel->Post([&, n] {
                        allOnUi = allOnUi && QThread::currentThread() == qApp->thread();
                        seen.push_back(n);
                    });
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        QTRY_COMPARE(seen.size(), std::size_t(2000));
        QVERIFY(allOnUi);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    }
    // Close drops what is queued, and releases a helper waiting in Call whose work never ran
    {
        auto channel = CUiChannel::Create();
        bool ran = false;
        std::atomic<bool> returned{false};
        std::thread helper([&] {
            channel->Call([&] { ran = true; });
            returned = true;
        });
        // the helper waits: the UI thread runs no events here
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const bool returnedEarly = returned;
        channel->Close();
        helper.join();
        QVERIFY(!returnedEarly);
        QVERIFY(returned);
        QCoreApplication::processEvents();
        QVERIFY(!ran);
        channel->Post([&] { ran = true; });
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }
}

// --- source file selection -----------------------------------------------------------------

void TestWizard::filterAndDialogSettings()
{
    // the save's folder dialog as the user sees it, cancelled
    SetFolderPicker(nullptr);
    QString title, label;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            label = dialog->labelText(QFileDialog::LookIn);
            dialog->reject();
        }
    });
    poll.start(10);
    QVERIFY(!PickSaveFolder(nullptr));
    poll.stop();
    SetFolderPicker([this](QWidget*) { return m_pickedFolder; });
    QCOMPARE(title, QStringLiteral("Select Folder"));
    QCOMPARE(label, QStringLiteral("Please Select Folder to save  emails"));

    const QStringList expected = {QStringLiteral("Outlook Express File(*.dbx)"),
                                  QStringLiteral("Outlook Express File(*.mbx)"),
                                  QStringLiteral(" All Files(*.*)")};
    QCOMPARE(NameFiltersFromPairs(QString::fromLatin1(kMailboxFilter)), expected);
    // a text that does not name its patterns gets them added
    QCOMPARE(NameFiltersFromPairs(QStringLiteral("Mail|*.eml;*.msg||")), QStringList{QStringLiteral("Mail (*.eml *.msg)")});

    CPickFileDialog dialog(nullptr);
    QCOMPARE(dialog.FilterTexts(), expected);
    QCOMPARE(dialog.nameFilters().size(), 3);
    QCOMPARE(dialog.selectedNameFilter(), expected.first());
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile); // the name need not exist, one file only
    QVERIFY(!dialog.testOption(QFileDialog::ReadOnly));
    QVERIFY(dialog.defaultSuffix().isEmpty());
    QVERIFY(dialog.selectedFiles().isEmpty() || dialog.selectedFiles().first().isEmpty() ||
            QFileInfo(dialog.selectedFiles().first()).isDir());
}

void TestWizard::mailboxPathTest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("dbx") << QStringLiteral("D:\\Mail\\Inbox.dbx") << true;
    QTest::newRow("DBX upper case") << QStringLiteral("D:\\MAIL\\INBOX.DBX") << true;
    QTest::newRow(".dbx in a folder name") << QStringLiteral("D:\\old.dbx.files\\notes.txt") << true;
    QTest::newRow("bak") << QStringLiteral("D:\\Mail\\Inbox.bak") << false;
    QTest::newRow("mbx") << QStringLiteral("D:\\Mail\\Inbox.mbx") << true;
    QTest::newRow("mixed case Mbx") << QStringLiteral("/home/ann/Sent.Mbx") << true;
    QTest::newRow("dbx without the dot") << QStringLiteral("/home/ann/dbx") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestWizard::mailboxPathTest()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QCOMPARE(IsMailboxPath(path), accepted);
}

void TestWizard::browse()
{
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    auto* pathBox = Child<QLineEdit>(pane, "PathBox");

    // accepted names go in as the dialog returned them
    for (const QString& path : {QStringLiteral("D:\\MAIL\\INBOX.DBX"), QStringLiteral("D:\\Mail\\Inbox.mbx")}) {
        m_pickedFile = path;
        Child<QPushButton>(pane, "BrowseButton")->click();
        QCOMPARE(pathBox->text(), path);
    }
    QVERIFY(m_boxes.isEmpty());

    // cancel keeps a typed path
    pathBox->setText(QStringLiteral("/typed/by/hand.dbx"));
    m_pickedFile.reset();
    pane->Browse();
    QCOMPARE(pathBox->text(), QStringLiteral("/typed/by/hand.dbx"));

    // a refused name empties the box, typed path or not
    m_pickedFile = QStringLiteral("D:\\Mail\\Inbox.bak");
    pane->Browse();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Please select Outlook Express file"));
    QCOMPARE(m_boxes[0].style, std::uint32_t(MbOk | MbIconInformation));
    QVERIFY(pathBox->text().isEmpty());
    QCOMPARE(frame->Step(), int(StepSelectFile)); // Browse never scans
}

void TestWizard::builtInPages()
{
    // the program's own copies, used when the start directory has none
    const struct {
        const char* page;
        const char* text;
        const char* image;
        QSize size;
    } pages[] = {
        {"progress.html", "Please wait repairing process is in progress...", "waiting.gif", QSize(32, 32)},
        {"completed.html", "Repairing process completed, please select item from tree to preview....",
         "completed.gif", QSize(48, 48)},
    };
    auto frame = MakeFrame();
    QVERIFY(frame);
    for (const auto& p : pages) {
        const QString path = frame->ViewBottom()->PagePath(QString::fromLatin1(p.page));
        QCOMPARE(path, QStringLiteral(":/wizard/pages/") + QString::fromLatin1(p.page));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray html = file.readAll();
        QVERIFY(html.contains(p.text));
        QVERIFY(html.contains(QByteArray("src=\"") + p.image + '"'));
        const QImage image(QStringLiteral(":/wizard/pages/") + QString::fromLatin1(p.image));
        QCOMPARE(image.size(), p.size);
    }
    // files in the start directory win
    QFile own(m_startDir.filePath(QStringLiteral("completed.html")));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("<html>ours</html>");
    own.close();
    QCOMPARE(frame->ViewBottom()->PagePath(QStringLiteral("completed.html")), m_startDir.filePath(QStringLiteral("completed.html")));
    QFile::remove(own.fileName());
}

// --- the step machine ----------------------------------------------------------------------

void TestWizard::stepOneLayoutAndMenus()
{
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    QCOMPARE(pane->Fill(), QColor(126, 185, 240));
    QVERIFY(pane->BannerShown());

    struct Expect {
        const char* name;
        int id;
        const char* text;
        bool shown;
    };
    const Expect controls[] = {
        {"Prompt", 32844, "Please select file to repair", true},
        {"PathBox", 32809, "", true},
        {"BrowseButton", 32812, "...", true},
        {"NextButton", 32810, "Scan", true},
        {"StopButton", 32814, "Stop", false},
        {"BackButton", 32813, "Back", false},
        {"EmailCounter", 32837, "Emails          :  0", false},
        {"StatusLine", 32837, "", false},
        {"ProgressBar", 0, nullptr, false},
    };
    for (const Expect& e : controls) {
        QWidget* w = Child<QWidget>(pane, e.name);
        QVERIFY2(w, e.name);
        QCOMPARE(w->property("controlId").toInt(), e.id);
        QCOMPARE(!w->isHidden(), e.shown);
        QCOMPARE(w->font(), QApplication::font("QListView"));
        if (e.text) {
            const QString text = qobject_cast<QLineEdit*>(w) ? qobject_cast<QLineEdit*>(w)->text()
                                                             : qobject_cast<QPushButton*>(w)->text();
            QCOMPARE(text, QString::fromLatin1(e.text));
        }
    }
    QCOMPARE(Child<QPushButton>(pane, "NextButton")->iconSize(), QSize(24, 24));
    // the prompt draws on the page colour, under the frame's theme too
    QCOMPARE(BackgroundOf(Child<QWidget>(pane, "Prompt")), QColor(126, 185, 240));

    // positions follow the pane's size, the prompt and path box centred on h = cy / 2
    for (const QSize size : {QSize(1280, 800), QSize(900, 601)}) {
        frame->resize(size);
        QTRY_COMPARE(frame->size(), size);
        const int cx = pane->width();
        const int cy = pane->height();
        const int h = cy / 2;
        QCOMPARE(Child<QWidget>(pane, "Prompt")->geometry(), QRect(97, h - 10, cx - 252, 25));
        QCOMPARE(Child<QWidget>(pane, "PathBox")->geometry(), QRect(97, h + 20, cx - 252, 25));
        QCOMPARE(Child<QWidget>(pane, "BrowseButton")->geometry(), QRect(cx - 150, h + 20, 50, 25));
        QCOMPARE(Child<QWidget>(pane, "NextButton")->geometry(), QRect(cx - 90, cy - 40, 80, 30));
        QCOMPARE(Child<QWidget>(pane, "BackButton")->geometry(), QRect(cx - 190, cy - 40, 80, 30));
    }

    // "&Save" does nothing in step 1; "&Repair" is Scan, which browses when the path is empty
    frame->OnSave();
    QCOMPARE(m_filePicks, 0);
    frame->OnRepair();
    QCOMPARE(m_filePicks, 1);
    QCOMPARE(frame->Step(), int(StepSelectFile));
    // and so does a path that names nothing
    Child<QLineEdit>(pane, "PathBox")->setText(m_work.filePath(QStringLiteral("missing.dbx")));
    Child<QPushButton>(pane, "NextButton")->click();
    QCOMPARE(m_filePicks, 2);
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QVERIFY(!pane->Engine());
}

void TestWizard::scanStripStates()
{
    // any extension: a typed path is not tested for it
    const QString mailbox = WriteMailbox(QStringLiteral("inbox.bin"), 4, 2);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    auto* next = Child<QPushButton>(pane, "NextButton");
    auto* back = Child<QPushButton>(pane, "BackButton");
    auto* stop = Child<QPushButton>(pane, "StopButton");
    auto* progress = Child<QProgressBar>(pane, "ProgressBar");
    auto* counter = Child<QLineEdit>(pane, "EmailCounter");
    auto* status = Child<QLineEdit>(pane, "StatusLine");

    bool barShownAtEnd = false;
    connect(pane, &CViewBottom::ScanFinished, this, [&] { barShownAtEnd = !progress->isHidden(); });

    Child<QLineEdit>(pane, "PathBox")->setText(mailbox);
    frame->OnRepair();
    // running: the strip under the browsing area, Stop only
    QCOMPARE(frame->Step(), int(StepScan));
    QVERIFY(pane->IsRunning());
    QVERIFY(pane->Engine());
    QCOMPARE(pane->Fill(), QColor(216, 231, 252));
    QVERIFY(!pane->BannerShown());
    QVERIFY(!stop->isHidden());
    QVERIFY(next->isHidden());
    QVERIFY(back->isHidden());
    QCOMPARE(next->text(), QStringLiteral("Save"));
    QVERIFY(!counter->isHidden() && !status->isHidden() && !progress->isHidden());
    for (const char* name : {"PathBox", "BrowseButton", "Prompt"})
        QVERIFY(Child<QWidget>(pane, name)->isHidden());
    // the menu commands find no Save button while the run is active
    frame->OnSave();
    frame->OnRepair();
    QCOMPARE(frame->Step(), int(StepScan));

    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), kRunTimeoutMs);
    // idle: Back and Save; the bar goes about 100 ms later
    QVERIFY(barShownAtEnd);
    QVERIFY(stop->isHidden());
    QVERIFY(!next->isHidden() && !back->isHidden());
    QTRY_VERIFY(progress->isHidden());
    QCOMPARE(counter->text(), QStringLiteral("Emails          :  6"));
    QCOMPARE(BackgroundOf(counter), QColor(216, 231, 252));
    QCOMPARE(BackgroundOf(status), QColor(216, 231, 252));
    QCOMPARE(status->text(), QStringLiteral("Repairing  done.."));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 6);
    QCOMPARE(CHtm::Instance()->CurrentPath(), QStringLiteral(":/wizard/pages/completed.html"));

    // a resize keeps the browsing area at H - 200 and moves the strip's controls with it
    frame->resize(1000, 700);
    QTRY_COMPARE(frame->size(), QSize(1000, 700));
    QCOMPARE(frame->OuterSplitter()->CurrentSize(CMainFrame::RowBrowsing), 700 - 200);
    const int cx = pane->width();
    QCOMPARE(counter->geometry(), QRect(20, 15, 140, 18));
    QCOMPARE(status->geometry(), QRect(340, 15, cx - 540, 18));
    QCOMPARE(progress->geometry(), QRect(20, 51, cx - 120, 18));
    QCOMPARE(next->geometry(), QRect(cx - 90, pane->height() - 40, 80, 30));

    // Back: step 1, empty list and tree, the path kept, the engine gone
    const std::weak_ptr<CDbxRecovery> firstEngine = pane->SharedEngine();
    CItemTreeView::Instance()->TreeControl()->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("x")}));
    back->click();
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 0);
    QCOMPARE(CItemTreeView::Instance()->TreeControl()->topLevelItemCount(), 0);
    QVERIFY(firstEngine.expired());
    QCOMPARE(Child<QLineEdit>(pane, "PathBox")->text(), mailbox);
    QCOMPARE(next->text(), QStringLiteral("Scan"));
    QVERIFY(counter->isHidden() && status->isHidden() && progress->isHidden() && back->isHidden());
    QCOMPARE(frame->OuterSplitter()->CurrentSize(CMainFrame::RowBrowsing), 0);

    // Scan again at once: a fresh engine, the same rows
    next->click();
    QVERIFY(pane->Engine());
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), kRunTimeoutMs);
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 6);

    // Save on the strip (or the menu) moves to the options page
    frame->OnSave();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    QVERIFY(frame->ViewSelSaveOpp()->isVisible());
}

void TestWizard::stopConfirmation()
{
    const QString fifo = MakeFifo();
    QVERIFY(!fifo.isEmpty());
    FifoGuard guard{[this, fifo] { ReleaseFifo(fifo); }};
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    auto* stop = Child<QPushButton>(pane, "StopButton");
    Child<QLineEdit>(pane, "PathBox")->setText(fifo);
    pane->Next();
    QTRY_COMPARE(Child<QLineEdit>(pane, "StatusLine")->text(), QStringLiteral("Opening file..."));

    m_nextAnswer = IdNo;
    stop->click();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Do you really want to stop repairing process"));
    QCOMPARE(m_boxes[0].style, std::uint32_t(MbYesNo | MbIconQuestion));
    QVERIFY(!stop->isHidden());
    QVERIFY(!pane->Engine()->AbortRequested());

    // Yes: Back and Save at once, while the worker is still inside the engine
    m_nextAnswer = IdYes;
    stop->click();
    QVERIFY(pane->Engine()->AbortRequested());
    QVERIFY(stop->isHidden());
    QVERIFY(!Child<QWidget>(pane, "BackButton")->isHidden());
    QVERIFY(!Child<QWidget>(pane, "NextButton")->isHidden());
    QVERIFY(pane->IsRunning());

    // the run ends by itself; the worker's closing steps follow in every case
    ReleaseFifo(fifo);
    guard.release = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), kRunTimeoutMs);
    QCOMPARE(frame->Step(), int(StepScan));
    QVERIFY(stop->isHidden());

    // a Stop confirmed before the worker has even started still stops the run
    pane->Back();
    const QString mailbox = WriteMailbox(QStringLiteral("early.dbx"), 2500, 500);
    Child<QLineEdit>(pane, "PathBox")->setText(mailbox);
    pane->Next();
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), kRunTimeoutMs);
    QCOMPARE(Child<QLineEdit>(pane, "StatusLine")->text(), QStringLiteral("User aborted process"));
    QVERIFY(CDispImfoView::Instance()->RowCount() < 3000);
}

void TestWizard::backAfterStopDuringSlowRun()
{
    const QString fifo = MakeFifo();
    QVERIFY(!fifo.isEmpty());
    FifoGuard guard{[this, fifo] { ReleaseFifo(fifo); }};
    const QString mailbox = WriteMailbox(QStringLiteral("after.dbx"), 3, 1);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    auto* status = Child<QLineEdit>(pane, "StatusLine");
    Child<QLineEdit>(pane, "PathBox")->setText(fifo);
    pane->Next();
    QTRY_COMPARE(status->text(), QStringLiteral("Opening file..."));
    std::weak_ptr<CDbxRecovery> slowEngine = pane->SharedEngine();

    pane->Stop();
    pane->Back();
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QVERIFY(!pane->Engine());
    QVERIFY(!pane->IsRunning());
    QVERIFY(!slowEngine.expired()); // the worker still holds it

    // a new scan while the old worker is still blocked inside its engine
    QVERIFY(ScanTo(*frame, mailbox));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 4);
    QCOMPARE(status->text(), QStringLiteral("Repairing  done.."));

    // the old run ends now: its box and its closing steps reach nobody
    const int boxesBefore = int(m_boxes.size());
    ReleaseFifo(fifo);
    guard.release = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(slowEngine.expired(), kRunTimeoutMs);
    QTest::qWait(50);
    QCOMPARE(int(m_boxes.size()), boxesBefore);
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 4);
    QCOMPARE(status->text(), QStringLiteral("Repairing  done.."));
    QCOMPARE(frame->Step(), int(StepScan));
    QVERIFY(!pane->IsRunning());
}

void TestWizard::unreadableFileReportedOnTheUiThread()
{
    // a socket exists, so Scan starts, but the engine cannot open it as a mailbox (a folder is
    // a store, and the user running the tests may open any file)
    const QString socketPath = m_work.filePath(QStringLiteral("socket.dbx"));
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(socketFd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = socketPath.toLocal8Bit();
    QVERIFY(socketName.size() < qsizetype(sizeof address.sun_path));
    std::copy(socketName.begin(), socketName.end(), address.sun_path);
    QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct SocketGuard {
        int fd;
        QString path;
        ~SocketGuard()
        {
            ::close(fd);
            QFile::remove(path);
        }
    } socketGuard{socketFd, socketPath};
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    bool onUiThread = false;
    m_duringBox = [&] { onUiThread = QThread::currentThread() == qApp->thread(); };
    Child<QLineEdit>(pane, "PathBox")->setText(socketPath);
    pane->Next();
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), kRunTimeoutMs);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Unable to open file..."));
    QCOMPARE(m_boxes[0].style, std::uint32_t(MbOk | MbIconInformation));
    QVERIFY(onUiThread);
    // step 2 idle with the completed page, and Back works
    QCOMPARE(frame->Step(), int(StepScan));
    QVERIFY(!Child<QWidget>(pane, "BackButton")->isHidden());
    QCOMPARE(CHtm::Instance()->CurrentPath(), QStringLiteral(":/wizard/pages/completed.html"));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 0);

    // Back while the worker waits for the answer: the box still ends the wait
    m_duringBox = [&] { pane->Back(); };
    pane->Back();
    pane->Next();
    QTRY_VERIFY_WITH_TIMEOUT(m_boxes.size() == 2, kRunTimeoutMs);
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QVERIFY(!pane->IsRunning());
    QTest::qWait(50);
    QCOMPARE(frame->Step(), int(StepSelectFile)); // the left run's closing steps stay away
}

void TestWizard::exitDuringRun()
{
    const QString fifo = MakeFifo();
    QVERIFY(!fifo.isEmpty());
    FifoGuard guard{[this, fifo] { ReleaseFifo(fifo); }};
    std::weak_ptr<CDbxRecovery> engine;
    {
        auto frame = MakeFrame();
        QVERIFY(frame);
        Child<QLineEdit>(frame->ViewBottom(), "PathBox")->setText(fifo);
        frame->ViewBottom()->Next();
        QTRY_VERIFY(frame->ViewBottom()->IsRunning());
        engine = frame->ViewBottom()->SharedEngine();
        const QString temp = QString::fromStdString(engine.lock()->TempFolder());
        QVERIFY(QFileInfo(temp).isDir());
        frame->close(); // answered Yes
        QCOMPARE(m_exitCodes, QList<int>{0});
        // the worker still holds the engine, but its private folder is gone with the process
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(frame->Step(), int(StepSelectFile));
        QVERIFY(!frame->ViewBottom()->Engine());
    }
    // the frame is gone while the worker still runs; it ends without reaching a window
    QVERIFY(!engine.expired());
    ReleaseFifo(fifo);
    guard.release = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(engine.expired(), kRunTimeoutMs);
}

// --- saving ----------------------------------------------------------------------------------

void TestWizard::optionsPageRadioGroups()
{
    const QString mailbox = WriteMailbox(QStringLiteral("radios.dbx"), 2, 1);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewSelSaveOpp* options = frame->ViewSelSaveOpp();
    QCOMPARE(options->Fill(), QColor(126, 185, 240));
    QVERIFY(options->BannerShown());
    const struct {
        const char* name;
        const char* text;
        bool checked;
    } radios[] = {
        {"SaveAsDbx", "Save as DBX", true},
        {"SaveAsEml", "Save as EML ( Outlook Express )", false},
        {"SaveAsMbox", "Save as MBOX ( Thunderbird )", false},
        {"SaveSelected", "Save all selected emails", true},
        {"SaveAll", "Save all", false},
        {"SaveAllButDeleted", "Save all but deleted", false},
        {"SaveAllButExisting", "Save all but existing", false},
    };
    for (const auto& r : radios) {
        auto* radio = Child<QRadioButton>(options, r.name);
        QVERIFY2(radio, r.name);
        QCOMPARE(radio->text(), QString::fromLatin1(r.text));
        QCOMPARE(radio->isChecked(), r.checked);
        QCOMPARE(radio->property("controlId").toInt(), 32824);
    }
    QCOMPARE(Child<QWidget>(options, "FormatFrame")->windowTitle(), QStringLiteral("Save Option"));
    // black text on red behind it, the page colour around it
    {
        const QImage radio = Child<QWidget>(options, "SaveAll")->grab().toImage();
        QCOMPARE(radio.pixelColor(radio.width() - 2, radio.height() / 2), QColor(126, 185, 240));
        bool red = false;
        for (int x = 0; x < radio.width() && !red; ++x)
            red = radio.pixelColor(x, radio.height() / 2) == QColor(255, 0, 0);
        QVERIFY(red);
    }

    QVERIFY(ScanTo(*frame, mailbox));
    frame->ViewBottom()->Next();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    const int h = options->height() / 2;
    QCOMPARE(Child<QWidget>(options, "SaveAllButExisting")->geometry(), QRect(120, h + 102, 300, 18));
    // the third format below the two others, inside the format frame
    QCOMPARE(Child<QWidget>(options, "SaveAsMbox")->geometry(), QRect(120, h - 34, 300, 18));
    QVERIFY(Child<QWidget>(options, "FormatFrame")->geometry().contains(Child<QWidget>(options, "SaveAsMbox")->geometry()));
    QCOMPARE(Child<QWidget>(options, "ScopeFrame")->geometry(), QRect(100, h + 10, 400, 130));
    QCOMPARE(Child<QWidget>(options, "SaveButton")->geometry(),
             QRect(options->width() - 90, options->height() - 40, 80, 30));

    // a click clears the other buttons of its own group only
    ClickRadio(Child<QRadioButton>(options, "SaveAsMbox"));
    QVERIFY(!Child<QRadioButton>(options, "SaveAsDbx")->isChecked());
    QCOMPARE(options->Format(), SaveFormat::SaveAsMbox);
    ClickRadio(Child<QRadioButton>(options, "SaveAsEml"));
    QVERIFY(!Child<QRadioButton>(options, "SaveAsMbox")->isChecked());
    QVERIFY(!Child<QRadioButton>(options, "SaveAsDbx")->isChecked());
    QVERIFY(Child<QRadioButton>(options, "SaveSelected")->isChecked());
    ClickRadio(Child<QRadioButton>(options, "SaveAllButDeleted"));
    QVERIFY(!Child<QRadioButton>(options, "SaveSelected")->isChecked());
    QVERIFY(Child<QRadioButton>(options, "SaveAsEml")->isChecked());
    QCOMPARE(options->Format(), SaveFormat::SaveAsEml);
    QCOMPARE(options->Scope(), SaveScope::SaveAllButDeleted);

    // Back to the strip as it was left, Save again: the choices stay
    Child<QPushButton>(options, "BackButton")->click();
    QCOMPARE(frame->Step(), int(StepScan));
    QCOMPARE(frame->OuterSplitter()->CurrentSize(CMainFrame::RowBrowsing), frame->height() - 200);
    QVERIFY(!Child<QWidget>(frame->ViewBottom(), "BackButton")->isHidden());
    frame->OnRepair();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    QCOMPARE(options->Scope(), SaveScope::SaveAllButDeleted);
    // and so they do across a new scan
    options->Back();
    frame->ViewBottom()->Back();
    QVERIFY(ScanTo(*frame, mailbox));
    frame->ViewBottom()->Next();
    QCOMPARE(options->Format(), SaveFormat::SaveAsEml);
    QCOMPARE(options->Scope(), SaveScope::SaveAllButDeleted);
}

void TestWizard::saveSelectedRows()
{
    const QString mailbox = WriteMailbox(QStringLiteral("selected.dbx"), 3, 2);
    auto frame = MakeFrame();
    QVERIFY(frame);
    QVERIFY(ScanTo(*frame, mailbox));
    CDispImfoView* list = CDispImfoView::Instance();
    QCOMPARE(list->RowCount(), 5);
    CViewSave* save = frame->ViewSave();

    // nothing checked, nothing highlighted
    list->ListCtrl()->clearSelection();
    QVERIFY(save->RowsToSave(SaveScope::SaveSelected).empty());
    frame->ViewBottom()->Next();
    QTemporaryDir out;
    m_pickedFolder = out.path();
    frame->ViewSelSaveOpp()->Next(); // "Save all selected emails" is checked at first
    QCOMPARE(frame->Step(), int(StepSaveProgress));
    QCOMPARE(Child<QLabel>(save, "StatusLine")->text(), QStringLiteral("No email is selected"));
    QVERIFY(save->IsFinishVisible());
    QVERIFY(Child<QWidget>(save, "StopButton")->isHidden());
    QVERIFY(QDir(out.path()).isEmpty());

    // highlighted rows count when no box is checked; checked boxes win over them
    list->ListCtrl()->selectRow(1);
    std::vector<RecoveredMessage> rows = save->RowsToSave(SaveScope::SaveSelected);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].firstBlock, list->Model().RowAt(1).firstBlock);
    list->Model().setData(list->Model().index(0, RecoveredMessage::kColMark), Qt::Checked, Qt::CheckStateRole);
    list->Model().setData(list->Model().index(3, RecoveredMessage::kColMark), Qt::Checked, Qt::CheckStateRole);
    rows = save->RowsToSave(SaveScope::SaveSelected);
    QCOMPARE(rows.size(), std::size_t(2));
    // oldest first: list row 3 before list row 0
    QCOMPARE(rows[0].firstBlock, list->Model().RowAt(3).firstBlock);
    QCOMPARE(rows[1].firstBlock, list->Model().RowAt(0).firstBlock);

    // Back, choose .eml, save: the two checked messages
    save->Back();
    ClickRadio(Child<QRadioButton>(frame->ViewSelSaveOpp(), "SaveAsEml"));
    frame->OnSave();
    QTRY_VERIFY_WITH_TIMEOUT(!save->IsSaving(), kRunTimeoutMs);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 2);
    QCOMPARE(Child<QLineEdit>(save, "Counter1")->text(), QStringLiteral("Emails          :  2"));
}

void TestWizard::saveCountersAndBack()
{
    const QString mailbox = WriteMailbox(QStringLiteral("counters.dbx"), 3, 2);
    auto frame = MakeFrame();
    QVERIFY(frame);
    QVERIFY(ScanTo(*frame, mailbox));
    CViewSave* save = frame->ViewSave();
    frame->ViewBottom()->Next();
    ClickRadio(Child<QRadioButton>(frame->ViewSelSaveOpp(), "SaveAll"));

    // Cancel in the folder dialog returns to the options page
    m_pickedFolder.reset();
    frame->ViewSelSaveOpp()->Next();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    QVERIFY(!save->IsSaving());

    QTemporaryDir out;
    m_pickedFolder = out.path();
    frame->OnRepair();
    QCOMPARE(frame->Step(), int(StepSaveProgress));
    QVERIFY(save->IsSaving());
    QVERIFY(!Child<QWidget>(save, "StopButton")->isHidden());
    QVERIFY(!save->IsFinishVisible());
    frame->OnRepair(); // Finish is hidden while the save runs
    QCOMPARE(frame->Step(), int(StepSaveProgress));
    QTRY_VERIFY_WITH_TIMEOUT(!save->IsSaving(), kRunTimeoutMs);
    QVERIFY(save->IsFinishVisible());
    QVERIFY(Child<QWidget>(save, "StopButton")->isHidden());

    const QStringList counters = {
        QStringLiteral("Emails          :  5"), QStringLiteral("Existing        :  3"),
        QStringLiteral("Deleted         :  2"), QStringLiteral("Skipped         :  0")};
    for (int i = 0; i < counters.size(); ++i)
        QCOMPARE(Child<QLineEdit>(save, QByteArray("Counter" + QByteArray::number(i + 1)).constData())->text(), counters[i]);
    QVERIFY(Child<QLineEdit>(save, "Counter5")->text().startsWith(QStringLiteral("Saved to        :  ") + out.path()));
    QVERIFY(Child<QLineEdit>(save, "Counter6")->text().startsWith(QStringLiteral("Elapsed time    :  00:00:")));
    QCOMPARE(Child<QLabel>(save, "StatusLine")->text(), QStringLiteral("Saving done.."));
    QCOMPARE(Child<QProgressBar>(save, "ProgressBar")->value(), 100);
    const int h = save->height() / 2;
    QCOMPARE(Child<QWidget>(save, "Counter4")->geometry(), QRect(250, h + 40, 250, 18));
    QCOMPARE(Child<QWidget>(save, "ProgressBar")->geometry(), QRect(100, h - 30, save->width() - 200, 20));

    // Stop asks; only Yes raises the engine's flag
    m_nextAnswer = IdNo;
    Child<QPushButton>(save, "StopButton")->setVisible(true);
    Child<QPushButton>(save, "StopButton")->click();
    QCOMPARE(m_boxes.last().text, QStringLiteral("Do you really want to stop saving process"));
    QCOMPARE(m_boxes.last().style, std::uint32_t(MbYesNo | MbIconQuestion));
    QVERIFY(!frame->ViewBottom()->Engine()->SaveStopRequested());
    m_nextAnswer = IdYes;
    save->Stop();
    QVERIFY(frame->ViewBottom()->Engine()->SaveStopRequested());

    // Back resets what the save wrote
    save->Back();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    QCOMPARE(Child<QLineEdit>(save, "Counter1")->text(), QStringLiteral("Emails          :  0"));
    for (const char* name : {"Counter2", "Counter3", "Counter4", "Counter5", "Counter6"})
        QVERIFY(Child<QLineEdit>(save, name)->text().isEmpty());
    QVERIFY(Child<QLabel>(save, "StatusLine")->text().isEmpty());
    QCOMPARE(Child<QProgressBar>(save, "ProgressBar")->value(), 0);

    // a stop is for the save it was meant for: the next save writes every message
    QTemporaryDir again;
    m_pickedFolder = again.path();
    frame->ViewSelSaveOpp()->Next();
    QCOMPARE(frame->Step(), int(StepSaveProgress));
    QTRY_VERIFY_WITH_TIMEOUT(!save->IsSaving(), kRunTimeoutMs);
    QCOMPARE(Child<QLabel>(save, "StatusLine")->text(), QStringLiteral("Saving done.."));
    QCOMPARE(Child<QLineEdit>(save, "Counter1")->text(), QStringLiteral("Emails          :  5"));
    QCOMPARE(QDir(again.path()).entryList(QDir::Files), QStringList{QStringLiteral("counters.dbx")});
}

void TestWizard::finishDuringSave()
{
    test::CMailboxWriter writer;
    std::mt19937 rng(11);
    for (unsigned i = 0; i < 300; ++i)
        writer.AddMessage(test::MakeMessageText(rng, i));
    const QString mailbox = m_work.filePath(QStringLiteral("finish.dbx"));
    writer.Write(mailbox.toStdString());
    auto frame = MakeFrame();
    QVERIFY(frame);
    QVERIFY(ScanTo(*frame, mailbox));
    frame->ViewBottom()->Next();
    ClickRadio(Child<QRadioButton>(frame->ViewSelSaveOpp(), "SaveAll"));
    ClickRadio(Child<QRadioButton>(frame->ViewSelSaveOpp(), "SaveAsEml"));
    QTemporaryDir out;
    m_pickedFolder = out.path();
    frame->ViewSelSaveOpp()->Next();
    CViewSave* save = frame->ViewSave();
    QVERIFY(save->IsSaving());
    const std::weak_ptr<CDbxRecovery> engine = frame->ViewBottom()->SharedEngine();
    const QString temp = QString::fromStdString(frame->ViewBottom()->Engine()->TempFolder());
    QVERIFY(QFileInfo(temp).isDir());

    // Finish while the save thread may still be copying: the engine stays until it is done
    Child<QPushButton>(save, "FinishButton")->setVisible(true);
    save->Finish();
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QVERIFY(!frame->ViewBottom()->Engine());
    QVERIFY(!save->IsSaving());
    QVERIFY(save->IsFinishVisible());
    QVERIFY(Child<QWidget>(save, "StopButton")->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(engine.expired(), kRunTimeoutMs);
    // it stopped at its next message, or had finished; the engine's temp folder went with it
    // (the engine counts as gone as its destructor starts, on the thread that let go of it last,
    // and the folder goes a moment later)
    QVERIFY(QDir(out.path()).entryList(QDir::Files).size() <= 300);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(temp), kRunTimeoutMs);
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 0);
}

// The outer rows of every step, the two menu commands moving forward through the steps, and
// exit from the save page unwinding all three pages.
void TestWizard::stepRowsMenusAndExitFromTheSavePage()
{
    const QString mailbox = WriteMailbox(QStringLiteral("steps.dbx"), 3, 1);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CStaticSplitter* outer = frame->OuterSplitter();
    const auto rowsOf = [&](int step) {
        const std::array<int, 4> expected = StepRowHeights(step, frame->height());
        QList<int> ideal, want;
        for (int row = 0; row < 4; ++row) {
            ideal << outer->IdealSize(row);
            want << expected[static_cast<std::size_t>(row)];
        }
        QCOMPARE(ideal, want);
        // the page of the step is the row that is shown at the bottom
        const int page = step == StepSelectFile || step == StepScan ? CMainFrame::RowWizardPane : step - 1;
        QVERIFY(outer->CurrentSize(page) > 0);
        for (int row = page + 1; row < 4; ++row)
            QCOMPARE(outer->CurrentSize(row), 0);
    };

    rowsOf(StepSelectFile);
    QVERIFY(ScanTo(*frame, mailbox));
    rowsOf(StepScan);
    frame->OnSave();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    rowsOf(StepSaveOptions);
    ClickRadio(Child<QRadioButton>(frame->ViewSelSaveOpp(), "SaveAll"));
    frame->OnSave(); // the folder dialog cancelled: still the options page
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    rowsOf(StepSaveOptions);
    QTemporaryDir out;
    m_pickedFolder = out.path();
    frame->OnRepair();
    QCOMPARE(frame->Step(), int(StepSaveProgress));
    rowsOf(StepSaveProgress);
    CViewSave* save = frame->ViewSave();
    QTRY_VERIFY_WITH_TIMEOUT(!save->IsSaving(), kRunTimeoutMs);
    QCOMPARE(Child<QLineEdit>(save, "Counter1")->text(), QStringLiteral("Emails          :  4"));

    // exit: the save page's Back (counters reset), the options page's, then the strip's
    frame->close();
    QCOMPARE(m_exitCodes, QList<int>{0});
    QCOMPARE(frame->Step(), int(StepSelectFile));
    rowsOf(StepSelectFile);
    QCOMPARE(Child<QLineEdit>(save, "Counter1")->text(), QStringLiteral("Emails          :  0"));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 0);
    QVERIFY(!frame->ViewBottom()->Engine());
}

void TestWizard::endToEnd()
{
    // big enough that the save is still running when the page is first looked at
    test::CMailboxWriter writer;
    std::mt19937 rng(7);
    std::vector<std::size_t> victims;
    for (unsigned i = 0; i < 400; ++i) {
        std::string text = test::MakeMessageText(rng, i);
        if (i % 5 == 3 && test::BlockCount(text) >= 3)
            victims.push_back(i);
        writer.AddMessage(std::move(text), i % 5 == 3);
    }
    // later mail took over a block of some deleted messages: the deeper pass lists them
    QVERIFY(test::ReuseOneBlockOfEach(writer, victims, 12, rng) == 12);
    const QString mailbox = m_work.filePath(QStringLiteral("Inbox.dbx"));
    writer.Write(mailbox.toStdString());

    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    CViewSave* save = frame->ViewSave();
    testing::SaveScreenshot(*frame, QStringLiteral("step1.png"));

    // typed path, Scan
    QTest::keyClicks(Child<QLineEdit>(pane, "PathBox"), mailbox);
    QTest::mouseClick(Child<QPushButton>(pane, "NextButton"), Qt::LeftButton);
    QCOMPARE(frame->Step(), int(StepScan));
    testing::SaveScreenshot(*frame, QStringLiteral("step2-running.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), kRunTimeoutMs);
    QTRY_VERIFY(Child<QWidget>(pane, "ProgressBar")->isHidden());

    // the same rows in the same order as the command line finds them
    Reference reference(mailbox.toStdString());
    const std::vector<RecoveredMessage> expected = reference.catalogue.Rows();
    CDispImfoView* list = CDispImfoView::Instance();
    QCOMPARE(list->RowCount(), int(expected.size()));
    QVERIFY(expected.size() >= 400);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RecoveredMessage row = list->Model().RowAt(int(i));
        QCOMPARE(row.firstBlock, expected[i].firstBlock);
        QCOMPARE(row.subject, expected[i].subject);
        QCOMPARE(row.status, expected[i].status);
        QCOMPARE(row.foundBy, expected[i].foundBy);
    }
    QCOMPARE(Child<QLineEdit>(pane, "EmailCounter")->text(),
             QStringLiteral("Emails          :  %1").arg(expected.size()));
    testing::SaveScreenshot(*frame, QStringLiteral("step2-done.png"));

    // a click previews the row: its header fields, and its body in one of the two views
    CMessageListCtrl* listCtrl = list->ListCtrl();
    const QModelIndex cell = listCtrl->model()->index(2, RecoveredMessage::kColSubject);
    listCtrl->setCurrentIndex(cell);
    QTest::mouseClick(listCtrl->viewport(), Qt::LeftButton, {}, listCtrl->visualRect(cell).center());
    QCOMPARE(CPreviewUpperView::Instance()->SubjectValue()->text(),
             QString::fromStdString(expected[2].subject));
    QCOMPARE(CPreviewUpperView::Instance()->FromValue()->text(), QString::fromStdString(expected[2].from));

    // a row of the deeper pass is red like any deleted row, and its preview is the repaired text
    const auto deep = std::find_if(expected.begin(), expected.end(),
                                   [](const RecoveredMessage& r) { return r.foundBy == FoundBy::Deep; });
    QVERIFY(deep != expected.end());
    const int deepRow = int(deep - expected.begin());
    for (int column = 0; column < RecoveredMessage::kColOffset; ++column)
        QCOMPARE(list->Model().index(deepRow, column).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(255, 0, 0));
    const QModelIndex deepCell = listCtrl->model()->index(deepRow, RecoveredMessage::kColSubject);
    listCtrl->scrollTo(deepCell);
    listCtrl->setCurrentIndex(deepCell);
    QTest::mouseClick(listCtrl->viewport(), Qt::LeftButton, {}, listCtrl->visualRect(deepCell).center());
    QCOMPARE(CPreviewUpperView::Instance()->SubjectValue()->text(), QString::fromStdString(deep->subject));
    std::string repaired;
    CDbxRecovery::CCopyContext context;
    QVERIFY(reference.engine.CopyMessageText(deep->firstBlock, TextForm::Repaired, context, repaired));
    QFile previewed(QString::fromStdString(pane->Engine()->TempFolder() + "dd2.gg"));
    QVERIFY(previewed.open(QIODevice::ReadOnly));
    QVERIFY(previewed.readAll() == QByteArray::fromStdString(repaired));

    const std::vector<RecoveredMessage> all = RowsInScope(reference.OldestFirst(), SaveScope::SaveAll);
    const struct {
        const char* radio;
        SaveFormat format;
    } saves[] = {{"SaveAsEml", SaveFormat::SaveAsEml},
                 {"SaveAsMbox", SaveFormat::SaveAsMbox},
                 {"SaveAsDbx", SaveFormat::SaveAsDbx}};
    bool first = true;
    for (const auto& s : saves) {
        Child<QPushButton>(pane, "NextButton")->click();
        QCOMPARE(frame->Step(), int(StepSaveOptions));
        ClickRadio(Child<QRadioButton>(frame->ViewSelSaveOpp(), s.radio));
        ClickRadio(Child<QRadioButton>(frame->ViewSelSaveOpp(), "SaveAll"));
        if (first)
            testing::SaveScreenshot(*frame, QStringLiteral("step3.png"));

        QTemporaryDir gui;
        QTemporaryDir cli;
        m_pickedFolder = gui.path();
        Child<QPushButton>(frame->ViewSelSaveOpp(), "SaveButton")->click();
        QCOMPARE(frame->Step(), int(StepSaveProgress));
        if (first)
            testing::SaveScreenshot(*frame, QStringLiteral("step4-running.png"));
        QTRY_VERIFY_WITH_TIMEOUT(!save->IsSaving(), kRunTimeoutMs);
        if (first)
            testing::SaveScreenshot(*frame, QStringLiteral("step4-done.png"));
        QCOMPARE(Child<QLabel>(save, "StatusLine")->text(), QStringLiteral("Saving done.."));
        QCOMPARE(Child<QLineEdit>(save, "Counter1")->text(),
                 QStringLiteral("Emails          :  %1").arg(all.size()));

        // the same files, byte for byte, as the command line's save writes
        SaveRequest request;
        request.format = s.format;
        request.folder = cli.path().toStdString();
        request.mailboxName = "Inbox";
        const SaveResult result = SaveMessages(reference.engine, all, request);
        QVERIFY(result.Ok());
        const QMap<QString, QByteArray> guiFiles = FilesIn(gui.path());
        const QMap<QString, QByteArray> cliFiles = FilesIn(cli.path());
        QCOMPARE(guiFiles.keys(), cliFiles.keys());
        QCOMPARE(guiFiles.size(), s.format == SaveFormat::SaveAsEml ? int(all.size()) : 1);
        if (s.format == SaveFormat::SaveAsMbox) // one file named after the mailbox
            QCOMPARE(guiFiles.keys(), QStringList{QStringLiteral("Inbox")});
        if (s.format != SaveFormat::SaveAsDbx) {
            for (auto it = cliFiles.cbegin(); it != cliFiles.cend(); ++it)
                QVERIFY2(guiFiles.value(it.key()) == it.value(), qPrintable(it.key()));
        } else {
            // a mailbox stamps each message with the time it was saved: compare what it holds
            QVERIFY(guiFiles.contains(QStringLiteral("Inbox.dbx")));
            QCOMPARE(guiFiles.first().size(), cliFiles.first().size());
            Reference guiBox(QDir(gui.path()).filePath(QStringLiteral("Inbox.dbx")).toStdString());
            Reference cliBox(QDir(cli.path()).filePath(QStringLiteral("Inbox.dbx")).toStdString());
            const std::vector<RecoveredMessage> guiRows = guiBox.catalogue.Rows();
            const std::vector<RecoveredMessage> cliRows = cliBox.catalogue.Rows();
            QCOMPARE(guiRows.size(), all.size());
            QCOMPARE(guiRows.size(), cliRows.size());
            QTemporaryDir scratch;
            for (std::size_t i = 0; i < guiRows.size(); ++i) {
                QCOMPARE(guiRows[i].firstBlock, cliRows[i].firstBlock);
                QCOMPARE(guiRows[i].subject, cliRows[i].subject);
                const std::string a = scratch.filePath(QStringLiteral("a.eml")).toStdString();
                const std::string b = scratch.filePath(QStringLiteral("b.eml")).toStdString();
                QVERIFY(guiBox.engine.ExtractMessageTo(a, guiRows[i].firstBlock));
                QVERIFY(cliBox.engine.ExtractMessageTo(b, cliRows[i].firstBlock));
                QFile fa(QString::fromStdString(a)), fb(QString::fromStdString(b));
                QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
                QVERIFY(fa.readAll() == fb.readAll());
            }
        }

        if (&s != &saves[std::size(saves) - 1]) {
            // back through the options page to the strip, for the next save
            save->Back();
            frame->ViewSelSaveOpp()->Back();
            QCOMPARE(frame->Step(), int(StepScan));
        }
        first = false;
    }

    // Finish: the file-selection page in one step, list and tree empty, the path kept
    QVERIFY(save->IsFinishVisible());
    frame->OnSave();
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QCOMPARE(list->RowCount(), 0);
    QCOMPARE(CItemTreeView::Instance()->TreeControl()->topLevelItemCount(), 0);
    QVERIFY(!pane->Engine());
    QCOMPARE(Child<QLineEdit>(pane, "PathBox")->text(), mailbox);
    QVERIFY(pane->isVisible());
}

MENDORA_QTEST_MAIN(TestWizard)
#include "tst_wizard.moc"
