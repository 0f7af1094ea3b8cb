// A path from anywhere: the wizard's OpenPath from every step (the program's argument, a drop, a
// second start and "Find mailboxes" all come that way), a file or folder dropped on the window,
// a folder picked with "...", and the "Find mailboxes" dialog from the page and the menu.

#include "WizardFixture.h"

#include "MailboxBuilder.h"
#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "msgbox/StyledMessageBox.h"
#include "views/Htm.h"
#include "views/MessageListCtrl.h"
#include "wizard/FindMailboxesDialog.h"
#include "wizard/PickFileDialog.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSave.h"
#include "wizard/ViewSelSaveOpp.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEngineView>


#include <functional>
#include <memory>
#include <optional>

using namespace mendora;
using namespace mendora::testing;

namespace {


QString WriteMailbox(const QString& path, int messages)
{
    test::CMailboxWriter writer;
    for (int i = 0; i < messages; ++i)
        writer.AddMessage("From: Anna Berg <anna@example.net>\r\nTo: ben@example.org\r\nSubject: Note " +
                          std::to_string(i) + "\r\nDate: Mon, 5 Jan 2004 09:12:00 +0000\r\n\r\nHello.\r\n");
    QDir().mkpath(QFileInfo(path).absolutePath());
    writer.Write(path.toStdString());
    return path;
}

// Sends a drag over target and drops it there, offering actions; whether the drop was taken.
bool Drop(QWidget* target, const QMimeData& data, Qt::DropActions actions)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() && drop.dropAction() != Qt::MoveAction;
}

} // namespace

class TestOpenPath : public QObject, private CWizardFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openPathFromEveryStep();
    void dropOnTheWindow();
    void pickAFolder();
    void findMailboxes();

private:
    std::unique_ptr<CMainFrame> MakeFrame();
    bool WaitForScan(CViewBottom* pane) { return QTest::qWaitFor([&] { return !pane->IsRunning(); }, kRunTimeoutMs); }
};

void TestOpenPath::initTestCase()
{
    QVERIFY(SetUpCase());
}

void TestOpenPath::init()
{
    SetUp();
}

void TestOpenPath::cleanup()
{
    TearDown();
}

std::unique_ptr<CMainFrame> TestOpenPath::MakeFrame()
{
    return testing::MakeShownFrame();
}

void TestOpenPath::openPathFromEveryStep()
{
    const QString first = WriteMailbox(m_work.filePath(QStringLiteral("first.dbx")), 4);
    const QString second = WriteMailbox(m_work.filePath(QStringLiteral("second.dbx")), 5);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    auto* pathBox = pane->findChild<QLineEdit*>(QStringLiteral("PathBox"));
    CDispImfoView* list = CDispImfoView::Instance();

    // step 1: as if the path were typed and Scan pressed
    QVERIFY(pane->OpenPath(first));
    QCOMPARE(frame->Step(), int(StepScan));
    QCOMPARE(pane->SourcePath(), first);
    QVERIFY(WaitForScan(pane));
    QCOMPARE(list->RowCount(), 4);

    // step 2 after the run: Back and Scan, no question
    QVERIFY(pane->OpenPath(second));
    QCOMPARE(pane->SourcePath(), second);
    QVERIFY(WaitForScan(pane));
    QCOMPARE(list->RowCount(), 5);
    QVERIFY(m_boxes.isEmpty());

    // step 3: back through the options page
    pane->Next();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    QVERIFY(pane->OpenPath(first));
    QCOMPARE(frame->Step(), int(StepScan));
    QVERIFY(WaitForScan(pane));
    QCOMPARE(list->RowCount(), 4);

    // step 4, the save done: back through both save pages
    pane->Next();
    QTemporaryDir out;
    m_pickedFolder = out.path();
    frame->ViewSelSaveOpp()->Next();
    QCOMPARE(frame->Step(), int(StepSaveProgress));
    QTRY_VERIFY_WITH_TIMEOUT(!frame->ViewSave()->IsSaving(), kRunTimeoutMs);
    QVERIFY(pane->OpenPath(second));
    QCOMPARE(frame->Step(), int(StepScan));
    QVERIFY(WaitForScan(pane));
    QCOMPARE(list->RowCount(), 5);
    QVERIFY(m_boxes.isEmpty());

    // step 2 while a run goes on (a pipe that nobody writes holds it in its open): the Stop
    // question; No leaves it running and the path waiting in the path box, Yes opens the path
    const QString fifo = testing::MakeFifo(m_work.path());
    QVERIFY(!fifo.isEmpty());
    struct Release { // also when the test fails half way: a blocked worker would hold the process
        QString path;
        ~Release()
        {
            if (!path.isEmpty())
                testing::ReleaseFifo(path);
        }
    } release{fifo};
    QVERIFY(pane->OpenPath(fifo));
    QVERIFY(pane->IsRunning());
    m_nextAnswer = IdNo;
    QVERIFY(!pane->OpenPath(first));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Do you really want to stop repairing process"));
    QCOMPARE(m_boxes[0].style, std::uint32_t(MbYesNo | MbIconQuestion));
    QVERIFY(pane->IsRunning());
    QCOMPARE(pane->SourcePath(), fifo);
    QCOMPARE(pathBox->text(), first);
    m_nextAnswer = IdYes;
    QVERIFY(pane->OpenPath(first));
    testing::ReleaseFifo(fifo);
    release.path.clear();
    QCOMPARE(pane->SourcePath(), first);
    QVERIFY(WaitForScan(pane));
    QCOMPARE(list->RowCount(), 4);

    // a path that does not exist: the file dialog, as Scan does, and step 1
    pane->Back();
    pane->OpenPath(m_work.filePath(QStringLiteral("gone.dbx")));
    QCOMPARE(m_filePicks, 1);
    QCOMPARE(frame->Step(), int(StepSelectFile));
}

void TestOpenPath::dropOnTheWindow()
{
    const QString mailbox = WriteMailbox(m_work.filePath(QStringLiteral("dropped.dbx")), 2);
    const QString other = WriteMailbox(m_work.filePath(QStringLiteral("dropped again.dbx")), 3);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    auto* pathBox = pane->findChild<QLineEdit*>(QStringLiteral("PathBox"));

    QMimeData text;
    text.setText(QStringLiteral("just words"));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/Inbox.dbx"))});
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(mailbox)});
    // what is not a local file is not taken; a file offered only to be moved is refused, so that
    // the program it came from never deletes it
    QVERIFY(!Drop(frame->centralWidget(), text, Qt::CopyAction));
    QVERIFY(!Drop(frame->centralWidget(), remote, Qt::CopyAction));
    QVERIFY(!Drop(frame->centralWidget(), file, Qt::MoveAction));
    QCoreApplication::processEvents();
    QCOMPARE(frame->Step(), int(StepSelectFile));

    // a file dropped on the path box: opened as itself, not typed into the box as a URL
    QVERIFY(Drop(pathBox, file, Qt::CopyAction | Qt::MoveAction));
    QTRY_COMPARE(frame->Step(), int(StepScan));
    QCOMPARE(pane->SourcePath(), mailbox);
    QCOMPARE(pathBox->text(), mailbox);
    QVERIFY(WaitForScan(pane));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 2);

    // in step 2, on the page view (which would show a dropped file as a page) and on the list
    QMimeData otherFile;
    otherFile.setUrls({QUrl::fromLocalFile(other)});
    QVERIFY(Drop(CHtm::Instance()->WebView(), otherFile, Qt::CopyAction | Qt::LinkAction));
    QTRY_COMPARE(pane->SourcePath(), other);
    QVERIFY(WaitForScan(pane));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 3);
    QVERIFY(Drop(CDispImfoView::Instance()->ListCtrl()->viewport(), file, Qt::LinkAction));
    QTRY_COMPARE(pane->SourcePath(), mailbox);
    QVERIFY(WaitForScan(pane));

    // a folder too: it goes to the scan as a path like any other
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(m_work.path())});
    QVERIFY(Drop(frame->centralWidget(), folder, Qt::CopyAction));
    QTRY_COMPARE(pane->SourcePath(), m_work.path());
    QVERIFY(WaitForScan(pane));
}

void TestOpenPath::pickAFolder()
{
    const QString store = m_work.filePath(QStringLiteral("Outlook Express"));
    QVERIFY(QDir().mkpath(store));
    const QString mailbox = WriteMailbox(m_work.filePath(QStringLiteral("picked.dbx")), 1);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    auto* pathBox = pane->findChild<QLineEdit*>(QStringLiteral("PathBox"));

    // a folder is taken as it is, whatever its name; a file still by its name
    m_pickedFile = store;
    pane->Browse();
    QCOMPARE(pathBox->text(), store);
    QVERIFY(m_boxes.isEmpty());
    m_pickedFile = m_work.filePath(QStringLiteral("notes.txt"));
    pane->Browse();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Please select Outlook Express file"));
    QVERIFY(pathBox->text().isEmpty());

    // the dialog: a folder selected and opened is the choice (a double click still goes into
    // it); a file is chosen as before, with the mailbox filter
    CPickFileDialog folderPick(nullptr);
    folderPick.setDirectory(m_work.path());
    folderPick.selectFile(QStringLiteral("Outlook Express"));
    folderPick.accept();
    QCOMPARE(folderPick.result(), int(QDialog::Accepted));
    QCOMPARE(folderPick.ChosenPath(), store);
    CPickFileDialog filePick(nullptr);
    filePick.setDirectory(m_work.path());
    filePick.selectFile(QStringLiteral("picked.dbx"));
    filePick.accept();
    QCOMPARE(filePick.result(), int(QDialog::Accepted));
    QCOMPARE(filePick.ChosenPath(), mailbox);
    QCOMPARE(filePick.FilterTexts(), (QStringList{QStringLiteral("Outlook Express File(*.dbx)"),
                                                  QStringLiteral("Outlook Express File(*.mbx)"),
                                                  QStringLiteral(" All Files(*.*)")}));
}

void TestOpenPath::findMailboxes()
{
    const QString real = QStringLiteral(MENDORA_REAL_MAILBOXES);
    if (!QFileInfo::exists(real + QStringLiteral("/Folders.dbx")))
        QSKIP("real mailboxes not found");
    const QString disk = m_work.filePath(QStringLiteral("old disk"));
    const QString oe = disk + QStringLiteral("/Documents and Settings/anna/Local Settings/Application Data/"
                                             "Identities/{2F1A3B4C-0000-4D6F-A8E1-52F09B6D4C17}/Microsoft/Outlook Express");
    QVERIFY(QDir().mkpath(oe));
    for (const char* name : {"Folders.dbx", "Inbox.dbx", "Offline.dbx", "Outbox.dbx"})
        QVERIFY(QFile::copy(real + QLatin1Char('/') + QLatin1String(name), oe + QLatin1Char('/') + QLatin1String(name)));
    const QString loose = WriteMailbox(disk + QStringLiteral("/backup/inbox copy"), 3);

    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();

    // from the page's button: search, see what was found, open the loose mailbox
    QStringList kinds, paths, counts;
    QStringList children;
    QString status;
    bool searched = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<CFindMailboxesDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->FolderField()->setText(disk);
        dialog->findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();
        searched = QTest::qWaitFor([&] { return !dialog->IsSearching(); }, kRunTimeoutMs);
        QTreeWidget* results = dialog->Results();
        for (int i = 0; i < results->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = results->topLevelItem(i);
            kinds << item->text(CFindMailboxesDialog::ColKind);
            paths << item->text(CFindMailboxesDialog::ColPath);
            counts << item->text(CFindMailboxesDialog::ColMailboxes);
            for (int c = 0; c < item->childCount(); ++c)
                children << item->child(c)->text(CFindMailboxesDialog::ColPath);
        }
        status = dialog->StatusText();
        results->expandAll();
        testing::SaveScreenshot(*dialog, QStringLiteral("find-mailboxes.png"));
        if (results->topLevelItemCount() == 2) {
            results->setCurrentItem(results->topLevelItem(1));
            dialog->findChild<QPushButton*>(QStringLiteral("OpenButton"))->click();
        } else {
            dialog->reject();
        }
    });
    pane->findChild<QPushButton*>(QStringLiteral("FindMailboxesButton"))->click();
    QVERIFY(searched);
    QCOMPARE(kinds, (QStringList{QStringLiteral("Store"), QStringLiteral("Mailbox")}));
    QCOMPARE(paths, (QStringList{oe, loose}));
    QCOMPARE(counts, (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    QCOMPARE(children, (QStringList{QStringLiteral("Inbox.dbx"), QStringLiteral("Outbox.dbx")}));
    QCOMPARE(status, QStringLiteral("Done: 1 store and 1 loose mailbox in 5 files"));
    // the choice went to the wizard as if picked and scanned
    QCOMPARE(frame->Step(), int(StepScan));
    QCOMPARE(pane->SourcePath(), loose);
    QVERIFY(WaitForScan(pane));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 3);

    // from the menu, in step 2: a mailbox of the store opens on its own; Close opens nothing
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<CFindMailboxesDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->StartSearch(disk);
        if (!QTest::qWaitFor([&] { return !dialog->IsSearching(); }, kRunTimeoutMs))
            dialog->reject();
        QTreeWidgetItem* store = dialog->Results()->topLevelItem(0);
        if (store && store->childCount() == 2) {
            dialog->Results()->setCurrentItem(store->child(0));
            dialog->findChild<QPushButton*>(QStringLiteral("OpenButton"))->click();
        } else {
            dialog->reject();
        }
    });
    frame->Action(cmd::kFindMailboxes)->trigger();
    QCOMPARE(pane->SourcePath(), oe + QStringLiteral("/Inbox.dbx"));
    QVERIFY(WaitForScan(pane));
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 1);
    QTimer::singleShot(0, this, [] {
        if (auto* dialog = qobject_cast<CFindMailboxesDialog*>(QApplication::activeModalWidget()))
            dialog->findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
    });
    frame->Action(cmd::kFindMailboxes)->trigger();
    QCOMPARE(pane->SourcePath(), oe + QStringLiteral("/Inbox.dbx"));

    // a search stopped keeps what it found and says so; a folder that cannot be read says why
    CFindMailboxesDialog dialog(frame.get());
    QSignalSpy finished(&dialog, &CFindMailboxesDialog::SearchFinished);
    dialog.StartSearch(disk);
    dialog.StopSearch();
    QVERIFY(finished.wait(kRunTimeoutMs));
    QVERIFY(!dialog.IsSearching());
    QVERIFY(dialog.StatusText().startsWith(QStringLiteral("Stopped: ")) ||
            dialog.StatusText().startsWith(QStringLiteral("Done: ")));
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("SearchButton"))->text(), QStringLiteral("Search"));
    dialog.StartSearch(m_work.filePath(QStringLiteral("no such folder")));
    QVERIFY(finished.wait(kRunTimeoutMs));
    QVERIFY(dialog.StatusText().startsWith(QStringLiteral("Cannot search ")));
    QCOMPARE(dialog.Results()->topLevelItemCount(), 0);
}

MENDORA_QTEST_MAIN(TestOpenPath)
#include "tst_open_path.moc"
