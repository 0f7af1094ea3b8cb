// Widget tests of the page view: a recovered message is shown as its HTML body with its own
// pictures, reaches nothing on the network, runs no script and follows no link; keyboard input,
// double clicks and right clicks never reach the page; documents can be stopped and re-read.
#include "app/Startup.h"
#include "views/Htm.h"
#include "views/MessagePage.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QShortcut>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QtTest/QtTest>

#include <memory>

using namespace mendora;

namespace {

constexpr int kLoadTimeout = 20000;

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A square picture of one colour, base64 for a MIME part.
QByteArray PngBase64(const QColor& colour, int side = 100)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toBase64();
}

QByteArray PngBytes(const QColor& colour, int side = 100)
{
    return QByteArray::fromBase64(PngBase64(colour, side));
}

// Shows a document and waits for it; true when it loaded.
bool ShowAndWait(CHtm& htm, const QString& path, bool bypass)
{
    QSignalSpy loaded(&htm, &CHtm::DocumentLoaded);
    htm.ShowDocument(path, bypass);
    if (!loaded.wait(kLoadTimeout))
        return false;
    return loaded.takeFirst().at(0).toBool();
}

QString PlainText(QWebEnginePage* page)
{
    QString text;
    bool done = false;
    page->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, kLoadTimeout))
        return QStringLiteral("(no text)");
    return text;
}

bool Near(QRgb pixel, const QColor& colour)
{
    return qAbs(qRed(pixel) - colour.red()) < 16 && qAbs(qGreen(pixel) - colour.green()) < 16 &&
           qAbs(qBlue(pixel) - colour.blue()) < 16;
}

// The page view's picture once the page has painted the pixel in the expected colour (the
// compositor may lag behind the load by a frame or two).
bool PixelBecomes(CHtm& htm, QPoint where, const QColor& colour)
{
    return QTest::qWaitFor(
        [&] { return Near(htm.grab().toImage().pixel(where), colour); }, kLoadTimeout);
}

// A double click as the window system delivers it: press, release, a second press close in time
// and place followed by the double-click event, release. WebEngine counts the presses itself.
void DoubleClick(QWidget* widget, Qt::MouseButton button, QPoint where)
{
    QTest::lastMouseTimestamp += 1000;
    const ulong start = static_cast<ulong>(QTest::lastMouseTimestamp);
    const QPointF local(where);
    const QPointF global = widget->mapToGlobal(local);
    const struct {
        QEvent::Type type;
        Qt::MouseButtons held;
    } steps[] = {
        {QEvent::MouseButtonPress, button},    {QEvent::MouseButtonRelease, Qt::NoButton},
        {QEvent::MouseButtonPress, button},    {QEvent::MouseButtonDblClick, button},
        {QEvent::MouseButtonRelease, Qt::NoButton},
    };
    ulong at = start;
    for (const auto& step : steps) {
        QMouseEvent event(step.type, local, global, button, step.held, Qt::NoModifier);
        event.setTimestamp(at += 20);
        QApplication::sendEvent(widget, &event);
    }
    QTest::lastMouseTimestamp += 1000;
}

// Counts the connections that reach it; nothing should.
class CTrap : public QObject {
public:
    CTrap()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->close();
            }
        });
    }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int Connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// A widget that counts the key presses that reach it.
class CKeyCounter : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++presses; }
};

} // namespace

class TestHtm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void untrustedMessageReachesNothing();
    void messageShowsHtmlPartWithItsPictures();
    void inputFilter();
    void stopAndBypassCache();

private:
    QWebEnginePage* Page() { return m_htm->WebView()->page(); }
    QWidget* InputWidget() { return m_htm->WebView()->focusProxy(); }
    QString MessageFile(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name);
        return WriteFile(path, text) ? path : QString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    CHtm* m_htm = nullptr;
    QList<QUrl> m_opened;
};

void TestHtm::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 400);
    m_htm = new CHtm(m_window.get());
    m_htm->setGeometry(0, 0, 600, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(CHtm::Instance(), m_htm);
    CHtm::SetLinkOpener([this](const QUrl& url) { m_opened.append(url); });
}

void TestHtm::cleanupTestCase()
{
    CHtm::SetLinkOpener({});
    m_window.reset();
}

void TestHtm::untrustedMessageReachesNothing()
{
    CTrap trap;
    const QString base = trap.Base();
    // A file of this machine that a message must not show either.
    const QString local = m_dir.filePath(QStringLiteral("local.png"));
    QVERIFY(WriteFile(local, PngBytes(QColor(0, 200, 0))));
    // Every way a page may reach out: pictures, style sheets, frames, objects, media, hints and
    // refreshes, a script that would show it ran, and links (one for a new window).
    const QString html = QStringLiteral(
        "<html><head><title>Original</title>"
        "<link rel=\"stylesheet\" href=\"%1/style.css\">"
        "<link rel=\"prefetch\" href=\"%1/prefetch\">"
        "<link rel=\"preconnect\" href=\"%1/\"><link rel=\"dns-prefetch\" href=\"%1/\">"
        "<link rel=\"preload\" href=\"%1/preload.js\" as=\"script\">"
        "<link rel=\"icon\" href=\"%1/favicon.ico\">"
        "<meta http-equiv=\"refresh\" content=\"1; url=%1/refresh\">"
        "<style>@import url(%1/import.css); body { margin: 0 }</style>"
        "</head><body background=\"%1/background.png\">"
        "<a href=\"%1/clicked\" style=\"position:absolute;left:0;top:0;width:300px;"
        "height:100px;background:#0000ff\">link</a>"
        "<a href=\"https://example.com/new\" target=\"_blank\" style=\"position:absolute;"
        "left:0;top:120px;width:300px;height:60px;background:#00ff00\">new window</a>"
        "<a href=\"file:///etc/passwd\" style=\"position:absolute;left:0;top:200px;"
        "width:300px;height:40px;background:#ff0000\">local file</a>"
        "<a href=\"mailto:someone@example.com\" style=\"position:absolute;left:320px;top:0;"
        "width:200px;height:100px;background:#ffff00\">mail</a>"
        "<div style=\"position:absolute;top:260px\">"
        "<img src=\"%1/remote.png\"><iframe src=\"%1/frame.html\"></iframe>"
        "<object data=\"%1/object.swf\"></object><video src=\"%1/video.mp4\"></video>"
        "</div><img src=\"%2\" style=\"position:absolute;left:320px;top:120px\">"
        "<script>document.title = 'script ran';</script>"
        "<script src=\"%1/script.js\"></script>"
        "</body></html>").arg(base, QUrl::fromLocalFile(local).toString());
    const QString path = MessageFile(
        QStringLiteral("0dddd.mhtml"),
        "From: a@example.com\r\nSubject: remote\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n" + html.toUtf8());
    QVERIFY(ShowAndWait(*m_htm, path, false));
    QCOMPARE(m_htm->CurrentPath(), path);
    const QUrl shown = Page()->url();
    QCOMPARE(shown.scheme(), QString::fromLatin1(kMessageScheme));
    QCOMPARE(Page()->title(), QStringLiteral("Original"));

    m_opened.clear();
    struct Click {
        QPoint where;
        QList<QUrl> opened;
    };
    const Click clicks[] = {
        {{150, 50}, {QUrl(base + "/clicked")}},
        {{150, 150}, {QUrl("https://example.com/new")}},
        {{420, 50}, {QUrl("mailto:someone@example.com")}},
        {{150, 220}, {}}, // a file link goes nowhere
    };
    for (const Click& click : clicks) {
        m_opened.clear();
        QTest::mouseClick(InputWidget(), Qt::LeftButton, {}, click.where);
        if (!click.opened.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(m_opened, click.opened, kLoadTimeout);
        else
            QTest::qWait(300);
        QCOMPARE(m_opened, click.opened);
        QCOMPARE(Page()->url(), shown);
    }
    // Time for the refresh and anything late.
    QTest::qWait(1500);
    QVERIFY(!Near(m_htm->grab().toImage().pixel(370, 170), QColor(0, 200, 0)));
    QCOMPARE(Page()->url(), shown);
    QCOMPARE(Page()->title(), QStringLiteral("Original"));
    QCOMPARE(trap.Connections(), 0);
}

void TestHtm::messageShowsHtmlPartWithItsPictures()
{
    CTrap trap;
    // The HTML declares a charset it is not in: the page must still read as the UTF-8 the
    // message service gives.
    const QByteArray html =
        "<html><head><meta charset=\"windows-1252\"></head>"
        "<body style=\"margin:0;background:#ffffff\">"
        "<img src=\"cid:green@test\" width=\"100\" height=\"100\" style=\"position:absolute;"
        "left:0;top:0\">"
        "<img src=\"images/red.png\" width=\"100\" height=\"100\" style=\"position:absolute;"
        "left:100px;top:0\">"
        "<div style=\"position:absolute;left:200px;top:0;width:100px;height:100px;"
        "background:url('CID:blue@test')\"></div>"
        "<img src=\"" + trap.Base().toUtf8() + "/logo.png\" width=\"100\" height=\"100\" "
        "style=\"position:absolute;left:300px;top:0\">"
        "<p style=\"position:absolute;top:120px\">HTML part Gr\xC3\xBC\xC3\x9F" "e</p>"
        "</body></html>";
    const QByteArray message =
        "From: a@example.com\r\nSubject: pictures\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
        "--rel\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain\r\n\r\nTEXT ALTERNATIVE\r\n"
        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n" + html + "\r\n--alt--\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <green@test>\r\n\r\n" + PngBase64(QColor(0, 200, 0)) + "\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Location: images/red.png\r\n\r\n" + PngBase64(QColor(220, 0, 0)) + "\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <blue@test>\r\n\r\n" + PngBase64(QColor(0, 0, 220)) + "\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Location: " + trap.Base().toUtf8() + "/logo.png\r\n\r\n" +
        PngBase64(QColor(220, 220, 0)) + "\r\n"
        "--rel--\r\n";
    const QString path = MessageFile(QStringLiteral("1dddd.mhtml"), message);
    QVERIFY(ShowAndWait(*m_htm, path, false));
    // The copy may go as soon as the page is up: the pictures come from the parsed message.
    QVERIFY(QFile::remove(path));

    const QString text = PlainText(Page());
    QVERIFY2(text.contains(QStringLiteral("HTML part Grüße")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("TEXT ALTERNATIVE")), qPrintable(text));

    QVERIFY(PixelBecomes(*m_htm, {50, 50}, QColor(0, 200, 0)));
    QVERIFY(PixelBecomes(*m_htm, {150, 50}, QColor(220, 0, 0)));
    QVERIFY(PixelBecomes(*m_htm, {250, 50}, QColor(0, 0, 220)));
    // A web address the message carries a part for is answered by that part, not the web.
    QVERIFY(PixelBecomes(*m_htm, {350, 50}, QColor(220, 220, 0)));
    QCOMPARE(trap.Connections(), 0);
}

void TestHtm::inputFilter()
{
    // A tall page of text, shown from a folder.
    QByteArray page = "<html><head><style>body, p { margin: 0; font-size: 20px }</style></head>"
                      "<body>";
    for (int i = 0; i < 300; ++i)
        page += "<p>word" + QByteArray::number(i) + " filler text</p>";
    page += "</body></html>";
    const QString path = m_dir.filePath(QStringLiteral("tall.html"));
    QVERIFY(WriteFile(path, page));
    QVERIFY(ShowAndWait(*m_htm, path, false));
    QWidget* input = InputWidget();
    QVERIFY(input != nullptr);
    input->setFocus();

    int shortcuts = 0;
    QShortcut shortcut(QKeySequence(QStringLiteral("Ctrl+K")), m_window.get());
    connect(&shortcut, &QShortcut::activated, [&] { ++shortcuts; });

    for (const Qt::Key key : {Qt::Key_PageDown, Qt::Key_Down, Qt::Key_End, Qt::Key_Space})
        QTest::keyClick(input, key);
    QTest::keyClick(input, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier); // select all
    DoubleClick(input, Qt::LeftButton, QPoint(20, 10));
    QTest::mouseClick(input, Qt::RightButton, {}, QPoint(20, 10));
    DoubleClick(input, Qt::RightButton, QPoint(20, 10));
    QTest::qWait(500);
    QCOMPARE(Page()->scrollPosition().y(), 0.0);
    QCOMPARE(shortcuts, 0);
    QCOMPARE(Page()->selectedText(), QString());
    QVERIFY(QApplication::activePopupWidget() == nullptr);

    // A window that turns up inside the view later is watched too.
    auto* late = new CKeyCounter(m_htm->WebView());
    QTest::keyClick(late, Qt::Key_Down);
    QCOMPARE(late->presses, 0);
    delete late;

    // What the filter lets through still works: dragging selects, the wheel scrolls.
    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(2, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 60), input->mapToGlobal(QPointF(200, 60)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(input, &move);
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(200, 60));
    QTRY_VERIFY_WITH_TIMEOUT(Page()->selectedText().contains(QStringLiteral("word0")), kLoadTimeout);

    const QPointF at(100, 100);
    QWheelEvent wheel(at, input->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(input, &wheel);
    QTRY_VERIFY_WITH_TIMEOUT(Page()->scrollPosition().y() > 0, kLoadTimeout);
}

void TestHtm::stopAndBypassCache()
{
    // A wizard page beside its picture: shown again with bypass, a changed picture shows. The
    // page may load from its own folder only.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("pages")));
    const QString page = m_dir.filePath(QStringLiteral("pages/progress.html"));
    const QString picture = m_dir.filePath(QStringLiteral("pages/state.png"));
    QVERIFY(WriteFile(m_dir.filePath(QStringLiteral("outside.png")), PngBytes(QColor(0, 200, 0))));
    QVERIFY(WriteFile(page, "<html><body style=\"margin:0\"><img src=\"state.png\" "
                            "style=\"position:absolute;left:0;top:0\"><img src=\"../outside.png\" "
                            "style=\"position:absolute;left:100px;top:0\"><img src=\"link.png\" "
                            "style=\"position:absolute;left:200px;top:0\"></body></html>"));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside.png")),
                        m_dir.filePath(QStringLiteral("pages/link.png"))));
    QVERIFY(WriteFile(picture, PngBytes(QColor(220, 0, 0))));
    // The wizard shows its pages from the recovery's worker thread.
    std::unique_ptr<QThread> worker(QThread::create([&] { m_htm->ShowDocument(page, true); }));
    QSignalSpy loaded(m_htm, &CHtm::DocumentLoaded);
    worker->start();
    QVERIFY(worker->wait(kLoadTimeout));
    QVERIFY(loaded.wait(kLoadTimeout));
    QCOMPARE(loaded.takeFirst().at(0).toBool(), true);
    QCOMPARE(m_htm->CurrentPath(), page);
    QVERIFY(PixelBecomes(*m_htm, {50, 50}, QColor(220, 0, 0)));
    QVERIFY(!m_htm->IsLoading());
    const QImage shot = m_htm->grab().toImage();
    QVERIFY(!Near(shot.pixel(150, 50), QColor(0, 200, 0)));
    QVERIFY(!Near(shot.pixel(250, 50), QColor(0, 200, 0)));

    QVERIFY(WriteFile(picture, PngBytes(QColor(0, 0, 220))));
    QVERIFY(ShowAndWait(*m_htm, page, true));
    QVERIFY(PixelBecomes(*m_htm, {50, 50}, QColor(0, 0, 220)));

    // The page itself is read afresh too.
    QVERIFY(WriteFile(page, "<html><body>changed</body></html>"));
    QVERIFY(ShowAndWait(*m_htm, page, true));
    QCOMPARE(PlainText(Page()).trimmed(), QStringLiteral("changed"));

    // A path into the resources (a picture of Qt's own here) is shown from them.
    const QString resource =
        QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-ok-32.png");
    QVERIFY(QFile::exists(resource));
    QVERIFY(ShowAndWait(*m_htm, resource, true));
    QCOMPARE(Page()->url(), QUrl(QLatin1String("qrc") + resource));

    // A load in progress stops, and is reported as not done; a copy that is no message fails.
    loaded.clear();
    m_htm->ShowDocument(page, false);
    QVERIFY(m_htm->IsLoading());
    m_htm->StopIfLoading();
    QVERIFY(!m_htm->IsLoading());
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kLoadTimeout);
    QCOMPARE(loaded.takeFirst().at(0).toBool(), false);
    QVERIFY(!ShowAndWait(*m_htm, m_dir.filePath(QStringLiteral("missing.mhtml")), false));
    QVERIFY(!m_htm->IsLoading());
}

int main(int argc, char* argv[])
{
    PrepareProcess();
    QApplication app(argc, argv);
    StartProcessServices();
    TestHtm test;
    return QTest::qExec(&test, argc, argv);
}

#include "HtmTest.moc"
