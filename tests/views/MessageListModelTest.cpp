/*
 * Exercises the model that shows a catalogue's rows as a list: rows put into a CCatalogue appear
 * in the model once ShowRowsUpTo is called, or once a CCatalogueBridge set as the catalogue's
 * observer passes them on. The newest row comes first, so each arrival pushes older rows down, and
 * check marks stay with their rows rather than their positions. The tests cover display text and
 * colours by status, rows filled from another thread, how often a stream of rows is shown, and
 * rows grouped, hidden and counted by mailbox.
 */
#include "views/MessageListModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace mendora;

namespace {

// Builds a message with a fixed sender; the offset goes into firstBlock, which the offset column
// displays.
RecoveredMessage Row(const std::string& subject, MessageStatus status, std::uint32_t offset)
{
    RecoveredMessage r;
    r.from = "a@example.net";
    r.subject = subject;
    r.status = status;
    r.firstBlock = offset;
    return r;
}

} // namespace

class MessageListModelTest : public QObject {
    Q_OBJECT
private slots:
    void newRowsEnterAtTheTop()
    {
        CCatalogue cat;
        CMessageListModel model(cat);
        for (int i = 1; i <= 3; ++i)
            cat.InsertRow(Row(std::to_string(i), MessageStatus::Existing, 100u + i));
        cat.InsertRow(Row("4", MessageStatus::Deleted, 0x80000000u));
        // No observer is set here, so the rows are shown by calling ShowRowsUpTo with the
        // catalogue's count.
        model.ShowRowsUpTo(cat.RowCount());
        QCOMPARE(model.rowCount(), 4);
        QStringList subjects;
        for (int r = 0; r < 4; ++r)
            subjects << model.data(model.index(r, RecoveredMessage::kColSubject), Qt::DisplayRole).toString();
        QCOMPARE(subjects, (QStringList{"4", "3", "2", "1"}));
        // 0x80000000 must read as the unsigned 2147483648, not as a negative 32-bit number.
        QCOMPARE(model.data(model.index(0, RecoveredMessage::kColOffset), Qt::DisplayRole).toString(),
                 QStringLiteral("2147483648"));
    }

    void coloursByStatus()
    {
        CCatalogue cat;
        CMessageListModel model(cat);
        cat.InsertRow(Row("kept", MessageStatus::Existing, 1));
        cat.InsertRow(Row("gone", MessageStatus::Deleted, 2));
        model.ShowRowsUpTo(2);
        // Row 0 is "gone", the deleted one, because the newest row comes first; its columns before
        // the offset column are red, while the existing row's columns carry no foreground at all.
        for (int c = 0; c < RecoveredMessage::kColOffset; ++c) {
            QCOMPARE(model.data(model.index(0, c), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
            QVERIFY(!model.data(model.index(1, c), Qt::ForegroundRole).isValid());
        }
        // The locator column is white on white in every row.
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(model.data(model.index(r, RecoveredMessage::kColOffset), Qt::ForegroundRole).value<QColor>(),
                     QColor(255, 255, 255));
            QCOMPARE(model.data(model.index(r, RecoveredMessage::kColOffset), Qt::BackgroundRole).value<QColor>(),
                     QColor(255, 255, 255));
        }
    }

    void checkBoxesFollowTheirRows()
    {
        CCatalogue cat;
        CMessageListModel model(cat);
        cat.InsertRow(Row("first", MessageStatus::Existing, 1));
        model.ShowRowsUpTo(1);
        QVERIFY(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
        cat.InsertRow(Row("second", MessageStatus::Existing, 2));
        model.ShowRowsUpTo(2);
        // "second" took row 0, so the check set on row 0 moved with "first" to row 1.
        QVERIFY(!model.IsChecked(0));
        QVERIFY(model.IsChecked(1)); // "first" moved down and kept its check mark
        QCOMPARE(model.RowAt(1).subject, std::string("first"));
    }

    void rowsFromAnotherThreadArriveInOrder()
    {
        CCatalogue cat;
        CMessageListModel model(cat);
        CCatalogueBridge bridge(model);
        cat.SetObserver(&bridge);
        QString counter;
        connect(&bridge, &CCatalogueBridge::CounterTextChanged, this, [&](const QString& t) { counter = t; });
        // The join completes the inserts, but the model is checked only under QTRY_COMPARE, which
        // keeps processing events on this thread until the bridge has passed the rows on.
        std::thread producer([&] {
            for (std::uint32_t i = 1; i <= 5000; ++i)
                cat.InsertRow(Row(std::to_string(i), MessageStatus::Existing, i));
        });
        producer.join();
        QTRY_COMPARE(model.rowCount(), 5000);
        // Newest first: the last insert, locator 5000, is row 0 and the first is row 4999.
        QCOMPARE(model.RowAt(0).firstBlock, 5000u);
        QCOMPARE(model.RowAt(4999).firstBlock, 1u);
        QTRY_COMPARE(counter, QStringLiteral("Emails          :  5000"));
        // The clear reaches the model through the bridge as well, so its rows drop to zero without
        // a call to ResetRows.
        cat.Clear();
        QTRY_COMPARE(model.rowCount(), 0);
    }

    // Rows that trickle in are shown a few at a time, not one showing (and painting) each: at
    // most one showing per kShowEveryMs, and every row shown in the end.
    void aStreamOfRowsIsShownAFewTimesASecond()
    {
        CCatalogue cat;
        CMessageListModel model(cat);
        CCatalogueBridge bridge(model);
        cat.SetObserver(&bridge);
        QSignalSpy shown(&model, &QAbstractItemModel::rowsInserted);
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> done{false};
        std::thread producer([&] {
            for (std::uint32_t i = 1; i <= 400; ++i) {
                cat.InsertRow(Row(std::to_string(i), MessageStatus::Existing, i));
                // With the sleep, 400 rows take at least 200 ms, long enough to span several
                // showing intervals.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            done = true;
        });
        // Events are processed while the producer runs, so rows can be shown as they come and not
        // all at the end.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        producer.join();
        QTRY_COMPARE(model.rowCount(), 400);
        const qint64 elapsed = clock.elapsed();
        // The +2 leaves room for a first and a last showing: if kShowEveryMs were 100 and 250 ms
        // passed, up to 2 + 2 = 4 showings would pass.
        QVERIFY2(shown.count() <= elapsed / CCatalogueBridge::kShowEveryMs + 2,
                 qPrintable(QStringLiteral("%1 showings in %2 ms").arg(shown.count()).arg(elapsed)));
        QVERIFY(shown.count() >= 2); // shown as they come, not only at the end
    }

    // Rows of several mailboxes: one mailbox's rows after another, each newest first, whatever
    // order they arrive in; only the mailboxes chosen, with rows that arrive meanwhile going to
    // their place; check marks and counts by row, whichever mailboxes are shown.
    void rowsOfSeveralMailboxes()
    {
        CCatalogue cat;
        CMessageListModel model(cat);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        const auto add = [&](std::uint32_t mailbox, const char* subject, MessageStatus status) {
            // The offset grows with the catalogue's count, giving each row a distinct locator in
            // arrival order.
            RecoveredMessage r = Row(subject, status, 100 + static_cast<std::uint32_t>(cat.RowCount()));
            r.mailbox = mailbox;
            cat.InsertRow(r);
        };
        const auto shown = [&] {
            QStringList out;
            for (int r = 0; r < model.rowCount(); ++r) {
                const QModelIndex index = model.index(r, RecoveredMessage::kColSubject);
                out << index.data().toString() + QLatin1Char('@') +
                           QString::number(model.data(index, CMessageListModel::kMailboxRole).toUInt());
            }
            return out;
        };
        add(2, "c1", MessageStatus::Existing);
        add(0, "a1", MessageStatus::Existing);
        add(2, "c2", MessageStatus::Deleted);
        add(0, "a2", MessageStatus::Deleted);
        add(0, "a3", MessageStatus::Existing);
        model.ShowRowsUpTo(3);
        model.ShowRowsUpTo(5);
        // Showing in two steps still yields mailbox 0 before mailbox 2, each newest first,
        // whatever the order the rows arrived in.
        QCOMPARE(shown(), (QStringList{"a3@0", "a2@0", "a1@0", "c2@2", "c1@2"}));
        QCOMPARE(model.MailboxCounts(0).existing, std::size_t(2));
        QCOMPARE(model.MailboxCounts(0).deleted, std::size_t(1));
        QCOMPARE(model.MailboxCounts(1).existing + model.MailboxCounts(1).deleted, std::size_t(0));
        QCOMPARE(model.MailboxCounts(2).deleted, std::size_t(1));
        QVERIFY(model.setData(model.index(3, 0), Qt::Checked, Qt::CheckStateRole)); // c2
        // c2 was the third row inserted, so its arrival index is 2.
        QCOMPARE(model.ArrivalOf(3), std::size_t(2));

        // Only mailboxes 1 and 2; a row of mailbox 1 arrives, one of 0 does not show.
        model.ShowMailboxes({2, 1});
        // The mailboxes are shown in their own order, not in the order they were passed, and the
        // check on c2 moves with it to row 0.
        QCOMPARE(shown(), (QStringList{"c2@2", "c1@2"}));
        QVERIFY(model.IsChecked(0));
        add(1, "b1", MessageStatus::Existing);
        add(0, "a4", MessageStatus::Existing);
        model.ShowRowsUpTo(7);
        // b1, of a shown mailbox, takes its place; a4 stays hidden yet is counted for mailbox 0.
        QCOMPARE(shown(), (QStringList{"b1@1", "c2@2", "c1@2"}));
        QCOMPARE(model.MailboxCounts(0).existing, std::size_t(3));
        // Check marks are kept by arrival, so c2's mark at index 2 outlives the hiding of other
        // rows.
        QCOMPARE(model.CheckedByArrival(), (std::vector<bool>{false, false, true, false, false, false, false}));

        // All of them again, the rows that came meanwhile in their places; a mailbox seen for
        // the first time after the others is shown too.
        model.ShowAllMailboxes();
        add(3, "d1", MessageStatus::Existing);
        inserted.clear();
        model.ShowRowsUpTo(8);
        QCOMPARE(inserted.size(), 1);
        // Showing all mailboxes again already brought back the rows of mailbox 0, so only d1 is
        // inserted now, at row 7, after mailbox 2.
        QCOMPARE(inserted[0][1].toInt(), 7);
        QCOMPARE(shown(), (QStringList{"a4@0", "a3@0", "a2@0", "a1@0", "b1@1", "c2@2", "c1@2", "d1@3"}));
        QVERIFY(model.IsChecked(5));
        QCOMPARE(model.RowAt(4).subject, std::string("b1"));

        cat.Clear();
        // After a clear the rows are reset by hand, and the model returns to showing every
        // mailbox.
        model.ResetRows();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.ShowsAllMailboxes());
    }
};

QTEST_GUILESS_MAIN(MessageListModelTest)
#include "MessageListModelTest.moc"
