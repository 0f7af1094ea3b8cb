// Deleted messages that are copies of mail still held, in the desktop program: the rows a scan
// marks and their originals are the ones `mendora-cli scan --json` marks, for a store and for a
// single mailbox; a copy's row keeps its texts but takes a shade of its own and says what it is a
// copy of in its tool tip and in the preview's header; the save of a store leaves the copies out
// unless the options page keeps them and writes the command line's tree either way, saying so in
// the command line's words; the save of one mailbox keeps them.

#include "WizardFixture.h"

#include "MailboxBuilder.h"
#include "MessageTexts.h"
#include "MovedMailStore.h"
#include "app/MainFrame.h"
#include "msgbox/StyledMessageBox.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/MessageListProxy.h"
#include "views/PreviewUpperView.h"
#include "wizard/PickFileDialog.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSave.h"
#include "wizard/ViewSelSaveOpp.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>

using namespace mendora;
using namespace mendora::testing;

namespace {

// A message by its mailbox's file and its first block.
using Place = std::pair<QString, std::uint32_t>;
// Each copy with its original.
using Copies = std::map<Place, Place>;

// The copies `scan PATH --json` marks. A store's rows come under their mailbox's "file"; a single
// mailbox's rows are named by file.
Copies CliCopies(const QString& path, const QString& file = QString())
{
    static const QRegularExpression fileLine(QString::fromLatin1(R"re(^  \{"file": "([^"]*)")re"));
    static const QRegularExpression copyRow(QString::fromLatin1(
        R"re(^\s+\{"offset": (\d+), .*"copy_of": \{"mailbox": "([^"]*)", "offset": (\d+)\}\},?$)re"));
    Copies copies;
    const std::optional<QString> json = Cli({QStringLiteral("scan"), path, QStringLiteral("--json")});
    if (!json)
        return copies;
    QString current = file;
    for (const QString& line : json->split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = fileLine.match(line); m.hasMatch())
            current = m.captured(1);
        else if (const QRegularExpressionMatch c = copyRow.match(line); c.hasMatch())
            copies[{current, c.captured(1).toUInt()}] = {QFileInfo(c.captured(2)).fileName(), c.captured(3).toUInt()};
    }
    return copies;
}

// The copies the list marks, each mailbox named by fileOf.
Copies GuiCopies(const std::function<QString(std::uint32_t)>& fileOf)
{
    CMessageListModel& model = CDispImfoView::Instance()->Model();
    Copies copies;
    for (int i = 0; i < model.rowCount(); ++i)
        if (const std::optional<CopyOrigin> origin = model.CopyOriginAt(i)) {
            const RecoveredMessage row = model.RowAt(i);
            copies[{fileOf(row.mailbox), row.firstBlock}] = {fileOf(std::uint32_t(origin->mailbox)), origin->firstBlock};
        }
    return copies;
}

// The contrast of two colours as the web's accessibility guidelines reckon it (1 to 21).
double Contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How far apart two colours are, in steps of 0 to 255 a component.
double Distance(const QColor& a, const QColor& b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

} // namespace

class TestCopies : public QObject, private CWizardFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copyShadeReadsOnEveryList();
    void storeCopiesAreTheCommandLinesAndShowAsCopies();
    void storeSaveLeavesCopiesOutAsTheCommandLineDoes();
    void mailboxCopiesAreItsOwnAndItsSaveKeepsThem();

private:
    // Saves the scan through the options page; keepCopies: check the page's box first.
    bool Save(CMainFrame& frame, const char* format, const QString& folder, bool keepCopies = false);
    void BackToTheStrip(CMainFrame& frame);
    QString WriteStore(const QString& name, unsigned copyPercent, test::BuiltStore* built = nullptr);
    void Preview(int row);
    QCheckBox* KeepBox(CMainFrame& frame) const;
};

void TestCopies::initTestCase()
{
    QVERIFY(SetUpCase());
}

void TestCopies::init()
{
    SetUp();
}

void TestCopies::cleanup()
{
    TearDown();
}

QCheckBox* TestCopies::KeepBox(CMainFrame& frame) const
{
    return frame.ViewSelSaveOpp()->findChild<QCheckBox*>(QStringLiteral("KeepCopies"));
}

bool TestCopies::Save(CMainFrame& frame, const char* format, const QString& folder, bool keepCopies)
{
    frame.ViewBottom()->Next();
    if (frame.Step() != StepSaveOptions)
        return false;
    for (const char* radio : {format, "SaveAll"}) {
        auto* button = frame.ViewSelSaveOpp()->findChild<QRadioButton*>(QString::fromLatin1(radio));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(7, button->height() / 2));
    }
    QCheckBox* keep = KeepBox(frame);
    if (keep->isChecked() != keepCopies)
        QTest::mouseClick(keep, Qt::LeftButton, {}, QPoint(7, keep->height() / 2));
    if (keep->isChecked() != keepCopies)
        return false;
    m_pickedFolder = folder;
    frame.ViewSelSaveOpp()->Next();
    return frame.Step() == StepSaveProgress &&
           QTest::qWaitFor([&] { return !frame.ViewSave()->IsSaving(); }, kRunTimeoutMs);
}

void TestCopies::BackToTheStrip(CMainFrame& frame)
{
    frame.ViewSave()->Back();
    frame.ViewSelSaveOpp()->Back();
}

QString TestCopies::WriteStore(const QString& name, unsigned copyPercent, test::BuiltStore* built)
{
    test::BuiltStore store = test::MakeMovedMailStore(41, 4, 40, 30, copyPercent);
    const QString dir = m_work.filePath(name);
    QDir().mkpath(dir);
    store.Write(dir.toStdString());
    if (built)
        *built = std::move(store);
    return dir;
}

void TestCopies::Preview(int row)
{
    CMessageListCtrl* list = CDispImfoView::Instance()->ListCtrl();
    const QModelIndex cell = list->model()->index(row, RecoveredMessage::kColSubject);
    list->setCurrentIndex(cell);
    list->scrollTo(cell);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
}

// --- the shade -------------------------------------------------------------------------------

void TestCopies::copyShadeReadsOnEveryList()
{
    // A light list (the themes' own) and a dark one (a desktop's dark palette): the shade reads
    // on the list's background, and it is neither the deleted red nor the list's text colour.
    struct Case {
        const char* what;
        QColor text, base;
        double least;
    };
    for (const Case& c : {Case{"light", QColor(0, 0, 0), QColor(255, 255, 255), 4.5},
                          Case{"dark", QColor(232, 232, 232), QColor(30, 30, 30), 3.0}}) {
        QPalette palette;
        palette.setColor(QPalette::Text, c.text);
        palette.setColor(QPalette::Base, c.base);
        const QColor shade = CMessageListModel::CopyColour(palette);
        QVERIFY2(Contrast(shade, c.base) >= c.least, c.what);
        QVERIFY2(Distance(shade, CMessageListModel::kDeletedColour) >= 100, c.what);
        QVERIFY2(Distance(shade, c.text) >= 100, c.what);
    }
}

// --- a store ---------------------------------------------------------------------------------

void TestCopies::storeCopiesAreTheCommandLinesAndShowAsCopies()
{
    test::BuiltStore built;
    const QString store = WriteStore(QStringLiteral("Store"), 50, &built);
    auto frame = testing::MakeShownFrame();
    QVERIFY(frame);
    QVERIFY(ScanTo(*frame, store));
    const std::shared_ptr<const CScanSet> set = frame->ViewBottom()->Set();
    QVERIFY(set);
    const auto fileOf = [&](std::uint32_t m) { return QString::fromStdString(set->store.mailboxes.at(m).file); };

    // The same copies as the command line's, which are those the builder made (the pieces of
    // messages aside).
    const Copies gui = GuiCopies(fileOf);
    QCOMPARE(gui, CliCopies(store));
    Copies made;
    for (const auto& [copy, original] : built.FindableCopies())
        made[{QString::fromStdString(built.boxes[copy.mailbox].file), built.FirstBlock(copy)}] = {
            QString::fromStdString(built.boxes[original.mailbox].file), built.FirstBlock(original)};
    QCOMPARE(gui, made);
    QVERIFY(gui.size() >= 12);

    // In the list: a copy keeps its texts, in its own shade, its tool tip saying what it is a
    // copy of; the other deleted rows stay red, the existing ones as they were.
    CMessageListModel& model = CDispImfoView::Instance()->Model();
    const QColor shade = CMessageListModel::CopyColour(QGuiApplication::palette());
    int copyRow = -1, deletedRow = -1, existingRow = -1;
    for (int i = 0; i < model.rowCount(); ++i) {
        const RecoveredMessage row = model.RowAt(i);
        const bool copy = model.CopyOriginAt(i).has_value();
        QCOMPARE(copy, gui.count({fileOf(row.mailbox), row.firstBlock}) == 1);
        for (int column = RecoveredMessage::kColFrom; column <= RecoveredMessage::kColStatus; ++column) {
            const QModelIndex cell = model.index(i, column);
            QCOMPARE(cell.data(Qt::DisplayRole).toString(), QString::fromStdString(row.ColumnText(column)));
            const QColor expected = copy ? shade
                                    : row.status == MessageStatus::Deleted ? CMessageListModel::kDeletedColour
                                                                           : QColor();
            QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), expected);
        }
        QCOMPARE(model.index(i, RecoveredMessage::kColOffset).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
        (copy ? copyRow : row.status == MessageStatus::Deleted ? deletedRow : existingRow) = i;
    }
    QVERIFY(copyRow >= 0 && deletedRow >= 0 && existingRow >= 0);
    const CopyOrigin origin = *model.CopyOriginAt(copyRow);
    // Named by the folder that holds its original.
    const std::string originFile = set->store.mailboxes.at(origin.mailbox).file;
    const auto box = std::find_if(built.boxes.begin(), built.boxes.end(),
                                  [&](const test::BuiltStore::Box& b) { return b.file == originFile; });
    QVERIFY(box != built.boxes.end());
    const QString note = QStringLiteral("Copy of a message %1 still holds").arg(QString::fromStdString(box->folder));
    const QString subject = QString::fromStdString(model.RowAt(copyRow).subject);
    QCOMPARE(model.index(copyRow, RecoveredMessage::kColSubject).data(Qt::ToolTipRole).toString(),
             subject + QLatin1Char('\n') + note);
    QCOMPARE(model.index(deletedRow, RecoveredMessage::kColSubject).data(Qt::ToolTipRole).toString(),
             QString::fromStdString(model.RowAt(deletedRow).subject));

    // The preview of a copy: the header as it always is, and our note at the end of the
    // subject's line; gone again for a message that is no copy.
    CPreviewUpperView* header = CPreviewUpperView::Instance();
    Preview(copyRow);
    QCOMPARE(header->SubjectValue()->text(), subject);
    QCOMPARE(header->FromValue()->text(), CDispImfoView::Instance()->CellText(copyRow, RecoveredMessage::kColFrom));
    QCOMPARE(header->CopyNote()->text(), note);
    QVERIFY(header->CopyNote()->isVisible());
    QVERIFY(header->SubjectValue()->geometry().right() < header->CopyNote()->geometry().left());
    testing::SaveScreenshot(*frame, QStringLiteral("store-copy-preview.png"));
    Preview(deletedRow);
    QVERIFY(!header->CopyNote()->isVisible());
    QCOMPARE(header->SubjectValue()->geometry().right(), header->width() - 1);

    // Sorted, each row keeps its mark and its note.
    CDispImfoView* view = CDispImfoView::Instance();
    view->ListCtrl()->SortBy(RecoveredMessage::kColSubject, Qt::DescendingOrder);
    QTRY_VERIFY(!view->Proxy().IsMakingKeys());
    for (int r = 0; r < view->RowCount(); ++r) {
        const std::optional<CopyOrigin> copy = model.CopyOriginAt(view->Proxy().SourceRow(r));
        QCOMPARE(view->CopyNote(r).isEmpty(), !copy);
        QCOMPARE(view->Proxy().index(r, RecoveredMessage::kColDate).data(Qt::ForegroundRole).value<QColor>() == shade,
                 copy.has_value());
    }

    // A new scan starts with no copies; Back leaves none behind.
    frame->ViewBottom()->Back();
    QVERIFY(!model.Copies());
}

void TestCopies::storeSaveLeavesCopiesOutAsTheCommandLineDoes()
{
    const QString store = WriteStore(QStringLiteral("SavedStore"), 50);
    auto frame = testing::MakeShownFrame();
    QVERIFY(frame);
    QVERIFY(ScanTo(*frame, store));
    QLabel* note = frame->ViewSave()->findChild<QLabel*>(QStringLiteral("CopiesNote"));

    // Each form, the copies left out (the default) and kept: the tree `save STORE` writes, byte
    // for byte, and its words for what became of the copies.
    struct Case {
        const char* radio;
        const char* format;
        bool keep;
    };
    for (const Case& c : {Case{"SaveAsMbox", "mbox", false}, Case{"SaveAsMbox", "mbox", true},
                          Case{"SaveAsEml", "eml", false}, Case{"SaveAsEml", "eml", true}}) {
        const QString what = QStringLiteral("%1, keep %2").arg(QString::fromLatin1(c.format)).arg(c.keep);
        QTemporaryDir gui, cli;
        QVERIFY2(Save(*frame, c.radio, gui.path(), c.keep), qPrintable(what));
        QVERIFY(!KeepBox(*frame)->isHidden());
        QStringList args = {QStringLiteral("save"), store, QStringLiteral("--format"), QString::fromLatin1(c.format),
                            QStringLiteral("--out"), cli.path()};
        if (c.keep)
            args << QStringLiteral("--keep-copies");
        const std::optional<QString> out = Cli(args);
        QVERIFY2(out, qPrintable(what));
        const QMap<QString, QByteArray> files = FilesIn(gui.path());
        QVERIFY2(files.size() > 6, qPrintable(what));
        QCOMPARE(files.keys(), FilesIn(cli.path()).keys());
        QVERIFY2(files == FilesIn(cli.path()), qPrintable(what));
        const QString lastLine = out->trimmed().section(QLatin1Char('\n'), -1);
        QVERIFY2(lastLine.endsWith(c.keep ? QStringLiteral("; saved as well") : QStringLiteral("; not saved again")),
                 qPrintable(lastLine));
        QCOMPARE(note->text(), lastLine);
        if (!c.keep && QByteArray(c.format) == "mbox")
            testing::SaveScreenshot(*frame, QStringLiteral("store-save-copies.png"));
        BackToTheStrip(*frame);
    }
    // Kept once, the box stays checked for the next save, as the page's other choices do.
    frame->ViewBottom()->Next();
    QVERIFY(KeepBox(*frame)->isChecked());
    testing::SaveScreenshot(*frame, QStringLiteral("store-save-options-copies.png"));
    frame->ViewSelSaveOpp()->Back();
    frame->ViewBottom()->Back();

    // A store without copies has no box to check.
    QVERIFY(ScanTo(*frame, WriteStore(QStringLiteral("StoreWithoutCopies"), 0)));
    QVERIFY(!CDispImfoView::Instance()->Model().Copies());
    frame->ViewBottom()->Next();
    QCOMPARE(frame->Step(), int(StepSaveOptions));
    QVERIFY(KeepBox(*frame)->isHidden());
    QVERIFY(!frame->ViewSelSaveOpp()->KeepCopies());
}

// --- one mailbox -----------------------------------------------------------------------------

void TestCopies::mailboxCopiesAreItsOwnAndItsSaveKeepsThem()
{
    // Listed mail, then deleted copies of some of it and deleted mail of its own.
    test::CMailboxWriter writer;
    std::mt19937 rng(31);
    std::vector<std::string> listed;
    for (unsigned i = 0; i < 6; ++i) {
        listed.push_back(test::MakeMessageText(rng, i));
        writer.AddMessage(listed.back());
    }
    for (unsigned i = 0; i < 6; ++i)
        writer.AddMessage(i < 4 ? listed[i] : test::MakeMessageText(rng, 50 + i), true);
    const QString mailbox = m_work.filePath(QStringLiteral("Inbox.dbx"));
    writer.Write(mailbox.toStdString());

    auto frame = testing::MakeShownFrame();
    QVERIFY(frame);
    QVERIFY(ScanTo(*frame, mailbox));
    const Copies gui = GuiCopies([](std::uint32_t) { return QStringLiteral("Inbox.dbx"); });
    QCOMPARE(gui.size(), std::size_t(4));
    QCOMPARE(gui, CliCopies(mailbox, QStringLiteral("Inbox.dbx")));
    for (unsigned i = 0; i < 4; ++i)
        QCOMPARE(gui.at({QStringLiteral("Inbox.dbx"), writer.Messages()[6 + i].firstBlock}),
                 Place(QStringLiteral("Inbox.dbx"), writer.Messages()[i].firstBlock));
    CMessageListModel& model = CDispImfoView::Instance()->Model();
    int copyRow = 0;
    while (!model.CopyOriginAt(copyRow))
        ++copyRow;
    Preview(copyRow);
    QCOMPARE(CPreviewUpperView::Instance()->CopyNote()->text(), QStringLiteral("Copy of a message Inbox.dbx still holds"));

    // Its save keeps every row, as `save MAILBOX` does, and has no box for the copies.
    QTemporaryDir gui2, cli;
    QVERIFY(Save(*frame, "SaveAsMbox", gui2.path()));
    QVERIFY(KeepBox(*frame)->isHidden());
    QVERIFY(Cli({QStringLiteral("save"), mailbox, QStringLiteral("--format"), QStringLiteral("mbox"),
                 QStringLiteral("--out"), cli.path()}));
    QVERIFY(FilesIn(gui2.path()) == FilesIn(cli.path()));
    QCOMPARE(frame->ViewSave()->findChild<QLineEdit*>(QStringLiteral("Counter1"))->text(),
             QStringLiteral("Emails          :  12"));
    QVERIFY(frame->ViewSave()->findChild<QLabel*>(QStringLiteral("CopiesNote"))->text().isEmpty());
}

MENDORA_QTEST_MAIN(TestCopies)
#include "tst_copies.moc"
