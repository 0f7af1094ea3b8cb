// Widget tests of the browsing views: the message list, the preview header pane, the
// attachments strip and the plain-text body view.
#include "app/MainFrame.h"
#include "views/StaticSplitter.h"
#include "wizard/WizardStep.h"
#include "msgbox/StyledMessageBox.h"
#include "views/AttachView.h"
#include "views/ItemTreeView.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/PreviewUpperView.h"
#include "views/RtfView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest/QtTest>

#include <memory>

using namespace mendora;

namespace {

// Builds a row with fixed sender, recipient and date. The offset goes into firstBlock, which the
// list shows in its locator column.
RecoveredMessage Message(const std::string& subject, MessageStatus status, std::uint32_t offset,
                         bool attachment = false)
{
    RecoveredMessage r;
    r.from = "Ann Example <ann@example.net>";
    r.to = "bob@example.org";
    r.subject = subject;
    r.date = "12/03/2009 14:22:05";
    r.status = status;
    r.hasAttachment = attachment;
    r.firstBlock = offset;
    return r;
}

// Adds rows to the view's catalogue and waits until the list shows them.
bool AddRows(CDispImfoView& view, const std::vector<RecoveredMessage>& rows)
{
    // Rows go into the view's catalogue and reach the list later, so the helper waits, with
    // qWaitFor's default timeout, until the list's count equals the catalogue's.
    for (const RecoveredMessage& row : rows)
        view.Catalogue().InsertRow(row);
    return QTest::qWaitFor([&] { return view.RowCount() == static_cast<int>(view.Catalogue().RowCount()); });
}

bool IsRed(QRgb pixel)
{
    // A pixel counts as red only when it is strongly red and weak in green and blue, so
    // antialiased black text on white does not count.
    return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

int RedPixels(const QImage& image, const QRect& rect)
{
    // Counts red pixels over the rectangle, with both edges included.
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += IsRed(image.pixel(x, y)) ? 1 : 0;
    return n;
}

bool AllWhite(const QImage& image, const QRect& rect)
{
    // The alpha byte is masked off, so only the colour is compared with white.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((image.pixel(x, y) & 0xffffffu) != 0xffffffu)
                return false;
    return true;
}

QPoint CellCentre(CMessageListCtrl& list, int row)
{
    // Gives the centre of the row's subject cell, in viewport coordinates, for clicks.
    return list.visualRect(list.model()->index(row, RecoveredMessage::kColSubject)).center();
}

} // namespace

class ViewsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rowColours_data();
    void rowColours();
    void previewRequest_data();
    void previewRequest();
    void headerSortsAndComesBack();
    void attachmentsInReverseOrder();
    void headerPaneLayout_data();
    void headerPaneLayout();
    void headerPaneValues();
    void textView();
    void listInTheMainWindow();
    void folderPane();

private:
    QTemporaryDir m_settingsDir;
};

void ViewsTest::initTestCase()
{
    // Both settings formats point into the temporary folder, so the views' saved state stays out
    // of the user's settings.
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    // The list's colours are checked on a white base.
    QPalette pal = QApplication::palette();
    // A white base and black text give the colour checks a known background.
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    QApplication::setPalette(pal);
}

void ViewsTest::rowColours_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("red");
    QTest::newRow("deleted row") << int(MessageStatus::Deleted) << true;
    QTest::newRow("existing row") << int(MessageStatus::Existing) << false;
}

// An unselected row is red in every column with text when it is deleted, drawn in the default
// colours otherwise; the locator column stays white, also when widened.
void ViewsTest::rowColours()
{
    QFETCH(int, status);
    QFETCH(bool, red);
    // Each data row builds a fresh view, so no sort or selection carries over between rows.
    CDispImfoView view;
    view.resize(1100, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(AddRows(view, {Message("Quarterly figures", static_cast<MessageStatus>(status), 123456789u)}));
    CMessageListCtrl* list = view.ListCtrl();
    // Widening the locator column makes its cell more than 100 pixels wide (checked below), so the
    // white check covers real room.
    list->Header()->resizeSection(RecoveredMessage::kColOffset, 120); // the user widens it
    // The selection is cleared so the row is drawn in its own colours, not the selection's.
    list->selectionModel()->clear();
    QCOMPARE(view.CellText(0, RecoveredMessage::kColOffset), QStringLiteral("123456789"));

    const QImage image = list->viewport()->grab().toImage();
    // Every column from kColFrom through kColStatus is checked, and each must have a visible cell.
    for (int column = RecoveredMessage::kColFrom; column <= RecoveredMessage::kColStatus; ++column) {
        // The inset drops a pixel at the top and left and two at the right and bottom, so grid
        // lines are not counted. For example, a 100 x 20 cell becomes 97 x 17.
        const QRect cell = list->visualRect(list->model()->index(0, column)).adjusted(1, 1, -2, -2);
        QVERIFY2(cell.width() > 0, qPrintable(QString::number(column)));
        QCOMPARE(RedPixels(image, cell) > 0, red);
    }
    const QRect locator =
        list->visualRect(list->model()->index(0, RecoveredMessage::kColOffset)).adjusted(1, 1, -2, -2);
    QVERIFY(locator.width() > 100);
    // The cell's text is "123456789", yet every pixel in it is white, so the locator stays
    // invisible at any width.
    QVERIFY(AllWhite(image, locator));
}

void ViewsTest::previewRequest_data()
{
    // Steps: "click N", "shift-click N", "ctrl-click N", "right-click N", "click below",
    // "key Down", "key End", "shift-key Down"; the request of the last step is checked (-2: none).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("byKey");
    // The expected row is the one the last step's requests must name, and byKey says whether they
    // came from a key.
    QTest::newRow("click") << QStringList{"click 2"} << 2 << false;
    // A shift-click only extends the selection, so the request names the anchor, row 1, not the
    // clicked row 3.
    QTest::newRow("shift-click keeps the anchor") << QStringList{"click 1", "shift-click 3"} << 1 << false;
    QTest::newRow("ctrl-click moves the mark") << QStringList{"click 1", "ctrl-click 3"} << 3 << false;
    // A click below the last row keeps the mark, so the request repeats row 1; with nothing marked
    // it is -1.
    QTest::newRow("click below the rows") << QStringList{"click 1", "click below"} << 1 << false;
    QTest::newRow("click below, nothing marked") << QStringList{"click below"} << -1 << false;
    QTest::newRow("key release") << QStringList{"click 0", "key Down"} << 1 << true;
    // Down on the last row cannot move, so the request again names row 4.
    QTest::newRow("Down on the last row") << QStringList{"click 4", "key Down"} << 4 << true;
    QTest::newRow("shift-Down keeps the anchor") << QStringList{"click 1", "shift-key Down"} << 1 << true;
    QTest::newRow("End goes to the last row") << QStringList{"click 1", "key End"} << 4 << true;
    // A right click must produce no request at all.
    QTest::newRow("right click") << QStringList{"click 1", "right-click 3"} << -2 << false;
}

void ViewsTest::previewRequest()
{
    QFETCH(QStringList, steps);
    QFETCH(int, row);
    QFETCH(bool, byKey);
    CDispImfoView view;
    view.resize(900, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    std::vector<RecoveredMessage> rows;
    // Five rows, m0 to m4, with offsets 1000 to 1004.
    for (std::uint32_t i = 0; i < 5; ++i) {
        // Appended, not written as "m" + std::to_string(i): GCC 12 at -O3 inlines that
        // concatenation and then warns, wrongly, that its copy may overlap (-Wrestrict).
        std::string subject = "m";
        subject += std::to_string(i);
        rows.push_back(Message(subject, MessageStatus::Existing, 1000u + i));
    }
    QVERIFY(AddRows(view, rows));
    CMessageListCtrl* list = view.ListCtrl();
    // No row starts marked, so the first step decides the mark.
    list->setCurrentIndex(QModelIndex());
    QWidget* port = list->viewport();

    QSignalSpy spy(list, &CMessageListCtrl::PreviewRequested);
    for (const QString& step : steps) {
        // The spy is emptied before each step, so only the last step's requests are checked.
        spy.clear();
        const QStringList words = step.split(QLatin1Char(' '));
        const QString& what = words[0];
        const QString& arg = words[1];
        if (what == "key" || what == "shift-key") {
            // keyClick sends both press and release, and the release is what asks for the preview.
            QTest::keyClick(list, arg == "End" ? Qt::Key_End : Qt::Key_Down,
                            what == "key" ? Qt::NoModifier : Qt::ShiftModifier);
            continue;
        }
        // "below" clicks 50 pixels in and 5 above the viewport's bottom, under the last of the
        // five rows in the 400-pixel view.
        const QPoint pos = arg == "below" ? QPoint(50, port->height() - 5) : CellCentre(*list, arg.toInt());
        const Qt::KeyboardModifiers mods = what == "shift-click" ? Qt::ShiftModifier
                                         : what == "ctrl-click"  ? Qt::ControlModifier
                                                                 : Qt::NoModifier;
        QTest::mouseClick(port, what == "right-click" ? Qt::RightButton : Qt::LeftButton, mods, pos);
    }
    if (row == -2) {
        QCOMPARE(spy.count(), 0);
        return;
    }
    // Shift and the arrow are two key releases; each asks for the same row.
    QVERIFY(spy.count() >= 1);
    // The first argument of each request is the row and the second tells a key request from a
    // click.
    for (const QList<QVariant>& request : spy) {
        QCOMPARE(request.at(0).toInt(), row);
        QCOMPARE(request.at(1).toBool(), byKey);
    }
}

// A click on a column's title sorts by it, a second click reverses, a third brings the list's
// own order back, each shown by the header's sort mark; the check box column does not sort.
// The section under the mouse is hot; the header's menu offers only ".";
// the locator column starts at width 0 without being hidden, and clearing the list keeps the
// widths the user gave the columns but not the sort.
void ViewsTest::headerSortsAndComesBack()
{
    CDispImfoView view;
    view.resize(1100, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(AddRows(view, {Message("b", MessageStatus::Existing, 1), Message("c", MessageStatus::Deleted, 2),
                           Message("a", MessageStatus::Existing, 3)}));
    CMessageListCtrl* list = view.ListCtrl();
    CMessageListHeader* header = list->Header();
    // The locator column is present but 0 wide; it is not hidden.
    QCOMPARE(header->sectionSize(RecoveredMessage::kColOffset), 0);
    QVERIFY(!header->isSectionHidden(RecoveredMessage::kColOffset));

    const auto subjects = [&] {
        QStringList s;
        for (int r = 0; r < view.RowCount(); ++r)
            s << view.CellText(r, RecoveredMessage::kColSubject);
        return s;
    };
    const QStringList before = subjects();
    // The rows were inserted as b, c, a with offsets 1, 2, 3, and the list shows them reversed.
    QCOMPARE(before, (QStringList{"a", "c", "b"}));
    const auto click = [&](int column) {
        // The click lands in the middle of the section, in the header viewport's coordinates.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
    };
    // Three clicks on one title cycle through ascending, descending and unsorted.
    click(RecoveredMessage::kColSubject);
    QCOMPARE(subjects(), (QStringList{"a", "b", "c"}));
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), int(RecoveredMessage::kColSubject));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    click(RecoveredMessage::kColSubject);
    QCOMPARE(subjects(), (QStringList{"c", "b", "a"}));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click(RecoveredMessage::kColSubject);
    QCOMPARE(subjects(), before);
    QVERIFY(!header->isSortIndicatorShown());
    // A click on the check-box column leaves the order and the sort mark unchanged.
    click(RecoveredMessage::kColMark);
    QCOMPARE(subjects(), before);
    QVERIFY(!header->isSortIndicatorShown());
    const int x = header->sectionViewportPosition(RecoveredMessage::kColSubject) +
                  header->sectionSize(RecoveredMessage::kColSubject) / 2;
    // The section under the mouse is the hot one.
    QTest::mouseMove(header->viewport(), QPoint(x, header->height() / 2));
    // Hover is updated through events, so the hot section is polled until it matches.
    QTRY_COMPARE(header->HotSection(), int(RecoveredMessage::kColSubject));
    // Hovering the header selects no rows.
    QVERIFY(list->selectionModel()->selectedRows().isEmpty());

    // A right click on the header opens its menu of one "." entry, which changes nothing.
    const QPoint at(header->sectionViewportPosition(RecoveredMessage::kColSubject) + 5, header->height() / 2);
    // The context menu event is sent straight to the header's viewport, so no real right click is
    // needed.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &rightClick);
    // The menu is looked up as a child of the header, then its single entry is triggered and
    // closed.
    QMenu* menu = header->findChild<QMenu*>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("."));
    menu->actions().at(0)->trigger();
    menu->close();
    QCOMPARE(subjects(), before);

    // The subject width is set by hand before clearing, to show that ClearList keeps it.
    header->resizeSection(RecoveredMessage::kColSubject, 222);
    click(RecoveredMessage::kColStatus);
    QVERIFY(header->isSortIndicatorShown());
    // Clearing drops the rows and the sort, and SortColumn() becomes -1.
    view.ClearList();
    QCOMPARE(view.RowCount(), 0);
    QVERIFY(!header->isSortIndicatorShown());
    QCOMPARE(list->SortColumn(), -1);
    QVERIFY(AddRows(view, {Message("next scan", MessageStatus::Existing, 4)}));
    // After new rows arrive, the hand-set width is still 222 and the locator column is still 0
    // wide.
    QCOMPARE(header->sectionSize(RecoveredMessage::kColSubject), 222);
    QCOMPARE(header->sectionSize(RecoveredMessage::kColOffset), 0);
}

void ViewsTest::attachmentsInReverseOrder()
{
    CAttachView1 strip;
    strip.resize(600, 35);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    // ClearAttachments removes what an earlier message left behind.
    strip.AddAttachment(QStringLiteral("stale.doc"));
    strip.ClearAttachments();
    // Duplicate names are kept: B.pdf appears twice.
    for (const char* name : {"A.txt", "B.pdf", "C", "B.pdf", "notes.txt"})
        strip.AddAttachment(QString::fromLatin1(name));
    QListWidget* list = strip.List();
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->item(i)->text();
    // The strip lists the names in reverse of the order they were added.
    QCOMPARE(shown, (QStringList{"notes.txt", "B.pdf", "C", "B.pdf", "A.txt"}));
    for (int i = 0; i < list->count(); ++i)
        QVERIFY(!list->item(i)->icon().isNull());
    // The icon follows the name's extension alone; no such file exists.
    QCOMPARE(list->item(0)->icon().cacheKey(), list->item(4)->icon().cacheKey());
    // The list leaves a 20-pixel margin at the left and fills the rest of the 600 x 35 strip.
    QCOMPARE(strip.List()->geometry(), QRect(20, 0, 580, 35));
}

void ViewsTest::headerPaneLayout_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QRect>>("rects"); // From label, value, To label, value, Subject label, value
    // Top row height is H / 2 and the bottom row takes the rest. The To label sits at W / 2 and
    // the From value runs from 80 to W / 2. The To value runs from W / 2 + 50 to the right edge,
    // overlapping its label by 30, and the Subject value runs from 80 to the edge. Here 400 / 2 =
    // 200, so the From value is 120 wide and the To value 150.
    QTest::newRow("400 x 50") << QSize(400, 50)
                              << QList<QRect>{{0, 0, 80, 25},   {80, 0, 120, 25}, {200, 0, 80, 25},
                                              {250, 0, 150, 25}, {0, 25, 80, 25}, {80, 25, 320, 25}};
    // 1001 / 2 = 500 gives a From value of 420 and a To value from 550 of 451. 51 / 2 = 25 leaves
    // 26 for the bottom row.
    QTest::newRow("odd 1001 x 51") << QSize(1001, 51)
                                   << QList<QRect>{{0, 0, 80, 25},   {80, 0, 420, 25}, {500, 0, 80, 25},
                                                   {550, 0, 451, 25}, {0, 25, 80, 26}, {80, 25, 921, 26}};
    // Narrower than 160: the From value has no room at all.
    QTest::newRow("151 x 50") << QSize(151, 50)
                              << QList<QRect>{{0, 0, 80, 25},  {80, 0, 0, 25}, {75, 0, 80, 25},
                                              {125, 0, 26, 25}, {0, 25, 80, 25}, {80, 25, 71, 25}};
}

void ViewsTest::headerPaneLayout()
{
    QFETCH(QSize, size);
    QFETCH(QList<QRect>, rects);
    CPreviewUpperView pane;
    pane.resize(size);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QList<QRect> actual{pane.FromLabel()->geometry(),    pane.FromValue()->geometry(),
                              pane.ToLabel()->geometry(),      pane.ToValue()->geometry(),
                              pane.SubjectLabel()->geometry(), pane.SubjectValue()->geometry()};
    QCOMPARE(actual, rects);
}

void ViewsTest::headerPaneValues()
{
    CPreviewUpperView pane;
    pane.resize(500, 50);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // All three value labels use plain 16-pixel Arial and do not wrap.
    for (QLabel* value : {pane.FromValue(), pane.ToValue(), pane.SubjectValue()}) {
        QCOMPARE(value->font().family(), QStringLiteral("Arial"));
        QCOMPARE(value->font().pixelSize(), 16);
        QVERIFY(!value->font().bold() && !value->font().italic() && !value->font().underline());
        QVERIFY(!value->wordWrap());
    }
    // The captions use a different font from the values.
    QVERIFY(pane.FromLabel()->font() != pane.FromValue()->font());
    QCOMPARE(pane.FromLabel()->text(), QStringLiteral("From"));
    QCOMPARE(pane.ToLabel()->text(), QStringLiteral("To"));
    QCOMPARE(pane.SubjectLabel()->text(), QStringLiteral("Subject"));

    pane.SetHeaderFields(QStringLiteral("ann@example.net"), QStringLiteral("bob@example.org"),
                         QStringLiteral("A subject far longer than the pane is wide, so that it is cut off "
                                        "at the right edge instead of wrapping onto a second line"));
    // The long subject stays one 25-pixel line and is cut off; it does not grow the label.
    QCOMPARE(pane.SubjectValue()->height(), 25);
    // A second message overwrites all three, empty texts included, and the old text is gone.
    pane.SetHeaderFields(QString(), QStringLiteral("carol@example.com"), QString());
    QCOMPARE(pane.FromValue()->text(), QString());
    QCOMPARE(pane.ToValue()->text(), QStringLiteral("carol@example.com"));
    QCOMPARE(pane.SubjectValue()->text(), QString());
    const QImage image = pane.grab().toImage();
    // Empty values leave their area white, so no text from the previous message is still drawn.
    QVERIFY(AllWhite(image, pane.FromValue()->geometry()));
    QVERIFY(AllWhite(image, pane.SubjectValue()->geometry()));
}

// Times New Roman 10 pt, tab stops every 640 twips, editable, text replaced as a whole.
void ViewsTest::textView()
{
    CRtfView view;
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTextEdit* edit = view.Edit();
    // The edit fills the whole view.
    QCOMPARE(edit->geometry(), QRect(0, 0, 600, 300));
    QVERIFY(!edit->isReadOnly());
    // Neither scroll bar is switched off for good.
    QVERIFY(edit->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    QVERIFY(edit->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);

    view.SetBodyText(QStringLiteral("a\tX\nabcdefgh\tX\n\t\tX"));
    const QTextCharFormat format = QTextCursor(edit->document()).charFormat();
    const QFont font = format.font();
    QCOMPARE(font.family(), QStringLiteral("Times New Roman"));
    QCOMPARE(font.pointSize(), 10);

    // Where the X of each line starts, from the line's own left edge.
    const auto xOfX = [&](int line) {
        const QTextBlock block = edit->document()->findBlockByNumber(line);
        QTextCursor start(block);
        QTextCursor atX(block);
        atX.setPosition(block.position() + block.text().indexOf(QLatin1Char('X')));
        return edit->cursorRect(atX).left() - edit->cursorRect(start).left();
    };
    // A stop of 640 twips at 1440 twips per inch is 640 * 96 / 1440 ≈ 42.7 pixels at 96 dpi.
    const qreal stop = 640.0 * edit->logicalDpiX() / 1440.0;
    QVERIFY(qAbs(xOfX(0) - stop) <= 1.0);
    // Whether "abcdefgh" is wider than one stop depends on the font, so X may land at the first or
    // the second stop.
    QVERIFY(qAbs(xOfX(1) - stop) <= 1.0 || qAbs(xOfX(1) - 2 * stop) <= 1.0);
    QVERIFY(qAbs(xOfX(2) - 2 * stop) <= 1.0);

    // What the user typed goes with the next message's text.
    edit->moveCursor(QTextCursor::End);
    // Typed text is appended in the edit itself; the next SetBodyText replaces it together with
    // the old body.
    QTest::keyClicks(edit, QStringLiteral("typed"));
    QVERIFY(view.BodyText().endsWith(QStringLiteral("typed")));
    view.SetBodyText(QString());
    QCOMPARE(view.BodyText(), QString());
}

// The list with existing and deleted rows, one selected, in the main window of step 2.
void ViewsTest::listInTheMainWindow()
{
    // Every message box is answered with IdOk at once, so none blocks the test.
    CScopedMessageBoxAnswerer answerer([](CStyledMessageDialog&) { return IdOk; });
    auto frame = std::make_unique<CMainFrame>();
    QVERIFY(frame->Create());
    frame->resize(1280, 800);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    // The frame is put in the scan step with its row heights, as step 2 shows it.
    frame->SetStep(StepScan);
    frame->ApplyStepRowHeights();

    CDispImfoView* view = CDispImfoView::Instance();
    QVERIFY(view);
    std::vector<RecoveredMessage> rows;
    const char* subjects[] = {"Minutes of the March meeting", "Re: invoice 2009-114", "Holiday photos",
                              "Your order has shipped",       "Fwd: train times",     "Draft budget",
                              "Lunch on Friday?",             "Password reminder"};
    // Rows 2 and 5 (i % 3 == 2) are deleted, rows 1 and 5 (i % 4 == 1) have attachments, and
    // offsets start at 0x7c00 and step by 0x400.
    for (std::uint32_t i = 0; i < 8; ++i)
        rows.push_back(Message(subjects[i], i % 3 == 2 ? MessageStatus::Deleted : MessageStatus::Existing,
                               0x7c00u + 0x400u * i, i % 4 == 1));
    QVERIFY(AddRows(*view, rows));
    CMessageListCtrl* list = view->ListCtrl();
    QVERIFY(list->isVisible());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(*list, 2));
    // The click on row 2 puts the mark there.
    QCOMPARE(list->MarkRow(), 2);

    // As the frame paints it: deleted rows' text red, the others' not; the exclamation mark
    // only on rows with attachments.
    QCoreApplication::processEvents();
    const QImage shot = list->viewport()->grab().toImage();
    const auto redPixels = [&](int row) {
        const QRect cell = list->visualRect(list->model()->index(row, RecoveredMessage::kColSubject));
        int n = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Same thresholds as IsRed.
                n += c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        return n;
    };
    for (int row = 0; row < view->RowCount(); ++row) {
        if (row == 2)
            continue; // the selected row is drawn by the selection
        // The row's message is taken from the model, so the check does not depend on the list's
        // display order.
        const RecoveredMessage m = view->Model().RowAt(row);
        if (m.status == MessageStatus::Deleted)
            QVERIFY2(redPixels(row) > 20, qPrintable(QString::number(row)));
        else
            QCOMPARE(redPixels(row), 0);
        // The attachment column has an icon exactly when the row has an attachment.
        const QVariant mark = list->model()->data(list->model()->index(row, RecoveredMessage::kColAttachment),
                                                  Qt::DecorationRole);
        QCOMPARE(!mark.isNull(), m.hasAttachment);
    }

    // Fills the header, strip and text view for the selected row and sizes the preview rows as for
    // a text body, so the window shows a full step-2 screen.
    CPreviewUpperView::Instance()->SetHeaderFields(view->CellText(2, RecoveredMessage::kColFrom),
                                                   view->CellText(2, RecoveredMessage::kColTo),
                                                   view->CellText(2, RecoveredMessage::kColSubject));
    CAttachView1::Instance()->AddAttachment(QStringLiteral("photo.jpg"));
    CAttachView1::Instance()->AddAttachment(QStringLiteral("report.pdf"));
    CRtfView::Instance()->SetBodyText(QStringLiteral("Hello Bob,\n\n\tthe photos are attached.\n\nAnn"));
    CStaticSplitter* preview = frame->PreviewSplitter();
    preview->SetPaneSize(1, 35);
    preview->SetPaneSize(2, 0);
    preview->SetPaneSize(3, 3000);
    preview->RecalcLayout();
    QCoreApplication::processEvents();
}

void ViewsTest::folderPane()
{
    // A second widget in the window holds the focus, so the test can show that clicks in the tree
    // do not take it.
    QWidget window;
    CItemTreeView pane(&window);
    QLineEdit elsewhere(&window);
    elsewhere.setGeometry(200, 0, 100, 20);
    pane.resize(180, 300);
    window.resize(320, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CCaptionBar* caption = pane.Caption();
    QTreeWidget* tree = pane.TreeControl();
    QCOMPARE(caption->Text(), QStringLiteral("Recoverd Folder"));

    // Caption and tree inside the 1-pixel frame, narrowed with the pane.
    for (int width : {180, 90}) {
        pane.resize(width, 300);
        QCoreApplication::processEvents();
        // The pane's client area is inset by a 1-pixel frame on each side, and the caption is 19
        // pixels high across it.
        QCOMPARE(pane.ClientArea()->geometry(), QRect(1, 1, width - 2, 298));
        QCOMPARE(caption->geometry(), QRect(0, 0, width - 2, 19));
        // The tree starts right under the caption and fills the remaining 281 pixels of height.
        QCOMPARE(tree->geometry(), QRect(0, 19, width, 300 - 19));
    }

    // The close button, a click into the tree and a key change nothing; the click does not
    // take the focus.
    elsewhere.setFocus();
    QVERIFY(elsewhere.hasFocus());
    // The close button is clicked as a plain widget; the caption must stay visible afterwards.
    QTest::mouseClick(static_cast<QWidget*>(caption->CloseButton()), Qt::LeftButton);
    QVERIFY(caption->isVisible());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, QPoint(20, 20));
    QVERIFY(!tree->hasFocus());
    QCOMPARE(tree->topLevelItemCount(), 0);

    // A change of the system colours recolours the caption.
    const QPalette before = QApplication::palette();
    QPalette pal = before;
    pal.setColor(QPalette::Button, QColor(10, 120, 30));
    pal.setColor(QPalette::ButtonText, QColor(250, 250, 0));
    QApplication::setPalette(pal);
    QCoreApplication::processEvents();
    QCOMPARE(caption->Background(), QColor(10, 120, 30));
    QCOMPARE(caption->TextColor(), QColor(250, 250, 0));
    QApplication::setPalette(before);

    // The frame: sunken under themes 0 and 1, one flat colour under 2 and 3.
    const QPalette colours = QApplication::palette();
    pane.resize(180, 300);
    // Only themes 0 and 3 are drawn. Theme 0 gives a Dark top edge and a Light bottom edge; theme
    // 3 gives the given colour on both.
    for (int theme : {0, 3}) {
        pane.ApplyTheme(theme, QColor(0, 45, 150));
        const QImage image = pane.grab().toImage();
        // x 90 is the middle of the 180-pixel pane, and y 0 and y 299 are its top and bottom frame
        // lines.
        const QColor top = image.pixelColor(90, 0);
        const QColor bottom = image.pixelColor(90, 299);
        if (theme == 0) {
            QCOMPARE(top.rgb(), colours.color(QPalette::Dark).rgb());
            QCOMPARE(bottom.rgb(), colours.color(QPalette::Light).rgb());
        } else {
            QCOMPARE(top.rgb(), QColor(0, 45, 150).rgb());
            QCOMPARE(bottom.rgb(), QColor(0, 45, 150).rgb());
        }
    }
}

// QTEST_MAIN creates the QApplication and runs the slots in declaration order.
QTEST_MAIN(ViewsTest)
#include "ViewsTest.moc"
