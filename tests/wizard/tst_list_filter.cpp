// The message list searched and sorted in the program: typed into the search field and sorted
// by a header click after a scan and while one runs, and what the user does with the rows shown
// that way (a preview, a check box, the deleted colour, the save of the selected rows) reaching
// the rows the user sees.

#include "TestSupport.h"

#include "MailboxBuilder.h"
#include "app/MainFrame.h"
#include "catalogue/SaveWriters.h"
#include "msgbox/StyledMessageBox.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/MessageListProxy.h"
#include "views/PreviewUpperView.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSave.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

using namespace mendora;

namespace {

constexpr int kRunTimeoutMs = 60000;

// A mailbox of realistic messages whose dates are not in the order of the file, every seventh
// deleted.
QString WriteMailbox(const QString& path, unsigned messages, unsigned seed)
{
    std::vector<unsigned> order(messages);
    std::iota(order.begin(), order.end(), 1u);
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    test::CMailboxWriter writer;
    for (unsigned i = 0; i < messages; ++i)
        writer.AddMessage(test::MakeMessageText(rng, order[i]), i % 7 == 3);
    writer.Write(path.toStdString());
    return path;
}

bool Holds(const RecoveredMessage& row, const QString& text)
{
    return QString::fromStdString(row.from).contains(text, Qt::CaseInsensitive) ||
           QString::fromStdString(row.to).contains(text, Qt::CaseInsensitive) ||
           QString::fromStdString(row.subject).contains(text, Qt::CaseInsensitive);
}

// The locators the list should show: its rows in their own order that hold text, sorted by
// date when asked (equal dates in the list's own order).
std::vector<std::uint32_t> Expected(CDispImfoView& list, const QString& text, bool byDate)
{
    std::vector<RecoveredMessage> rows;
    for (int r = 0; r < list.Model().rowCount(); ++r) {
        RecoveredMessage row = list.Model().RowAt(r);
        if (Holds(row, text))
            rows.push_back(std::move(row));
    }
    if (byDate)
        std::stable_sort(rows.begin(), rows.end(), [](const RecoveredMessage& a, const RecoveredMessage& b) {
            return std::pair(a.receivedTime.has_value(), a.receivedTime.value_or(0)) <
                   std::pair(b.receivedTime.has_value(), b.receivedTime.value_or(0));
        });
    std::vector<std::uint32_t> out;
    for (const RecoveredMessage& r : rows)
        out.push_back(r.firstBlock);
    return out;
}

std::vector<std::uint32_t> Shown(CDispImfoView& list)
{
    std::vector<std::uint32_t> out;
    for (int r = 0; r < list.RowCount(); ++r)
        out.push_back(list.CellText(r, RecoveredMessage::kColOffset).toUInt());
    return out;
}

void ClickHeader(CMessageListCtrl* list, int column)
{
    CMessageListHeader* header = list->Header();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

void ClickRow(CMessageListCtrl* list, int row, Qt::KeyboardModifiers modifiers = {})
{
    const QModelIndex cell = list->model()->index(row, RecoveredMessage::kColSubject);
    list->scrollTo(cell);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(cell).center());
}

} // namespace

class TestListFilter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void searchAndSortAfterTheScan();
    void searchAndSortWhileRowsArrive();

private:
    std::unique_ptr<CMainFrame> MakeFrame();
    bool Scan(CMainFrame& frame, const QString& path);

    QTemporaryDir m_settingsDir;
    QTemporaryDir m_work;
    std::unique_ptr<CScopedMessageBoxAnswerer> m_answerer;
};

void TestListFilter::initTestCase()
{
    QVERIFY(m_settingsDir.isValid() && m_work.isValid());
    testing::UsePrivateSettings(m_settingsDir);
    CMainFrame::SetProcessTerminator([](int) {});
    m_answerer = std::make_unique<CScopedMessageBoxAnswerer>([](CStyledMessageDialog&) { return int(IdOk); });
}

void TestListFilter::cleanup()
{
    QVERIFY(QDir::setCurrent(m_work.path()));
}

std::unique_ptr<CMainFrame> TestListFilter::MakeFrame()
{
    QDir::setCurrent(m_work.path());
    return testing::MakeShownFrame();
}

bool TestListFilter::Scan(CMainFrame& frame, const QString& path)
{
    CViewBottom* pane = frame.ViewBottom();
    if (!pane->OpenPath(path))
        return false;
    return QTest::qWaitFor([&] { return !pane->IsRunning(); }, kRunTimeoutMs);
}

void TestListFilter::searchAndSortAfterTheScan()
{
    const QString mailbox = WriteMailbox(m_work.filePath(QStringLiteral("Inbox.dbx")), 600, 11);
    auto frame = MakeFrame();
    QVERIFY(frame);
    QVERIFY(Scan(*frame, mailbox));
    CDispImfoView* list = CDispImfoView::Instance();
    CMessageListCtrl* ctrl = list->ListCtrl();
    QLineEdit* field = list->SearchField();
    QVERIFY(field->isVisible());
    QVERIFY(field->geometry().bottom() < ctrl->geometry().top()); // above the list
    QCOMPARE(list->RowCount(), 600);

    // typed letter by letter, in any case: only the rows that hold the text, in their order
    QTest::keyClicks(field, QStringLiteral("aNNa"));
    std::vector<std::uint32_t> expected = Expected(*list, QStringLiteral("anna"), false);
    QVERIFY(expected.size() > 20 && expected.size() < 300);
    QVERIFY(Shown(*list) == expected);
    // beside the field, how many rows it keeps, and the field keeps the rest of the line
    QLabel* count = list->MatchCount();
    QVERIFY(count->isVisible());
    QCOMPARE(count->text(), QStringLiteral("%1 of 600").arg(expected.size()));
    QVERIFY(field->geometry().right() < count->geometry().left());
    testing::SaveScreenshot(*frame, QStringLiteral("list-filter.png"));

    // a click previews the row shown there; deleted rows are red where they are shown
    ClickRow(ctrl, 2);
    QCOMPARE(CPreviewUpperView::Instance()->SubjectValue()->text(), list->CellText(2, RecoveredMessage::kColSubject));
    QCOMPARE(CPreviewUpperView::Instance()->FromValue()->text(), list->CellText(2, RecoveredMessage::kColFrom));
    int deleted = 0;
    for (int r = 0; r < list->RowCount(); ++r) {
        const bool isDeleted = list->CellText(r, RecoveredMessage::kColStatus) == QStringLiteral("Deleted");
        deleted += isDeleted ? 1 : 0;
        QCOMPARE(ctrl->model()->index(r, RecoveredMessage::kColFrom).data(Qt::ForegroundRole).value<QColor>() ==
                     QColor(255, 0, 0), isDeleted);
    }
    QVERIFY(deleted > 0);

    // the check box of a row shown: the row's own, and the one a save of the selected takes
    ctrl->setCurrentIndex(ctrl->model()->index(3, RecoveredMessage::kColMark));
    QTest::keyClick(ctrl, Qt::Key_Space);
    const int modelRow = list->Proxy().SourceRow(3);
    QVERIFY(list->Model().IsChecked(modelRow));
    QCOMPARE(list->Model().RowAt(modelRow).firstBlock, expected[3]);
    std::vector<RecoveredMessage> saved = CViewSave::RowsToSave(SaveScope::SaveSelected);
    QCOMPARE(saved.size(), std::size_t(1));
    QCOMPARE(saved[0].firstBlock, expected[3]);
    QTest::keyClick(ctrl, Qt::Key_Space);
    QVERIFY(!list->Model().IsChecked(modelRow));

    // the whole list sorted by date: by the time, not the text
    field->clear();
    QCOMPARE(list->RowCount(), 600);
    QVERIFY(!count->isVisible());
    QCOMPARE(field->width(), list->width());
    ClickHeader(ctrl, RecoveredMessage::kColDate);
    QVERIFY(Shown(*list) == Expected(*list, QString(), true));
    QVERIFY(ctrl->Header()->isSortIndicatorShown());
    ctrl->scrollToTop();
    testing::SaveScreenshot(*frame, QStringLiteral("list-sorted.png"));

    // rows selected in the sorted list are the ones saved, in the mailbox's order
    ClickRow(ctrl, 0);
    ClickRow(ctrl, 5, Qt::ControlModifier);
    const std::uint32_t first = list->CellText(0, RecoveredMessage::kColOffset).toUInt();
    const std::uint32_t sixth = list->CellText(5, RecoveredMessage::kColOffset).toUInt();
    saved = CViewSave::RowsToSave(SaveScope::SaveSelected);
    QCOMPARE(saved.size(), std::size_t(2));
    std::vector<std::uint32_t> savedBlocks{saved[0].firstBlock, saved[1].firstBlock};
    std::vector<std::uint32_t> arrival;
    for (int r = list->Model().rowCount(); r-- > 0;) { // oldest first
        const std::uint32_t block = list->Model().RowAt(r).firstBlock;
        if (block == first || block == sixth)
            arrival.push_back(block);
    }
    QVERIFY(savedBlocks == arrival);

    // the third click brings the list's own order back
    ClickHeader(ctrl, RecoveredMessage::kColDate);
    ClickHeader(ctrl, RecoveredMessage::kColDate);
    QVERIFY(Shown(*list) == Expected(*list, QString(), false));
}

void TestListFilter::searchAndSortWhileRowsArrive()
{
    const QString mailbox = WriteMailbox(m_work.filePath(QStringLiteral("Archive.dbx")), 4000, 12);
    auto frame = MakeFrame();
    QVERIFY(frame);
    CViewBottom* pane = frame->ViewBottom();
    CDispImfoView* list = CDispImfoView::Instance();
    CMessageListCtrl* ctrl = list->ListCtrl();

    // typed and sorted as soon as the scan has started: each row arriving takes its place
    QVERIFY(pane->OpenPath(mailbox));
    QVERIFY(pane->IsRunning());
    QTest::keyClicks(list->SearchField(), QStringLiteral("berg"));
    ClickHeader(ctrl, RecoveredMessage::kColDate);
    QVERIFY(pane->IsRunning());
    QVERIFY(QTest::qWaitFor([&] { return !pane->IsRunning(); }, kRunTimeoutMs));
    QCOMPARE(list->Model().rowCount(), int(list->Catalogue().RowCount()));
    QVERIFY(list->Model().rowCount() >= 4000);
    const std::vector<std::uint32_t> expected = Expected(*list, QStringLiteral("berg"), true);
    QVERIFY(expected.size() > 100);
    QVERIFY(Shown(*list) == expected);
    QCOMPARE(list->MatchCount()->text(), QStringLiteral("%1 of %2").arg(expected.size()).arg(list->Model().rowCount()));

    // a new scan starts unfiltered, in the list's own order
    QVERIFY(Scan(*frame, mailbox));
    QVERIFY(list->SearchField()->text().isEmpty());
    QVERIFY(!ctrl->Header()->isSortIndicatorShown());
    QVERIFY(Shown(*list) == Expected(*list, QString(), false));
}

MENDORA_QTEST_MAIN(TestListFilter)
#include "tst_list_filter.moc"
