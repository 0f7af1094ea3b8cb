// Stores and disk images in the desktop program: a store's folders in the folder tree with their
// counts, the list by folder and the previews through each mailbox's engine; the question a file
// that does not start like a mailbox asks, and the mailboxes found in it; and their saves, which
// must write what the command line's saves write, byte for byte.

#include "WizardFixture.h"

#include "DbxTestUtil.h"
#include "MailboxBuilder.h"
#include "app/MainFrame.h"
#include "catalogue/Catalogue.h"
#include "dbx/Carve.h"
#include "dbx/DbxRecovery.h"
#include "msgbox/StyledMessageBox.h"
#include "views/ItemTreeView.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/MessageListProxy.h"
#include "views/PreviewUpperView.h"
#include "views/StaticSplitter.h"
#include "wizard/PickFileDialog.h"
#include "wizard/ScanSet.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSave.h"
#include "wizard/ViewSelSaveOpp.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <optional>

using namespace mendora;
using namespace mendora::testing;

namespace {

namespace fs = std::filesystem;

// What one mailbox gives when the command line's code recovers it alone: its engine and rows.
struct Recovered {
    CDbxRecovery engine;
    CCatalogue catalogue;

    Recovered(const std::string& path, const CarvedMailbox* view = nullptr)
    {
        struct Quiet : IRecoveryObserver {
            void OnStatusText(std::string_view) override {}
            void OnProgressPosition(int) override {}
            void OnMessageBox(std::string_view, std::string_view, unsigned) override {}
        } observer;
        if (view)
            engine.SetSourceView(view->pieces, view->length);
        CCatalogueSink sink(catalogue);
        engine.Run(path, observer, sink);
    }
};

QTreeWidgetItem* Node(QTreeWidgetItem* parent, const QString& startsWith)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0).startsWith(startsWith))
            return parent->child(i);
    return nullptr;
}

QString CountsOf(const QString& name, const CCatalogue& catalogue)
{
    std::size_t existing = 0, deleted = 0;
    catalogue.ForEachRow([&](const RecoveredMessage& r) {
        ++(r.status == MessageStatus::Deleted ? deleted : existing);
    });
    return QStringLiteral("%1 (%2 existing, %3 deleted)").arg(name).arg(existing).arg(deleted);
}

// The rows the list shows, by what identifies them.
QStringList ListRows()
{
    CMessageListModel& model = CDispImfoView::Instance()->Model();
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const RecoveredMessage r = model.RowAt(i);
        rows << QStringLiteral("%1:%2:%3").arg(r.mailbox).arg(r.firstBlock).arg(QString::fromStdString(r.subject));
    }
    return rows;
}

QStringList RowsOf(std::uint32_t mailbox, const CCatalogue& catalogue)
{
    QStringList rows;
    catalogue.ForEachRow([&](const RecoveredMessage& r) {
        rows << QStringLiteral("%1:%2:%3").arg(mailbox).arg(r.firstBlock).arg(QString::fromStdString(r.subject));
    });
    return rows;
}

} // namespace

class TestStores : public QObject, private CWizardFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storeInTheFolderTree();
    void storeSaveWritesWhatTheCommandLineWrites();
    void fileThatIsNoMailboxAsksAndItsMailboxesBecomeNodes();
    void backWhileAStoreIsScanned();

private:
    // A store of the client's own folder list, with mailboxes our builder wrote: Inbox.dbx and
    // Outbox.dbx, which the list names, and Archive 2003.dbx, which it does not. Empty when the
    // client's files are not there.
    QString MakeStore(const QString& name, const QStringList& leaveOut = {});
    bool Save(CMainFrame& frame, const char* format, const char* scope, const QString& folder);
    void Click(QTreeWidgetItem* item, bool onCheckBox);
};

void TestStores::initTestCase()
{
    QVERIFY(SetUpCase());
}

void TestStores::init()
{
    SetUp();
}

void TestStores::cleanup()
{
    TearDown();
}

QString TestStores::MakeStore(const QString& name, const QStringList& leaveOut)
{
    const std::string real = MENDORA_REAL_MAILBOXES;
    if (!fs::exists(real + "/Folders.dbx"))
        return QString();
    const std::string dir = m_work.filePath(name).toStdString();
    fs::create_directory(dir);
    fs::copy_file(real + "/Folders.dbx", dir + "/Folders.dbx");
    fs::copy_file(real + "/Offline.dbx", dir + "/Offline.dbx");
    const struct {
        const char* file;
        unsigned count;
    } boxes[] = {{"Inbox.dbx", 60}, {"Outbox.dbx", 12}, {"Archive 2003.dbx", 20}};
    std::mt19937 rng(23);
    for (const auto& b : boxes) {
        test::CMailboxWriter w;
        w.SetScatterPercent(30, b.count);
        for (unsigned i = 0; i < b.count; ++i)
            w.AddMessage(test::MakeMessageText(rng, i), i % 4 == 1);
        if (!leaveOut.contains(QString::fromLatin1(b.file)))
            w.Write(dir + "/" + b.file);
    }
    return QString::fromStdString(dir);
}

bool TestStores::Save(CMainFrame& frame, const char* format, const char* scope, const QString& folder)
{
    frame.ViewBottom()->Next();
    if (frame.Step() != StepSaveOptions)
        return false;
    for (const char* radio : {format, scope}) {
        auto* button = frame.ViewSelSaveOpp()->findChild<QRadioButton*>(QString::fromLatin1(radio));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(7, button->height() / 2));
    }
    m_pickedFolder = folder;
    frame.ViewSelSaveOpp()->Next();
    return frame.Step() == StepSaveProgress &&
           QTest::qWaitFor([&] { return !frame.ViewSave()->IsSaving(); }, kRunTimeoutMs);
}

void TestStores::Click(QTreeWidgetItem* item, bool onCheckBox)
{
    QTreeWidget* tree = CItemTreeView::Instance()->TreeControl();
    const QRect rect = tree->visualItemRect(item);
    // The check box sits at the start of the item, after the branch lines.
    const QPoint at = onCheckBox ? QPoint(rect.left() + 8, rect.center().y()) : QPoint(rect.right() - 10, rect.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// --- a store ---------------------------------------------------------------------------------

void TestStores::storeInTheFolderTree()
{
    const QString store = MakeStore(QStringLiteral("Store"));
    if (store.isEmpty())
        QSKIP("the mail client's folder list is not there");
    auto frame = testing::MakeShownFrame();
    QVERIFY(frame);
    CItemTreeView* treeView = frame->TreeView();
    QTreeWidget* tree = treeView->TreeControl();
    QCOMPARE(frame->TreeListSplitter()->CurrentSize(0), 0);
    QVERIFY(ScanTo(*frame, store));
    QVERIFY(m_boxes.isEmpty()); // a folder asks nothing

    // The store's mailboxes in their order: the folders of the client's tree, then the mailbox
    // no folder names; each recovered as the command line recovers it.
    const std::shared_ptr<const CScanSet> set = frame->ViewBottom()->Set();
    QVERIFY(set);
    QCOMPARE(set->Count(), std::size_t(3));
    const QStringList files = {QStringLiteral("Inbox.dbx"), QStringLiteral("Outbox.dbx"),
                               QStringLiteral("Archive 2003.dbx")};
    std::vector<std::unique_ptr<Recovered>> alone;
    QStringList allRows;
    for (std::uint32_t m = 0; m < 3; ++m) {
        QCOMPARE(QString::fromStdString(set->store.mailboxes[m].file), files[int(m)]);
        alone.push_back(std::make_unique<Recovered>(set->store.mailboxes[m].path));
        allRows << RowsOf(m, alone.back()->catalogue);
    }

    // "All folders" over the folders, named and nested as in the mail client, with counts.
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* all = tree->topLevelItem(0);
    QVERIFY(all->text(0).startsWith(QStringLiteral("All folders (")));
    QCOMPARE(all->childCount(), 2);
    QTreeWidgetItem* local = Node(all, QStringLiteral("Local Folders"));
    QVERIFY(local);
    QCOMPARE(local->text(0), QStringLiteral("Local Folders"));
    QCOMPARE(local->childCount(), 2);
    QTreeWidgetItem* inbox = Node(local, QStringLiteral("Inbox"));
    QTreeWidgetItem* outbox = Node(local, QStringLiteral("Outbox"));
    QTreeWidgetItem* archive = Node(all, QStringLiteral("Archive 2003"));
    QVERIFY(inbox && outbox && archive);
    QCOMPARE(inbox->text(0), CountsOf(QStringLiteral("Inbox"), alone[0]->catalogue));
    QCOMPARE(outbox->text(0), CountsOf(QStringLiteral("Outbox"), alone[1]->catalogue));
    QCOMPARE(archive->text(0), CountsOf(QStringLiteral("Archive 2003"), alone[2]->catalogue));
    for (QTreeWidgetItem* item : {all, local, inbox, outbox, archive})
        QCOMPARE(item->checkState(0), Qt::Checked);

    // The list: one folder's rows after another, each newest first, as `scan STORE --json`.
    QCOMPARE(ListRows(), allRows);
    QCOMPARE(frame->ViewBottom()->findChild<QLineEdit*>(QStringLiteral("EmailCounter"))->text(),
             QStringLiteral("Emails          :  %1").arg(allRows.size()));
    // The tree's column is open, wide enough for every node.
    QTRY_VERIFY(frame->TreeListSplitter()->CurrentSize(0) > 0);
    for (QTreeWidgetItem* item : {all, local, inbox, outbox, archive}) {
        const QRect rect = tree->visualItemRect(item);
        QVERIFY2(rect.left() + 20 + tree->fontMetrics().horizontalAdvance(item->text(0)) <= tree->viewport()->width(),
                 qPrintable(item->text(0)));
    }
    testing::SaveScreenshot(*frame, QStringLiteral("store-tree.png"));

    // A folder shows its own rows; a folder that holds others only, theirs.
    Click(inbox, false);
    QCOMPARE(tree->currentItem(), inbox);
    QCOMPARE(ListRows(), RowsOf(0, alone[0]->catalogue));
    Click(local, false);
    QCOMPARE(ListRows(), RowsOf(0, alone[0]->catalogue) + RowsOf(1, alone[1]->catalogue));

    // A row is previewed through its own mailbox's engine.
    Click(outbox, false);
    CMessageListCtrl* list = CDispImfoView::Instance()->ListCtrl();
    const RecoveredMessage expected = alone[1]->catalogue.Row(3);
    const QModelIndex cell = list->model()->index(3, RecoveredMessage::kColSubject);
    list->setCurrentIndex(cell);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
    QCOMPARE(CPreviewUpperView::Instance()->SubjectValue()->text(), QString::fromStdString(expected.subject));
    std::string text;
    CDbxRecovery::CCopyContext context;
    QVERIFY(alone[1]->engine.CopyMessageText(expected.firstBlock, TextForm::Repaired, context, text));
    QFile previewed(QString::fromStdString(set->engines[1]->TempFolder() + "dd2.gg"));
    QVERIFY(previewed.open(QIODevice::ReadOnly));
    QVERIFY(previewed.readAll() == QByteArray::fromStdString(text));
    testing::SaveScreenshot(*frame, QStringLiteral("store-folder.png"));

    // Sorted across the folders, a row still goes to its own mailbox's engine.
    Click(all, false);
    list->SortBy(RecoveredMessage::kColSubject, Qt::AscendingOrder);
    QTRY_VERIFY(!CDispImfoView::Instance()->Proxy().IsMakingKeys());
    QVERIFY(CDispImfoView::Instance()->Proxy().SourceRow(0) != 0);
    for (const int row : {0, 1, static_cast<int>(allRows.size()) / 2, static_cast<int>(allRows.size()) - 1}) {
        const QModelIndex sorted = list->model()->index(row, RecoveredMessage::kColSubject);
        list->setCurrentIndex(sorted);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sorted).center());
        QCOMPARE(CPreviewUpperView::Instance()->SubjectValue()->text(),
                 CDispImfoView::Instance()->CellText(row, RecoveredMessage::kColSubject));
    }
    list->SortBy(-1);

    // Check boxes: a folder's box sets or clears those inside it; "All folders" sums them up.
    Click(local, true);
    QCOMPARE(inbox->checkState(0), Qt::Unchecked);
    QCOMPARE(outbox->checkState(0), Qt::Unchecked);
    QCOMPARE(all->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(treeView->CheckedMailboxes(3), (std::vector<bool>{false, false, true}));
    Click(outbox, true);
    QCOMPARE(local->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(treeView->CheckedMailboxes(3), (std::vector<bool>{false, true, true}));
    Click(all, true);
    QCOMPARE(treeView->CheckedMailboxes(3), (std::vector<bool>{true, true, true}));
    Click(all, false);
    QCOMPARE(ListRows(), allRows);

    // Back: an empty tree in a closed column, as after a scan of one mailbox.
    frame->ViewBottom()->Back();
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(frame->TreeListSplitter()->IdealSize(0), 0);
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 0);
    QVERIFY(!frame->ViewBottom()->Set());
}

void TestStores::storeSaveWritesWhatTheCommandLineWrites()
{
    const QString store = MakeStore(QStringLiteral("SavedStore"));
    if (store.isEmpty())
        QSKIP("the mail client's folder list is not there");
    auto frame = testing::MakeShownFrame();
    QVERIFY(frame);
    QVERIFY(ScanTo(*frame, store));
    CViewSave* save = frame->ViewSave();
    const auto backToTheStrip = [&] {
        save->Back();
        frame->ViewSelSaveOpp()->Back();
        QCOMPARE(frame->Step(), int(StepScan));
    };
    const QStringList folderNames = {QStringLiteral("Local Folders/Inbox"), QStringLiteral("Local Folders/Outbox"),
                                     QStringLiteral("Archive 2003")};

    // Every folder, every message: the tree `save STORE` writes, byte for byte.
    for (const auto& [radio, format] : {std::pair{"SaveAsMbox", "mbox"}, std::pair{"SaveAsEml", "eml"}}) {
        QTemporaryDir gui, cli;
        QVERIFY(Save(*frame, radio, "SaveAll", gui.path()));
        QVERIFY(Cli({QStringLiteral("save"), store, QStringLiteral("--format"), QString::fromLatin1(format),
                     QStringLiteral("--out"), cli.path()}));
        const QMap<QString, QByteArray> guiFiles = FilesIn(gui.path());
        QVERIFY(guiFiles.size() > 6);
        QCOMPARE(guiFiles.keys(), FilesIn(cli.path()).keys());
        QVERIFY(guiFiles == FilesIn(cli.path()));
        QCOMPARE(save->findChild<QLabel*>(QStringLiteral("StatusLine"))->text(), QStringLiteral("Saving done.."));
        // the progress item names the folders being written; at the end the last of them
        const QString item = save->findChild<QLabel*>(QStringLiteral("ProgressItem"))->text();
        QVERIFY2(std::any_of(folderNames.begin(), folderNames.end(), [&](const QString& f) { return item.contains(f); }),
                 qPrintable(item));
        if (QByteArray(format) == "mbox")
            testing::SaveScreenshot(*frame, QStringLiteral("store-save-done.png"));
        backToTheStrip();
    }

    // Only the checked folders: Outbox unchecked writes the tree of the store without it.
    QTreeWidgetItem* outbox = CItemTreeView::Instance()->MailboxItem(1);
    QVERIFY(outbox);
    Click(outbox, true);
    QCOMPARE(CItemTreeView::Instance()->CheckedMailboxes(3), (std::vector<bool>{true, false, true}));
    const QString withoutOutbox = MakeStore(QStringLiteral("StoreWithoutOutbox"), {QStringLiteral("Outbox.dbx")});
    {
        QTemporaryDir gui, cli;
        QVERIFY(Save(*frame, "SaveAsMbox", "SaveAllButDeleted", gui.path()));
        QVERIFY(Cli({QStringLiteral("save"), withoutOutbox, QStringLiteral("--format"), QStringLiteral("mbox"),
                     QStringLiteral("--scope"), QStringLiteral("all-but-deleted"), QStringLiteral("--out"), cli.path()}));
        QVERIFY(FilesIn(gui.path()) == FilesIn(cli.path()));
        QVERIFY(!FilesIn(gui.path()).contains(QStringLiteral("Local Folders.sbd/Outbox")));
        backToTheStrip();
    }

    // .dbx: one mailbox per folder, each holding its folder's messages.
    {
        QTemporaryDir gui;
        QVERIFY(Save(*frame, "SaveAsDbx", "SaveAll", gui.path()));
        const QMap<QString, QByteArray> files = FilesIn(gui.path());
        QVERIFY(files.contains(QStringLiteral("Local Folders/Inbox/Inbox.dbx")));
        QVERIFY(files.contains(QStringLiteral("Archive 2003/Archive 2003.dbx")));
        QVERIFY(!files.contains(QStringLiteral("Local Folders/Outbox/")));
        Recovered saved(gui.filePath(QStringLiteral("Local Folders/Inbox/Inbox.dbx")).toStdString());
        std::size_t existing = 0;
        CDispImfoView::Instance()->Catalogue().ForEachRow([&](const RecoveredMessage& r) {
            existing += r.mailbox == 0 && r.status == MessageStatus::Existing;
        });
        QCOMPARE(saved.catalogue.RowCount(), existing);
        backToTheStrip();
    }

    // The checked rows: only the folder that holds one is written.
    CMessageListModel& model = CDispImfoView::Instance()->Model();
    const int row = model.rowCount() - 1; // the oldest row of the last folder
    QVERIFY(model.setData(model.index(row, 0), Qt::Checked, Qt::CheckStateRole));
    QTemporaryDir selected;
    QVERIFY(Save(*frame, "SaveAsEml", "SaveSelected", selected.path()));
    QStringList emls;
    for (const QString& name : FilesIn(selected.path()).keys())
        if (name.endsWith(QStringLiteral(".eml")))
            emls << name;
    QCOMPARE(emls.size(), 1);
    QVERIFY(emls[0].startsWith(QStringLiteral("Archive 2003/")));
}

// --- a file that is no mailbox ---------------------------------------------------------------

void TestStores::fileThatIsNoMailboxAsksAndItsMailboxesBecomeNodes()
{
    // Two mailboxes in a disk image, between runs of noise.
    std::vector<std::uint8_t> image = test::RandomBytes(1048576, 5);
    std::mt19937 rng(9);
    for (unsigned box = 0; box < 2; ++box) {
        test::CMailboxWriter w;
        for (unsigned i = 0; i < 15 + 10 * box; ++i)
            w.AddMessage(test::MakeMessageText(rng, i), i % 3 == 2);
        const std::vector<std::uint8_t> bytes = w.Build();
        image.insert(image.end(), bytes.begin(), bytes.end());
        const std::vector<std::uint8_t> noise = test::RandomBytes(70000, 6 + box);
        image.insert(image.end(), noise.begin(), noise.end());
    }
    const QString path = m_work.filePath(QStringLiteral("disk.img"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size()));
    }
    // The mailboxes and rows the command line's search finds.
    CSourceFile source;
    QVERIFY(source.Open(path.toStdString()));
    CCarveScan search;
    QVERIFY(search.Scan(source));
    const std::vector<CarvedMailbox> found = search.Mailboxes(source);
    QCOMPARE(found.size(), std::size_t(2));

    auto frame = testing::MakeShownFrame();
    QVERIFY(frame);
    // No: scanned as one mailbox, as it always was.
    m_nextAnswer = IdNo;
    QVERIFY(ScanTo(*frame, path));
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0].text.startsWith(QStringLiteral("disk.img does not start like an Outlook Express mailbox.")));
    QCOMPARE(m_boxes[0].style, std::uint32_t(MbYesNo | MbIconQuestion));
    QVERIFY(!frame->ViewBottom()->Set());
    QCOMPARE(frame->TreeView()->TreeControl()->topLevelItemCount(), 0);
    frame->ViewBottom()->Back();

    // Yes: searched; each mailbox found is a node.
    m_nextAnswer = IdYes;
    QVERIFY(ScanTo(*frame, path));
    QCOMPARE(m_boxes.size(), 2);
    const std::shared_ptr<const CScanSet> set = frame->ViewBottom()->Set();
    QVERIFY(set && set->kind == CScanSet::Kind::Image);
    QTreeWidgetItem* all = frame->TreeView()->TreeControl()->topLevelItem(0);
    QVERIFY(all);
    QCOMPARE(all->childCount(), 2);
    QStringList allRows;
    for (std::uint32_t k = 0; k < 2; ++k) {
        Recovered alone(path.toStdString(), &found[k]);
        const QString name = QStringLiteral("Mailbox %1 at %2").arg(k + 1).arg(QString::fromStdString(GroupedNumber(found[k].position)));
        QCOMPARE(all->child(int(k))->text(0), CountsOf(name, alone.catalogue));
        allRows << RowsOf(k, alone.catalogue);
    }
    QVERIFY(all->child(0)->text(0).startsWith(QStringLiteral("Mailbox 1 at 1 0")));
    QCOMPARE(ListRows(), allRows);
    QCOMPARE(frame->ViewBottom()->findChild<QLineEdit*>(QStringLiteral("StatusLine"))->text(),
             QStringLiteral("Repairing  done.."));
    testing::SaveScreenshot(*frame, QStringLiteral("carve-tree.png"));

    // Saved as `save --carve` saves them.
    for (const auto& [radio, format] : {std::pair{"SaveAsMbox", "mbox"}, std::pair{"SaveAsEml", "eml"}}) {
        QTemporaryDir gui, cli;
        QVERIFY(Save(*frame, radio, "SaveAll", gui.path()));
        QVERIFY(Cli({QStringLiteral("save"), QStringLiteral("--carve"), path, QStringLiteral("--format"),
                     QString::fromLatin1(format), QStringLiteral("--out"), cli.path()}));
        QVERIFY(FilesIn(gui.path()).size() >= 2);
        QVERIFY(FilesIn(gui.path()) == FilesIn(cli.path()));
        frame->ViewSave()->Back();
        frame->ViewSelSaveOpp()->Back();
    }
}

// --- leaving a scan --------------------------------------------------------------------------

void TestStores::backWhileAStoreIsScanned()
{
    const QString store = MakeStore(QStringLiteral("LeftStore"));
    if (store.isEmpty())
        QSKIP("the mail client's folder list is not there");
    auto frame = testing::MakeShownFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    pane->findChild<QLineEdit*>(QStringLiteral("PathBox"))->setText(store);
    pane->Next();
    QCOMPARE(frame->Step(), int(StepScan));
    pane->Back(); // the scan is left to end by itself
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QTest::qWait(300);
    // nothing of the left scan reaches the pages
    QCOMPARE(frame->Step(), int(StepSelectFile));
    QCOMPARE(frame->TreeView()->TreeControl()->topLevelItemCount(), 0);
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 0);
    QVERIFY(!pane->Set());
    // and the store scans again in full
    QVERIFY(ScanTo(*frame, store));
    QCOMPARE(pane->Set()->Count(), std::size_t(3));
    std::size_t rows = 0;
    for (std::size_t m = 0; m < 3; ++m)
        rows += Recovered(pane->Set()->store.mailboxes[m].path).catalogue.RowCount();
    QCOMPARE(std::size_t(CDispImfoView::Instance()->RowCount()), rows);
}

MENDORA_QTEST_MAIN(TestStores)
#include "tst_stores.moc"
