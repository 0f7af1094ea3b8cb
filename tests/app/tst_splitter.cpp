// The splitter's top-down rule, the step table, and dragging.

#include "views/StaticSplitter.h"
#include "wizard/WizardStep.h"

#include <QTest>

using namespace mendora;

Q_DECLARE_METATYPE(std::vector<int>)

class TestSplitter : public QObject {
    Q_OBJECT

private slots:
    void topDownRule_data();
    void topDownRule();
    void stepTable_data();
    void stepTable();
    void panesFollowTheLayout();
    void resizableBarOpensHiddenColumn();
    void fixedSplitterIgnoresDrags();
};

using Ints = QList<int>;

// Each row gives every cell's ideal and minimum size, the splitter length, whether bars stay on
// hidden cells, and then the cell sizes and bar positions expected back. A bar position of -1
// means the cell has no bar after it, and a bar is 4 pixels wide.
void TestSplitter::topDownRule_data()
{
    QTest::addColumn<Ints>("ideals");
    QTest::addColumn<Ints>("minimums");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<Ints>("sizes");
    QTest::addColumn<Ints>("bars");

    // the wizard's four rows in a 500-pixel splitter of a 600-pixel frame
    QTest::newRow("step 1: the pane alone") << Ints{0, 600, 0, 0} << Ints{0, 0, 0, 0} << 500 << false
                                            << Ints{0, 500, 0, 0} << Ints{-1, -1, -1, -1};
    // 400 fits, so its bar sits at 400. The pane gets 500 - 404 = 96, and with no room left the
    // two rows after it get 0 and no bar.
    QTest::newRow("step 2: browsing area H - 200, strip the rest")
        << Ints{400, 600, 0, 0} << Ints{0, 0, 0, 0} << 500 << false << Ints{400, 96, 0, 0}
        << Ints{400, -1, -1, -1};
    QTest::newRow("step 3: options page") << Ints{0, 0, 600, 0} << Ints{0, 0, 0, 0} << 500 << false
                                          << Ints{0, 0, 500, 0} << Ints{-1, -1, -1, -1};
    QTest::newRow("step 4: the last row takes all") << Ints{0, 0, 0, 600} << Ints{0, 0, 0, 0} << 500
                                                    << false << Ints{0, 0, 0, 500} << Ints{-1, -1, -1, -1};
    // The middle row's ideal of 1000 is cut to the 300 - 104 = 196 pixels that remain, which
    // leaves the last row nothing.
    QTest::newRow("oversize middle row gets the room left")
        << Ints{100, 1000, 50} << Ints{0, 0, 0} << 300 << false << Ints{100, 196, 0} << Ints{100, -1, -1};
    // 30 is under the minimum of 40, so the first cell collapses and loses its bar. The second
    // cell starts at 0, and the last row takes 300 - 104 = 196 although its ideal is 0.
    QTest::newRow("ideal below minimum is hidden")
        << Ints{30, 100, 0} << Ints{40, 0, 0} << 300 << false << Ints{0, 100, 196} << Ints{-1, 100, -1};
    // The bars sit at 50 and 104. The zero-ideal third row is hidden, and the last row gets 300 -
    // 108 = 192.
    QTest::newRow("preview rows 50 / 50 / 0 / rest")
        << Ints{50, 50, 0, 0} << Ints{0, 0, 0, 0} << 300 << false << Ints{50, 50, 0, 192}
        << Ints{50, 104, -1, -1};
    // With resizable bars a zero-width column still has its bar at 0, so it can be dragged open.
    // The other column takes 800 - 4.
    QTest::newRow("resizable: hidden column keeps its bar")
        << Ints{0, 0} << Ints{0, 0} << 800 << true << Ints{0, 796} << Ints{0, -1};
    QTest::newRow("no room at all") << Ints{50, 50} << Ints{0, 0} << 0 << false << Ints{0, 0} << Ints{-1, -1};
    // Only 2 pixels remain after the 98-pixel cell, so the bar is cut to 2 pixels and the second
    // cell gets 0.
    QTest::newRow("bar squeezed by the room left")
        << Ints{98, 10} << Ints{0, 0} << 100 << false << Ints{98, 0} << Ints{98, -1};
}

void TestSplitter::topDownRule()
{
    QFETCH(Ints, ideals);
    QFETCH(Ints, minimums);
    QFETCH(int, total);
    QFETCH(bool, resizable);
    QFETCH(Ints, sizes);
    QFETCH(Ints, bars);

    std::vector<SplitterCell> cells;
    for (qsizetype i = 0; i < ideals.size(); ++i)
        cells.push_back(SplitterCell{ideals[i], minimums[i]});
    // 4 is the bar width, the same 4 the tiling check below clamps to the room left.
    const SplitterPlacement placement = LayoutSplitterCells(cells, total, 4, resizable);
    QCOMPARE(Ints(placement.sizes.begin(), placement.sizes.end()), sizes);
    QCOMPARE(Ints(placement.bars.begin(), placement.bars.end()), bars);
    // the cells and bars tile the splitter without overlap
    int at = 0;
    // Each cell must start where the previous cell or bar ended. A bar counts only up to the room
    // left, as in the squeezed-bar row.
    for (std::size_t i = 0; i < placement.sizes.size(); ++i) {
        QCOMPARE(placement.positions[i], at);
        at += placement.sizes[i];
        if (placement.bars[i] >= 0)
            at += std::min(4, total - at);
    }
    // The max covers the zero-length row. The cells and bars may fall short of the end but must
    // never run past it.
    QVERIFY(at <= std::max(total, 0));
}

void TestSplitter::stepTable_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<Ints>("rows");
    QTest::newRow("StepSelectFile") << int(StepSelectFile) << Ints{0, 700, 0, 0};
    // Scanning gives the browsing row the height minus 200 (700 - 200 = 500) and the pane row the
    // full 700. Each other step gives one row the whole height.
    QTest::newRow("StepScan") << int(StepScan) << Ints{500, 700, 0, 0};
    QTest::newRow("StepSaveOptions") << int(StepSaveOptions) << Ints{0, 0, 700, 0};
    QTest::newRow("StepSaveProgress") << int(StepSaveProgress) << Ints{0, 0, 0, 700};
}

void TestSplitter::stepTable()
{
    QFETCH(int, step);
    QFETCH(Ints, rows);
    const auto heights = StepRowHeights(step, 700);
    QCOMPARE(Ints(heights.begin(), heights.end()), rows);
}

void TestSplitter::panesFollowTheLayout()
{
    CStaticSplitter splitter(Qt::Vertical, 3);
    auto* a = new QWidget;
    auto* b = new QWidget;
    auto* c = new QWidget;
    splitter.SetPane(0, a);
    splitter.SetPane(1, b);
    splitter.SetPane(2, c);
    // Pane 0 at size 0 is hidden, and pane 1's 5000 overflows, so pane 1 takes the whole 300 and
    // pane 2 gets nothing.
    splitter.SetPaneSize(0, 0);
    splitter.SetPaneSize(1, 5000);
    splitter.SetFixed(true);
    splitter.resize(200, 300);
    splitter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splitter));

    QVERIFY(!a->isVisible());
    QVERIFY(b->isVisible());
    QVERIFY(!c->isVisible());
    // a view sits inside its cell's 2-pixel border
    QCOMPARE(b->geometry(), QRect(2, 2, 196, 296));

    // The cells are 0-100, 104-154 and 158-300, with bars at 100-104 and 154-158. Each view is
    // then inset by 2 pixels on every side.
    splitter.SetPaneSize(0, 100);
    splitter.SetPaneSize(1, 50);
    // The new sizes are applied here, so the geometries read next reflect them.
    splitter.RecalcLayout();
    QCOMPARE(a->geometry(), QRect(2, 2, 196, 96));
    QCOMPARE(b->geometry(), QRect(2, 106, 196, 46));
    QCOMPARE(c->geometry(), QRect(2, 160, 196, 138));
}

void TestSplitter::resizableBarOpensHiddenColumn()
{
    CStaticSplitter splitter(Qt::Horizontal, 2);
    auto* tree = new QWidget;
    auto* list = new QWidget;
    splitter.SetPane(0, tree);
    splitter.SetPane(1, list);
    // The splitter is not made fixed, so the hidden first column keeps a bar at x 0-4, which BarAt
    // finds at x 1.
    splitter.SetPaneSize(0, 0);
    splitter.resize(600, 200);
    splitter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splitter));
    QVERIFY(!tree->isVisible());
    QCOMPARE(splitter.BarAt(QPoint(1, 100)), 0);

    QTest::mousePress(&splitter, Qt::LeftButton, {}, QPoint(1, 100));
    // The event is built by hand so the move reports the left button as held during the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(151, 100), splitter.mapToGlobal(QPointF(151, 100)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&splitter, &move);
    QCOMPARE(splitter.CurrentSize(0), 0); // only the tracking line moves until release
    QTest::mouseRelease(&splitter, Qt::LeftButton, {}, QPoint(151, 100));

    // Releasing 150 pixels right of the press sets the first column's ideal to 150. The list then
    // gets 600 - 150 - 4 = 446.
    QCOMPARE(splitter.IdealSize(0), 150);
    QCOMPARE(splitter.CurrentSize(0), 150);
    QCOMPARE(splitter.CurrentSize(1), 600 - 150 - 4);
    QVERIFY(tree->isVisible());
}

void TestSplitter::fixedSplitterIgnoresDrags()
{
    CStaticSplitter splitter(Qt::Vertical, 2);
    splitter.SetPane(0, new QWidget);
    splitter.SetPane(1, new QWidget);
    splitter.SetPaneSize(0, 22);
    // Pane 0 is 22 high, so its bar spans y 22-26. BarAt still reports bar 0 at y 23 even when the
    // splitter is fixed, but the drag below must change no size.
    splitter.SetFixed(true);
    splitter.resize(300, 300);
    splitter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splitter));
    QCOMPARE(splitter.BarAt(QPoint(10, 23)), 0);

    QTest::mousePress(&splitter, Qt::LeftButton, {}, QPoint(10, 23));
    QTest::mouseRelease(&splitter, Qt::LeftButton, {}, QPoint(10, 150));
    QCOMPARE(splitter.CurrentSize(0), 22);
    QCOMPARE(splitter.IdealSize(0), 22);
}

QTEST_MAIN(TestSplitter)
#include "tst_splitter.moc"
