// Timings of the desktop program, headless (QT_QPA_PLATFORM=offscreen):
//
//   mendora-bench-gui preview [--repeat N]
//       From a click on a row to its preview shown, for a 1 MB message with a large inline
//       picture, a message of 900 KB of HTML and a small HTML message (until the page view
//       reports the page loaded) and a 1 MB plain-text message (until the text is in the view):
//       median and worst of N clicks each.
//   mendora-bench-gui scan MAILBOX [--repeat N]
//       The GUI's scan of MAILBOX through the wizard pane (Scan typed into the path box, until
//       the run has ended and the list shows every row), and the longest time the UI thread
//       went without handling its events meanwhile (a 5 ms timer measures the gaps).
//   mendora-bench-gui list MAILBOX [--repeat N]
//       The search field and the sort over the list of MAILBOX: a scan with the list filtered
//       and sorted by date from its start (the rows arriving into both); then each keystroke of
//       typed and erased search texts, and each header click of every sortable column (up,
//       down, back to the list's own order), from the key or click until the list is painted
//       again; and the first search and the first sort after a plain scan, which make the keys
//       of every row. The longest stall of the UI thread is measured through all of it.
//   mendora-bench-gui store STORE [--repeat N] [--cli PATH]
//       The GUI's scan of the store folder STORE against `mendora-cli scan STORE --json`, N
//       rounds taking turns (median of each, their ratio), with the longest UI stall and the
//       longest single event in the UI thread's own processor time (what a busy machine adds to
//       a stall is not in it); then the GUI's save of the whole store as mbox against
//       `mendora-cli save STORE --format mbox`, with the same two. Memory: this process's
//       resident set once it has shown a small mailbox (the program itself: Qt and the page
//       view's browser side), while it holds the scanned store, and at its peak, against the
//       command line's largest peak, which /usr/bin/time takes so that this process's own size
//       is not in it. PATH: the mendora-cli of the same build by default.
#include "app/MainFrame.h"
#include "app/Startup.h"
#include "MailboxBuilder.h"
#include "views/Htm.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/MessageListProxy.h"
#include "views/MessagePage.h"
#include "views/RtfView.h"
#include "wizard/PickFileDialog.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSave.h"
#include "wizard/ViewSelSaveOpp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace mendora;

namespace {

// The application with a watch on the UI thread: how long the longest event took of its
// processor time (what our code costs, apart from the waits a busy machine imposes).
class CTimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const double start = ThreadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        m_longest = std::max(m_longest, ThreadCpuMs() - start);
        --m_depth;
        return handled;
    }
    void ResetLongest() { m_longest = 0; }
    double LongestCpuMs() const { return m_longest; }

private:
    static double ThreadCpuMs()
    {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }
    int m_depth = 0;
    double m_longest = 0;
};

struct Figures {
    std::vector<double> ms;
    double Median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// A multipart/related message: the HTML and one inline picture of the given number of base64
// lines, named by the Content-ID cid.
std::string RelatedHtmlMessage(const std::string& subject, const std::string& html, const std::string& cid,
                               const std::string& pictureType, int pictureLines)
{
    std::string picture;
    for (int line = 0; line < pictureLines; ++line)
        picture += std::string(76, 'A') + "\r\n";
    return "From: Anna Berg <anna@example.net>\r\nTo: ben@example.org\r\nSubject: " + subject
        + "\r\nDate: Tue, 03 Mar 2009 14:22:05 +0100\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
          "--rel\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
        + html + "\r\n--rel\r\nContent-Type: " + pictureType + "\r\nContent-ID: <" + cid
        + ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + picture + "--rel--\r\n";
}

// About 1 MB of HTML with an inline picture of ~100 KB.
std::string BigHtmlMessage()
{
    std::string html = "<html><body><h1>Quarterly figures</h1><img src=\"cid:chart@example.net\">";
    for (int i = 0; html.size() < 900 * 1024; ++i)
        html += "<p>Row " + std::to_string(i) + ": the harbour office reports <b>" + std::to_string(i * 37 % 1000)
            + "</b> arrivals and <i>" + std::to_string(i * 11 % 700) + "</i> departures.</p>\r\n";
    html += "</body></html>";
    return RelatedHtmlMessage("Big HTML", html, "chart@example.net", "image/gif", 1800);
}

// About 1 MB: a short HTML letter showing a large inline picture (the usual shape of a big
// message).
std::string BigPictureMessage()
{
    std::string html = "<html><body><h1>Harbour at dawn</h1>";
    for (int i = 0; i < 60; ++i)
        html += "<p>Paragraph " + std::to_string(i) + " of the letter about the photographs.</p>\r\n";
    html += "<img src=\"cid:photo@example.net\"></body></html>";
    return RelatedHtmlMessage("Big picture", html, "photo@example.net", "image/jpeg", 13500);
}

std::string BigTextMessage()
{
    std::string text = "From: Carl Dunn <carl@example.com>\r\nTo: anna@example.net\r\nSubject: Big text\r\n"
                       "Date: Wed, 04 Mar 2009 09:10:00 +0000\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    for (int i = 0; text.size() < 1024 * 1024; ++i)
        text += "Line " + std::to_string(i) + " of the log: all systems nominal, tide at 2.4 m.\r\n";
    return text;
}

// Handles events as they come until done, sleeping in between as the program's own event loop
// does, and looks at done at least every 5 ms. (A loop of processEvents calls that return at once
// would keep a core busy that the program leaves to its runs.)
void WaitUntil(const std::function<bool()>& done)
{
    QTimer wake;
    wake.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void Settle(int ms)
{
    QElapsedTimer t;
    t.start();
    WaitUntil([&] { return t.elapsed() >= ms; });
}

struct Frame {
    QTemporaryDir dir;
    std::unique_ptr<CMainFrame> frame;

    bool Open()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QDir::setCurrent(dir.path());
        CMainFrame::SetProcessTerminator([](int) {});
        frame = std::make_unique<CMainFrame>();
        if (!frame->Create())
            return false;
        frame->resize(1280, 800);
        frame->show();
        if (!QTest::qWaitForWindowExposed(frame.get()))
            return false;
        // As the program does once its window is up.
        CHtm::Instance()->WebView();
        Settle(500);
        return true;
    }

    // Runs step (which starts the work) and the event loop until done() holds. Returns the
    // milliseconds that took; gapMs gets the longest stretch the UI thread spent away from its
    // events meanwhile.
    template <class Step, class Done>
    static double TimeUntil(Step&& step, Done&& done, double* gapMs)
    {
        QElapsedTimer since;
        double worst = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            worst = std::max(worst, static_cast<double>(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        QElapsedTimer clock;
        clock.start();
        since.start();
        ticker.start();
        step();
        WaitUntil(done);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ticker.stop();
        if (gapMs)
            *gapMs = worst;
        return ms;
    }

    // Scans through the wizard pane as a user would: the path typed, then Scan. Returns the
    // milliseconds until the run has ended and the list holds every row (started runs, when
    // given, as soon as the scan has); gapMs as TimeUntil.
    double Scan(const QString& path, double* gapMs, const std::function<void()>& started = {})
    {
        CViewBottom* pane = CViewBottom::Instance();
        pane->findChild<QLineEdit*>(QStringLiteral("PathBox"))->setText(path);
        CDispImfoView* list = CDispImfoView::Instance();
        bool finished = false;
        QMetaObject::Connection done =
            QObject::connect(pane, &CViewBottom::ScanFinished, [&] { finished = true; });
        const double ms = TimeUntil(
            [&] {
                pane->Next();
                if (started)
                    started();
            },
            [&] { return finished && list->Model().rowCount() == static_cast<int>(list->Catalogue().RowCount()); },
            gapMs);
        QObject::disconnect(done);
        return ms;
    }

    // Saves every row as mbox into folder, through the options page as a user would; the
    // milliseconds from the options page's Save until the save page shows the end.
    double SaveAllAsMbox(const QString& folder, double* gapMs)
    {
        CViewBottom::Instance()->Next();
        CViewSelSaveOpp* options = CViewSelSaveOpp::Instance();
        for (const char* radio : {"SaveAsMbox", "SaveAll"})
            options->findChild<QRadioButton*>(QString::fromLatin1(radio))->setChecked(true);
        SetFolderPicker([folder](QWidget*) { return std::optional<QString>(folder); });
        CViewSave* save = CViewSave::Instance();
        const double ms = TimeUntil([&] { options->Next(); }, [&] { return !save->IsSaving(); }, gapMs);
        save->Back();
        options->Back();
        return ms;
    }
};

int RowOf(const QString& subject)
{
    CDispImfoView* list = CDispImfoView::Instance();
    for (int row = 0; row < list->RowCount(); ++row)
        if (list->CellText(row, RecoveredMessage::kColSubject) == subject)
            return row;
    return -1;
}

void Click(int row)
{
    CMessageListCtrl* list = CDispImfoView::Instance()->ListCtrl();
    const QModelIndex index = list->model()->index(row, RecoveredMessage::kColSubject);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

int Preview(int repeat)
{
    Frame f;
    if (!f.Open())
        return 1;
    test::CMailboxWriter writer;
    writer.AddMessage(BigHtmlMessage());
    writer.AddMessage(BigTextMessage());
    writer.AddMessage(BigPictureMessage());
    writer.AddMessage("From: Anna Berg <anna@example.net>\r\nTo: ben@example.org\r\nSubject: Small HTML\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
                      "<html><body><p>See you at nine.</p></body></html>\r\n");
    const QString path = f.dir.path() + QStringLiteral("/big.dbx");
    writer.Write(path.toStdString());
    f.Scan(path, nullptr);
    Settle(2000); // the completed page
    const int html = RowOf(QStringLiteral("Big HTML"));
    const int text = RowOf(QStringLiteral("Big text"));
    if (html < 0 || text < 0) {
        std::fprintf(stderr, "the scan did not list both messages\n");
        return 1;
    }

    const int picture = RowOf(QStringLiteral("Big picture"));
    const int small = RowOf(QStringLiteral("Small HTML"));
    if (picture < 0 || small < 0)
        return 1;

    CHtm* page = CHtm::Instance();
    Click(html); // the page view's first start is not a preview's cost
    QSignalSpy(page, &CHtm::DocumentLoaded).wait(30000);
    // Click to page loaded, and the part of it that the click handler takes.
    auto timeHtml = [&](int row, Figures& total, Figures& handler) {
        QSignalSpy loaded(page, &CHtm::DocumentLoaded);
        QElapsedTimer clock;
        clock.start();
        Click(row);
        handler.ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (loaded.isEmpty() && !loaded.wait(10000))
            return false;
        total.ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        return true;
    };
    Figures htmlTimes, htmlHandler, pictureTimes, pictureHandler, smallTimes, smallHandler, textTimes;
    for (int i = 0; i < repeat; ++i) {
        if (!timeHtml(picture, pictureTimes, pictureHandler) || !timeHtml(html, htmlTimes, htmlHandler)
            || !timeHtml(small, smallTimes, smallHandler)) {
            std::fprintf(stderr, "an HTML preview did not load\n");
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        Click(text);
        QCoreApplication::processEvents();
        if (!CRtfView::Instance()->BodyText().startsWith(QStringLiteral("Line 0 "))) {
            std::fprintf(stderr, "the text preview did not show\n");
            return 1;
        }
        textTimes.ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        // The text view goes on laying out a long text in the background for a while; a reader
        // takes longer than that before the next click.
        Settle(1500);
    }
    std::printf("click to preview (%d clicks each), until the page view reports the page loaded:\n", repeat);
    std::printf("  1 MB message, short HTML letter with a 1 MB inline picture: median %.1f ms, worst %.1f ms"
                " (click handler %.1f ms)\n", pictureTimes.Median(), pictureTimes.Worst(), pictureHandler.Median());
    std::printf("  1 MB message, 900 KB of HTML (12 000 paragraphs):          median %.1f ms, worst %.1f ms"
                " (click handler %.1f ms)\n", htmlTimes.Median(), htmlTimes.Worst(), htmlHandler.Median());
    std::printf("  a 200-byte HTML message, for comparison:                   median %.1f ms, worst %.1f ms"
                " (click handler %.1f ms)\n", smallTimes.Median(), smallTimes.Worst(), smallHandler.Median());
    std::printf("  1 MB plain-text message, until the text is in its view:    median %.1f ms, worst %.1f ms\n",
                textTimes.Median(), textTimes.Worst());
    return 0;
}

int ScanTimes(const QString& path, int repeat)
{
    Frame f;
    if (!f.Open())
        return 1;
    Figures times;
    Figures gaps;
    for (int i = 0; i < repeat; ++i) {
        if (i > 0)
            CViewBottom::Instance()->Back();
        double gap = 0;
        times.ms.push_back(f.Scan(path, &gap));
        gaps.ms.push_back(gap);
        std::printf("run %d: %.0f ms, %d rows, longest UI stall %.1f ms\n", i + 1, times.ms.back(),
                    CDispImfoView::Instance()->RowCount(), gap);
        std::fflush(stdout);
    }
    std::printf("GUI scan: median %.0f ms; longest UI stall: median %.1f ms, worst %.1f ms (%d runs)\n",
                times.Median(), gaps.Median(), gaps.Worst(), repeat);

    // Scrolling the full list: jumps across it and page steps, each painted at once.
    CMessageListCtrl* list = CDispImfoView::Instance()->ListCtrl();
    QScrollBar* bar = list->verticalScrollBar();
    Figures paints;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (i % 2 == 0)
            bar->setValue(static_cast<int>((static_cast<long long>(bar->maximum()) * ((i * 7919) % 1000)) / 1000));
        else
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        list->viewport()->repaint();
        paints.ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("scrolling %d rows: a jump or page step painted in median %.2f ms, worst %.2f ms\n",
                CDispImfoView::Instance()->RowCount(), paints.Median(), paints.Worst());
    return 0;
}

// Measures the longest stretch the UI thread spends away from its events while it is running.
class CStallMeter {
public:
    CStallMeter()
    {
        m_ticker.setInterval(5);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_worst = std::max(m_worst, static_cast<double>(m_since.nsecsElapsed()) / 1e6);
            m_since.restart();
        });
        m_since.start();
        m_ticker.start();
    }
    double Worst() const { return m_worst; }

private:
    QTimer m_ticker;
    QElapsedTimer m_since;
    double m_worst = 0;
};

double ThreadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The processor time the UI thread spends on what it times, beside the wall clock: on a machine
// that others share, the part of the wall clock that waited for a processor shows as the
// difference.
Figures g_cpu;

// Runs what a key or a click sets going, then lets the list lay itself out and paints it: the
// time until the user sees the result.
double UntilPainted(const std::function<void()>& action)
{
    CMessageListCtrl* list = CDispImfoView::Instance()->ListCtrl();
    QElapsedTimer clock;
    const double cpu = ThreadCpuMs();
    clock.start();
    action();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    list->viewport()->repaint();
    g_cpu.ms.push_back(ThreadCpuMs() - cpu);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void ClickHeader(int column)
{
    CMessageListHeader* header = CDispImfoView::Instance()->ListCtrl()->Header();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

// Types text into the search field key by key, then erases it key by key; each keystroke's
// time goes to times.
void TypeAndErase(const QString& text, Figures& times)
{
    QLineEdit* field = CDispImfoView::Instance()->SearchField();
    for (const QChar c : text)
        times.ms.push_back(UntilPainted([&] { QTest::keyClick(field, c.toLatin1()); }));
    for (qsizetype i = 0; i < text.size(); ++i)
        times.ms.push_back(UntilPainted([&] { QTest::keyClick(field, Qt::Key_Backspace); }));
}

int ListTimes(const QString& path, int repeat)
{
    Frame f;
    if (!f.Open())
        return 1;
    CDispImfoView* list = CDispImfoView::Instance();
    CMessageListCtrl* ctrl = list->ListCtrl();

    // The scan with the list filtered and sorted from the first row on, taking turns with the
    // plain scan, so that a slow spell of the machine falls on both: what the list's filter and
    // sort add to the scan, in wall clock, in the UI thread's processor time and in its stalls.
    Figures scans, scanGaps, scanCpu, plain, plainGaps, plainCpu;
    int shown = 0;
    for (int i = 0; i < repeat; ++i) {
        for (const bool filtered : {false, true}) {
            if (i > 0 || filtered)
                CViewBottom::Instance()->Back();
            double gap = 0;
            const double cpu = ThreadCpuMs();
            const double ms = f.Scan(path, &gap, [&] {
                if (!filtered)
                    return;
                list->SearchField()->setText(QStringLiteral("an"));
                ctrl->SortBy(RecoveredMessage::kColDate, Qt::DescendingOrder);
            });
            (filtered ? scans : plain).ms.push_back(ms);
            (filtered ? scanGaps : plainGaps).ms.push_back(gap);
            (filtered ? scanCpu : plainCpu).ms.push_back(ThreadCpuMs() - cpu);
            if (filtered)
                shown = list->RowCount();
        }
    }
    const int rows = static_cast<int>(list->Catalogue().RowCount());
    std::printf("plain scan: median %.0f ms, UI thread's processor time %.0f ms; longest UI stall: median %.1f ms, "
                "worst %.1f ms (%d runs)\n",
                plain.Median(), plainCpu.Median(), plainGaps.Median(), plainGaps.Worst(), repeat);
    std::printf("scan with the list filtered (\"an\") and sorted by date: median %.0f ms, UI thread's processor time "
                "%.0f ms, %d of %d rows shown; longest UI stall: median %.1f ms, worst %.1f ms (%d runs)\n",
                scans.Median(), scanCpu.Median(), shown, rows, scanGaps.Median(), scanGaps.Worst(), repeat);
    std::fflush(stdout);

    // Keystrokes and header clicks over the full list.
    list->SearchField()->clear();
    ctrl->SortBy(-1);
    Settle(200);
    Figures keys, sorts, keysCpu, sortsCpu;
    double worstGap = 0;
    {
        CStallMeter meter;
        for (int i = 0; i < repeat; ++i) {
            g_cpu.ms.clear();
            for (const char* text : {"anna", "example.org", "zq", "Meeting #12"})
                TypeAndErase(QString::fromLatin1(text), keys);
            // sorted and filtered together: keystrokes over a sorted list
            ctrl->SortBy(RecoveredMessage::kColSubject, Qt::AscendingOrder);
            TypeAndErase(QStringLiteral("anna"), keys);
            ctrl->SortBy(-1);
            keysCpu.ms.insert(keysCpu.ms.end(), g_cpu.ms.begin(), g_cpu.ms.end());
            g_cpu.ms.clear();
            for (int column = RecoveredMessage::kColAttachment; column <= RecoveredMessage::kColStatus; ++column)
                for (int click = 0; click < 3; ++click)
                    sorts.ms.push_back(UntilPainted([&] { ClickHeader(column); }));
            sortsCpu.ms.insert(sortsCpu.ms.end(), g_cpu.ms.begin(), g_cpu.ms.end());
        }
        QCoreApplication::processEvents();
        worstGap = meter.Worst();
    }
    std::printf("search over %d rows: a keystroke painted in median %.1f ms, worst %.1f ms (%zu keystrokes); "
                "UI thread's processor time median %.1f ms, worst %.1f ms\n",
                rows, keys.Median(), keys.Worst(), keys.ms.size(), keysCpu.Median(), keysCpu.Worst());
    std::printf("sort of %d rows: a header click painted in median %.1f ms, worst %.1f ms (%zu clicks); "
                "UI thread's processor time median %.1f ms, worst %.1f ms\n",
                rows, sorts.Median(), sorts.Worst(), sorts.ms.size(), sortsCpu.Median(), sortsCpu.Worst());
    std::printf("longest UI stall while typing and sorting: %.1f ms\n", worstGap);
    std::fflush(stdout);

    // The first search and the first sort after a plain scan make the keys of every row, a
    // slice at a time: the time until the result is painted, and the longest stall meanwhile.
    Figures firstKey, firstSort, firstGaps;
    std::size_t keyBytes = 0;
    const auto untilApplied = [&](const std::function<void()>& action) {
        CStallMeter meter;
        const double ms = UntilPainted([&] {
            action();
            WaitUntil([&] { return !list->Proxy().IsMakingKeys(); });
        });
        firstGaps.ms.push_back(meter.Worst());
        return ms;
    };
    for (int i = 0; i < repeat; ++i) {
        CViewBottom::Instance()->Back();
        f.Scan(path, nullptr);
        Settle(200);
        firstKey.ms.push_back(untilApplied([&] { QTest::keyClick(list->SearchField(), 'a'); }));
        keyBytes = list->Proxy().KeyBytes();
        list->SearchField()->clear();
        CViewBottom::Instance()->Back();
        f.Scan(path, nullptr);
        Settle(200);
        firstSort.ms.push_back(untilApplied([&] { ClickHeader(RecoveredMessage::kColDate); }));
    }
    std::printf("first search after a plain scan (keys of %d rows made, %.1f MB): shown in median %.1f ms, "
                "worst %.1f ms\n", rows, static_cast<double>(keyBytes) / 1e6, firstKey.Median(), firstKey.Worst());
    std::printf("first sort after a plain scan: shown in median %.1f ms, worst %.1f ms\n", firstSort.Median(),
                firstSort.Worst());
    std::printf("longest UI stall during a first search or sort: %.1f ms\n", firstGaps.Worst());
    return 0;
}

// A command-line run as /usr/bin/time sees it: this process is far larger than the command, and
// a child's peak resident set counts what its parent held when it was made; time's child is
// made by time, which is small.
struct CliRun {
    double ms = 0;
    long peakKiB = 0;
};

bool RunCli(const std::vector<std::string>& args, CliRun& run)
{
    const std::string report = std::filesystem::temp_directory_path().string() + "/mendora-bench-gui-time." +
                               std::to_string(::getpid());
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", report};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::ifstream in(report);
    in >> run.peakKiB;
    std::filesystem::remove(report);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.peakKiB > 0;
}

// The resident set of this process now and at its peak, in KB.
struct Resident {
    long now = 0;
    long peak = 0;
};

Resident ResidentNow()
{
    Resident r;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            r.now = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            r.peak = std::atol(line.c_str() + 6);
    }
    return r;
}

int StoreTimes(const QString& store, int repeat, const std::string& cli)
{
    Frame f;
    if (!f.Open())
        return 1;
    auto& app = static_cast<CTimedApplication&>(*QCoreApplication::instance());
    // The program itself, once it has shown a small mailbox and its pages.
    test::CMailboxWriter writer;
    std::mt19937 rng(3);
    for (unsigned i = 0; i < 20; ++i)
        writer.AddMessage(test::MakeMessageText(rng, i));
    const QString small = f.dir.filePath(QStringLiteral("small.dbx"));
    writer.Write(small.toStdString());
    f.Scan(small, nullptr);
    Settle(1500);
    CViewBottom::Instance()->Back();
    Settle(500);
    const long itself = ResidentNow().now;

    Figures gui, cliScan, gaps, longestEvents, held;
    long cliPeak = 0;
    for (int i = 0; i < repeat; ++i) {
        CliRun run;
        if (!RunCli({cli, "scan", store.toStdString(), "--json"}, run)) {
            std::fprintf(stderr, "%s scan %s --json failed\n", cli.c_str(), qPrintable(store));
            return 1;
        }
        cliScan.ms.push_back(run.ms);
        cliPeak = std::max(cliPeak, run.peakKiB);
        if (i > 0)
            CViewBottom::Instance()->Back();
        double gap = 0;
        app.ResetLongest();
        gui.ms.push_back(f.Scan(store, &gap));
        gaps.ms.push_back(gap);
        longestEvents.ms.push_back(app.LongestCpuMs());
        Settle(1000);
        held.ms.push_back(static_cast<double>(ResidentNow().now));
        std::printf("round %d: mendora-cli scan --json %.0f ms (peak %ld KB); GUI scan %.0f ms, %d rows, longest UI "
                    "stall %.1f ms (longest event %.1f ms of the UI thread's processor time); holding the store %.0f KB\n",
                    i + 1, run.ms, run.peakKiB, gui.ms.back(), CDispImfoView::Instance()->RowCount(), gap,
                    longestEvents.ms.back(), held.ms.back());
        std::fflush(stdout);
    }
    const long peak = ResidentNow().peak;

    // The whole store saved as mbox, by the GUI and by the command line.
    QTemporaryDir out;
    QDir().mkpath(out.filePath(QStringLiteral("gui")));
    double saveGap = 0;
    app.ResetLongest();
    const double guiSave = f.SaveAllAsMbox(out.filePath(QStringLiteral("gui")), &saveGap);
    const double saveEvent = app.LongestCpuMs();
    CliRun cliSave;
    const bool cliSaved = RunCli({cli, "save", store.toStdString(), "--format", "mbox", "--out",
                                  out.filePath(QStringLiteral("cli")).toStdString()}, cliSave);

    std::printf("GUI scan of the store: median %.0f ms; mendora-cli scan STORE --json: median %.0f ms; "
                "ratio %.2f (target <= 1.25)\n", gui.Median(), cliScan.Median(), gui.Median() / cliScan.Median());
    std::printf("longest UI stall during a scan: median %.1f ms, worst %.1f ms (target: none over 100 ms); the "
                "longest event took the UI thread %.1f ms of processor time at most\n",
                gaps.Median(), gaps.Worst(), longestEvents.Worst());
    std::printf("GUI save of the store as mbox: %.0f ms, longest UI stall %.1f ms, longest event %.1f ms of processor "
                "time (target: no stall over 100 ms); mendora-cli save STORE --format mbox: %.0f ms%s\n",
                guiSave, saveGap, saveEvent, cliSave.ms, cliSaved ? "" : " (failed)");
    std::printf("resident set: the program with a small mailbox shown %ld KB; holding the store median %.0f KB, "
                "ratio %.2f to the largest peak of mendora-cli scan --json, %ld KB (target <= 1.5); "
                "peak of this process during the scans %ld KB (ratio %.2f)\n",
                itself, held.Median(), held.Median() / static_cast<double>(cliPeak), cliPeak, peak,
                static_cast<double>(peak) / static_cast<double>(cliPeak));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    PrepareProcess();
    CTimedApplication app(argc, argv);
    StartProcessServices();
    int repeat = 5;
    QString mailbox;
    std::string cli = (std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
                       "../../src/cli/mendora-cli").lexically_normal().string();
    const char* mode = argc > 1 ? argv[1] : "";
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--cli") == 0 && i + 1 < argc)
            cli = argv[++i];
        else
            mailbox = QString::fromLocal8Bit(argv[i]);
    }
    if (std::strcmp(mode, "preview") == 0)
        return Preview(repeat);
    if (std::strcmp(mode, "scan") == 0 && !mailbox.isEmpty())
        return ScanTimes(QFileInfo(mailbox).absoluteFilePath(), repeat);
    if (std::strcmp(mode, "list") == 0 && !mailbox.isEmpty())
        return ListTimes(QFileInfo(mailbox).absoluteFilePath(), repeat);
    if (std::strcmp(mode, "store") == 0 && !mailbox.isEmpty())
        return StoreTimes(QFileInfo(mailbox).absoluteFilePath(), repeat, cli);
    std::fprintf(stderr, "usage: mendora-bench-gui preview [--repeat N]\n"
                         "       mendora-bench-gui scan MAILBOX [--repeat N]\n"
                         "       mendora-bench-gui list MAILBOX [--repeat N]\n"
                         "       mendora-bench-gui store STORE [--repeat N] [--cli PATH]\n");
    return 2;
}
