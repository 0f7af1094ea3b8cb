// The message list filtered and sorted: the rows the proxy shows, through its own data and
// mapping, against what a plain reading of the rows gives, over a list of thousands of rows
// that goes on growing in batches while filtered and sorted; and what hangs on the rows (the
// selection, a persistent index, check marks, the deleted colour) through every change.
#include "views/MessageListModel.h"
#include "views/MessageListProxy.h"

#include <QItemSelectionModel>
#include <QtTest/QtTest>

#include <algorithm>
#include <random>
#include <vector>

using namespace mendora;

namespace {

// Some alike in their first 32 bytes and more, which a sort must still tell apart by the rest.
const char* const kPeople[] = {"Anna Berg <anna@example.net>", "björn Ström <bjorn@example.se>",
                               "ÉLODIE Faure <elodie@example.fr>", "carl dunn <carl@example.com>",
                               "Zoë Adams <zoe@example.org>", "Grete Maß <grete@example.de>",
                               "Maximilian Oberhuber-Lindqvist <maximilian.oberhuber@example.com>",
                               "Maximilian Oberhuber-Lindqvist <max@example.com>"};
const char* const kSubjects[] = {"Invoice", "Re: meeting", "GRÜSSE aus Köln", "quarterly figures", "Élan",
                                 "Quarterly figures of the harbour office and the ferry terminal, part"};

// Row k of the generated list: the same for the same k.
RecoveredMessage Generated(std::uint32_t k)
{
    std::mt19937 rng(k * 2654435761u + 7);
    RecoveredMessage r;
    r.from = kPeople[rng() % std::size(kPeople)];
    r.to = kPeople[rng() % std::size(kPeople)];
    r.subject = std::string(kSubjects[rng() % 6]) + " " + std::to_string(rng() % 50);
    if (rng() % 10 != 0)
        r.receivedTime = 1'000'000'000 + static_cast<std::int64_t>(rng() % 5000) * 3600;
    r.date = r.receivedTime ? std::to_string(*r.receivedTime) : std::string();
    r.status = rng() % 3 == 0 ? MessageStatus::Deleted : MessageStatus::Existing;
    r.hasAttachment = rng() % 4 == 0;
    r.firstBlock = k + 1; // names the row
    return r;
}

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

// The order a plain reading gives: the list's own order (the newest first), filtered as a user
// reads "holds the text in any case", then sorted by the column's value with equal values in
// the list's own order.
std::vector<std::uint32_t> Expected(const CCatalogue& catalogue, std::size_t shown, const QString& filter,
                                    int column, Qt::SortOrder order)
{
    std::vector<RecoveredMessage> rows;
    for (std::size_t k = shown; k-- > 0;) {
        RecoveredMessage r = catalogue.RowByArrival(k);
        if (filter.isEmpty() || Text(r.from).contains(filter, Qt::CaseInsensitive) ||
            Text(r.to).contains(filter, Qt::CaseInsensitive) || Text(r.subject).contains(filter, Qt::CaseInsensitive))
            rows.push_back(std::move(r));
    }
    const auto key = [column](const RecoveredMessage& r) -> std::tuple<int, qint64, QString> {
        switch (column) {
        case RecoveredMessage::kColFrom: return {0, 0, Text(r.from).toCaseFolded()};
        case RecoveredMessage::kColTo: return {0, 0, Text(r.to).toCaseFolded()};
        case RecoveredMessage::kColSubject: return {0, 0, Text(r.subject).toCaseFolded()};
        case RecoveredMessage::kColDate: return {r.receivedTime ? 1 : 0, r.receivedTime.value_or(0), {}};
        case RecoveredMessage::kColStatus: return {r.status == MessageStatus::Deleted ? 0 : 1, 0, {}};
        case RecoveredMessage::kColAttachment: return {r.hasAttachment ? 0 : 1, 0, {}};
        default: return {0, 0, {}};
        }
    };
    if (column >= 0)
        std::stable_sort(rows.begin(), rows.end(), [&](const RecoveredMessage& a, const RecoveredMessage& b) {
            return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
        });
    std::vector<std::uint32_t> out;
    for (const RecoveredMessage& r : rows)
        out.push_back(r.firstBlock);
    return out;
}

// The rows as the proxy shows them, read through the proxy: each row's locator.
std::vector<std::uint32_t> Shown(const QAbstractItemModel& proxy)
{
    std::vector<std::uint32_t> out;
    for (int r = 0; r < proxy.rowCount(); ++r)
        out.push_back(proxy.data(proxy.index(r, RecoveredMessage::kColOffset), Qt::DisplayRole).toString().toUInt());
    return out;
}

std::uint32_t LocatorAt(const QModelIndex& index)
{
    return index.sibling(index.row(), RecoveredMessage::kColOffset).data().toString().toUInt();
}

} // namespace

class MessageListProxyTest : public QObject {
    Q_OBJECT
private slots:
    void filterAndSortAsRowsArrive();
    void whatHangsOnTheRowsFollowsThem();
    void sortKeys();
    void keysOfALongListMadeInSlices();
};

void MessageListProxyTest::filterAndSortAsRowsArrive()
{
    CCatalogue catalogue;
    CMessageListModel model(catalogue);
    CMessageListProxy proxy(model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);

    std::uint32_t next = 0;
    const auto arrive = [&](std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            catalogue.InsertRow(Generated(next++));
        model.ShowRowsUpTo(catalogue.RowCount());
    };
    QString filter;
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    const auto check = [&](const char* what) {
        const std::vector<std::uint32_t> expected = Expected(catalogue, catalogue.RowCount(), filter, column, order);
        QVERIFY2(Shown(proxy) == expected,
                 qPrintable(QStringLiteral("%1 (filter \"%2\", column %3, order %4): %5 rows shown, %6 expected")
                                .arg(QLatin1String(what), filter).arg(column).arg(int(order))
                                .arg(proxy.rowCount()).arg(expected.size())));
    };

    arrive(3000);
    check("passed through");
    // typed letter by letter, then taken back, in other letter cases and other alphabets
    for (const char* typed : {"a", "an", "ann", "anna", "ann", "ANN", "", "BJÖRN", "björn", "ß", "grüsse", "é",
                              "ÉLAN", "example.se", "x@@", "", "  "}) {
        filter = QString::fromUtf8(typed);
        proxy.SetFilterText(filter);
        check("filter");
    }
    filter.clear();
    proxy.SetFilterText(filter);
    for (int c = RecoveredMessage::kColAttachment; c <= RecoveredMessage::kColStatus; ++c) {
        for (const Qt::SortOrder o : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            column = c;
            order = o;
            proxy.sort(c, o);
            check("sort");
        }
    }
    // columns that do not sort change nothing
    proxy.sort(RecoveredMessage::kColMark, Qt::AscendingOrder);
    proxy.sort(RecoveredMessage::kColOffset, Qt::AscendingOrder);
    check("not sorted by");

    // rows keep arriving, in batches of every size, under every kind of filter and sort
    const struct {
        const char* filter;
        int column;
        Qt::SortOrder order;
    } views[] = {{"", RecoveredMessage::kColDate, Qt::DescendingOrder},
                 {"anna", RecoveredMessage::kColSubject, Qt::AscendingOrder},
                 {"ström", -1, Qt::AscendingOrder},
                 {"", -1, Qt::AscendingOrder},
                 {"köln", RecoveredMessage::kColFrom, Qt::DescendingOrder},
                 {"nobody@", RecoveredMessage::kColDate, Qt::AscendingOrder}};
    for (const auto& view : views) {
        filter = QString::fromUtf8(view.filter);
        column = view.column;
        order = view.order;
        proxy.SetFilterText(filter);
        proxy.sort(column, order);
        check("set");
        for (const std::uint32_t batch : {1u, 2u, 17u, 400u, 1u, 2500u}) {
            arrive(batch);
            check("arrived");
        }
    }

    // a cleared list starts empty, and fills again under the same filter and sort
    catalogue.Clear();
    model.ResetRows();
    QCOMPARE(proxy.rowCount(), 0);
    next = 0;
    arrive(500);
    check("after a clear");
}

void MessageListProxyTest::whatHangsOnTheRowsFollowsThem()
{
    CCatalogue catalogue;
    CMessageListModel model(catalogue);
    CMessageListProxy proxy(model);
    for (std::uint32_t k = 0; k < 2000; ++k)
        catalogue.InsertRow(Generated(k));
    model.ShowRowsUpTo(catalogue.RowCount());

    // three rows selected, one current, one checked, as a user leaves them
    QItemSelectionModel selection(&proxy);
    std::vector<std::uint32_t> picked;
    for (const int row : {3, 500, 1777}) {
        selection.select(proxy.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        picked.push_back(LocatorAt(proxy.index(row, 0)));
    }
    selection.setCurrentIndex(proxy.index(500, RecoveredMessage::kColSubject), QItemSelectionModel::NoUpdate);
    const QPersistentModelIndex mark = proxy.index(1777, RecoveredMessage::kColFrom);
    QVERIFY(proxy.setData(proxy.index(3, RecoveredMessage::kColMark), Qt::Checked, Qt::CheckStateRole));
    const std::uint32_t checked = picked[0];

    const auto selectedLocators = [&] {
        std::vector<std::uint32_t> out;
        for (const QModelIndex& row : selection.selectedRows())
            out.push_back(LocatorAt(row));
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto checkedLocators = [&] {
        std::vector<std::uint32_t> out;
        for (int r = 0; r < proxy.rowCount(); ++r)
            if (proxy.index(r, RecoveredMessage::kColMark).data(Qt::CheckStateRole).toInt() == Qt::Checked)
                out.push_back(LocatorAt(proxy.index(r, 0)));
        return out;
    };
    std::vector<std::uint32_t> sortedPicked = picked;
    std::sort(sortedPicked.begin(), sortedPicked.end());

    for (int column = RecoveredMessage::kColAttachment; column <= RecoveredMessage::kColStatus; ++column) {
        proxy.sort(column, column % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        QCOMPARE(selectedLocators(), sortedPicked);
        QCOMPARE(LocatorAt(selection.currentIndex()), picked[1]);
        QCOMPARE(selection.currentIndex().column(), int(RecoveredMessage::kColSubject));
        QVERIFY(mark.isValid());
        QCOMPARE(LocatorAt(mark), picked[2]);
        QCOMPARE(checkedLocators(), std::vector<std::uint32_t>{checked});
        // the model row behind each shown row is the one whose data it shows
        for (int r = 0; r < proxy.rowCount(); r += 97) {
            const int modelRow = proxy.SourceRow(r);
            QCOMPARE(model.RowAt(modelRow).firstBlock, LocatorAt(proxy.index(r, 0)));
            QCOMPARE(proxy.ProxyRow(modelRow), r);
            const bool deleted = model.RowAt(modelRow).status == MessageStatus::Deleted;
            QCOMPARE(proxy.index(r, RecoveredMessage::kColSubject).data(Qt::ForegroundRole).value<QColor>() ==
                         QColor(255, 0, 0), deleted);
        }
    }

    // A filter that hides the marked row takes it out of the selection; the others stay, and
    // the check mark stays with its row, shown or not.
    const RecoveredMessage hidden = catalogue.RowByArrival(picked[2] - 1);
    const RecoveredMessage kept = catalogue.RowByArrival(checked - 1);
    QString filter = Text(kept.subject);
    QVERIFY(!Text(hidden.from).contains(filter, Qt::CaseInsensitive) &&
            !Text(hidden.to).contains(filter, Qt::CaseInsensitive) &&
            !Text(hidden.subject).contains(filter, Qt::CaseInsensitive));
    proxy.SetFilterText(filter);
    QVERIFY(!mark.isValid());
    const std::vector<std::uint32_t> stillSelected = selectedLocators();
    QVERIFY(std::find(stillSelected.begin(), stillSelected.end(), picked[2]) == stillSelected.end());
    QVERIFY(std::find(stillSelected.begin(), stillSelected.end(), checked) != stillSelected.end());
    QCOMPARE(checkedLocators(), std::vector<std::uint32_t>{checked});
    QVERIFY(model.IsChecked(model.rowCount() - static_cast<int>(checked)));
    proxy.SetFilterText(QString());
    proxy.sort(-1);
    QCOMPARE(Shown(proxy).size(), std::size_t(2000));
    QCOMPARE(checkedLocators(), std::vector<std::uint32_t>{checked});
}

// What the sort keys make of the texts the user sees: letter case and quotes aside, and the
// date by its value where its text would sort otherwise.
void MessageListProxyTest::sortKeys()
{
    CCatalogue catalogue;
    CMessageListModel model(catalogue);
    CMessageListProxy proxy(model);
    const auto add = [&](const char* from, std::int64_t time, const char* dateText) {
        RecoveredMessage r;
        r.from = from;
        r.receivedTime = time;
        r.date = dateText;
        r.firstBlock = static_cast<std::uint32_t>(catalogue.RowCount() + 1);
        catalogue.InsertRow(r);
    };
    // dates as a US locale writes them: their text sorts 3, 4, 2, 1
    add("\"zed\" <z@example.net>", 1'000'000'000, "09/09/2001 01:46:40 AM"); // 1
    add("Adam <a@example.net>", 1'500'000'000, "07/14/2017 02:40:00 AM");    // 2
    add("'beth' <b@example.net>", 1'200'000'000, "01/10/2008 09:20:00 PM");  // 3
    add("ADAM <a@example.net>", 900'000'000, "07/09/1998 04:00:00 PM");      // 4
    model.ShowRowsUpTo(catalogue.RowCount());
    proxy.sort(RecoveredMessage::kColFrom, Qt::AscendingOrder);
    QCOMPARE(Shown(proxy), (std::vector<std::uint32_t>{4, 2, 3, 1})); // "ADAM" and "Adam" alike: the newer first
    proxy.sort(RecoveredMessage::kColDate, Qt::AscendingOrder);
    QCOMPARE(Shown(proxy), (std::vector<std::uint32_t>{4, 1, 3, 2})); // by time, not by text
    proxy.sort(RecoveredMessage::kColDate, Qt::DescendingOrder);
    QCOMPARE(Shown(proxy), (std::vector<std::uint32_t>{2, 3, 1, 4}));
}

// A list longer than the keys made at once: the list goes on as it is while they are made, and
// what the user asked for meanwhile (the last text typed, the last sort) applies when they are.
void MessageListProxyTest::keysOfALongListMadeInSlices()
{
    CCatalogue catalogue;
    CMessageListModel model(catalogue);
    CMessageListProxy proxy(model);
    const auto arrive = [&](std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            catalogue.InsertRow(Generated(static_cast<std::uint32_t>(catalogue.RowCount())));
        model.ShowRowsUpTo(catalogue.RowCount());
    };
    arrive(static_cast<std::uint32_t>(CMessageListProxy::kKeysAtOnce) + 5000);
    proxy.SetFilterText(QStringLiteral("anna"));
    QVERIFY(proxy.IsMakingKeys());
    QCOMPARE(Shown(proxy), Expected(catalogue, catalogue.RowCount(), QString(), -1, Qt::AscendingOrder));
    proxy.sort(RecoveredMessage::kColDate, Qt::DescendingOrder);
    proxy.SetFilterText(QStringLiteral("BJÖRN"));
    arrive(300); // rows go on arriving meanwhile
    QTRY_VERIFY(!proxy.IsMakingKeys());
    QCOMPARE(Shown(proxy), Expected(catalogue, catalogue.RowCount(), QStringLiteral("BJÖRN"),
                                    RecoveredMessage::kColDate, Qt::DescendingOrder));
    // a filter taken away before the keys are made leaves the list as it was
    catalogue.Clear();
    model.ResetRows();
    proxy.SetFilterText(QString());
    proxy.sort(-1);
    arrive(static_cast<std::uint32_t>(CMessageListProxy::kKeysAtOnce) + 1);
    proxy.SetFilterText(QStringLiteral("x"));
    proxy.SetFilterText(QString());
    QVERIFY(!proxy.IsMakingKeys());
    QCOMPARE(proxy.rowCount(), int(catalogue.RowCount()));
}

QTEST_GUILESS_MAIN(MessageListProxyTest)
#include "MessageListProxyTest.moc"
