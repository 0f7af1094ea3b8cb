// The preview of a selected row, in the main window: the header pane, the attachment strip,
// the page view for an HTML body or the text view for a plain one, the files it leaves in the
// engine's and its own private folders, and a preview made while a run adds rows.
#include "app/MainFrame.h"
#include "app/Startup.h"
#include "catalogue/Catalogue.h"
#include "dbx/DbxRecovery.h"
#include "dbx/RecoveryWorker.h"
#include "MailboxBuilder.h"
#include "views/AttachView.h"
#include "views/Htm.h"
#include "views/ItemTreeView.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/MessagePage.h"
#include "views/PreviewBuilder.h"
#include "views/PreviewLayouts.h"
#include "views/PreviewUpperView.h"
#include "views/RtfView.h"
#include "views/StaticSplitter.h"
#include "wizard/ViewBottom.h"
#include "wizard/WizardStep.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest/QtTest>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <sys/stat.h>

using namespace mendora;

namespace {

// The inline picture of the HTML message: boats at dawn, a PNG in base64 lines.
std::string HarbourPicture()
{
    // HarbourPicture is drawn at run time rather than stored. HtmlMessage() calls it once when the
    // mailbox is written and again when htmlMessage checks the copy byte for byte, so the drawing
    // and the PNG encoding must give the same bytes on both calls.
    QImage image(240, 160, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 100);
    sky.setColorAt(0, QColor(40, 60, 120));
    sky.setColorAt(1, QColor(250, 180, 120));
    p.fillRect(0, 0, 240, 100, sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 150));
    p.drawEllipse(QPointF(170, 100), 22, 22);
    p.fillRect(0, 100, 240, 60, QColor(30, 70, 110));
    for (int i = 0; i < 2; ++i) {
        const qreal x = 40 + 90 * i;
        p.setBrush(QColor(60, 35, 20));
        p.drawPolygon(QPolygonF({QPointF(x, 104), QPointF(x + 60, 104), QPointF(x + 50, 116), QPointF(x + 10, 116)}));
        p.setBrush(QColor(240, 240, 230));
        p.drawPolygon(QPolygonF({QPointF(x + 30, 60 + 10 * i), QPointF(x + 30, 102), QPointF(x + 55, 102)}));
    }
    // Painting is ended before the image is encoded, so every shape is already in the pixels that
    // are saved.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QByteArray base64 = png.toBase64();
    std::string lines;
    // The base64 text is cut into CRLF-ended lines of at most 76 characters. For example, 200
    // characters of base64 become lines of 76, 76 and 48.
    for (qsizetype at = 0; at < base64.size(); at += 76)
        lines += base64.mid(at, 76).toStdString() + "\r\n";
    return lines;
}

// The mixed container holds a related part, then two named attachments. The related part holds the
// plain/HTML alternative and a PNG whose Content-ID is what the img tag's cid: points at. The PNG
// has no Content-Disposition, and htmlMessage expects only the two named parts in the strip, last
// first.
std::string HtmlMessage()
{
    return std::string("From: Anna Berg <anna@example.net>\r\n"
                       "To: Ben Carter <ben@example.org>\r\n"
                       "Subject: Harbour photos\r\n"
                       "Date: Tue, 03 Mar 2009 14:22:05 +0100\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
                       "--mix\r\n"
                       "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
                       "--rel\r\n"
                       "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                       "--alt\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                       "The plain alternative.\r\n"
                       "--alt\r\n"
                       "Content-Type: text/html; charset=us-ascii\r\n\r\n"
                       "<html><body><h1 style=\"color:#1040a0\">Harbour photos</h1>"
                       "<p>The boats at dawn:</p><img src=\"cid:pic1@example.net\" width=\"240\" height=\"160\">"
                       "</body></html>\r\n"
                       "--alt--\r\n"
                       "--rel\r\n"
                       "Content-Type: image/png\r\n"
                       "Content-ID: <pic1@example.net>\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n")
        + HarbourPicture() + "--rel--\r\n"
        + "--mix\r\n"
          "Content-Type: application/pdf; name=\"route.pdf\"\r\n"
          "Content-Disposition: attachment; filename=\"route.pdf\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
          "JVBERi0xLjQK\r\n"
          "--mix\r\n"
          "Content-Type: text/plain; name=\"notes.txt\"\r\n"
          "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
          "Bring the tide table.\r\n"
          "--mix--\r\n";
}

// Builds one part of boundary "b" with a fixed base64 body. An empty name gives a bare
// "attachment" disposition with no filename, which the "Nameless files" row expects to leave the
// strip empty.
std::string Attachment(const std::string& name)
{
    const std::string disposition = name.empty() ? "attachment" : "attachment; filename=\"" + name + "\"";
    return "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: " + disposition
        + "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n";
}

// With no attachments the whole message is a single text/plain body. Otherwise the body becomes
// the first part of a multipart/mixed with boundary "b", and each name adds one part in the given
// order. The body's CRLFs, blank lines and tab are what the text view checks.
std::string TextMessage(const std::string& subject, const std::vector<std::string>& attachments)
{
    std::string text = "From: Carl Dunn <carl@example.com>\r\n"
                       "To: anna@example.net\r\n"
                       "Subject: " + subject + "\r\n"
                       "Date: Wed, 04 Mar 2009 09:10:00 +0000\r\n"
                       "MIME-Version: 1.0\r\n";
    const std::string body = "Hello Anna,\r\n\r\n\tthe ferry leaves at nine.\r\n\r\nCarl\r\n";
    if (attachments.empty())
        return text + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
    text += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
    for (const std::string& name : attachments)
        text += Attachment(name);
    return text + "--b--\r\n";
}

// The values are returned in From, To, Subject order, so value(2) elsewhere is the subject.
QStringList HeaderValues()
{
    CPreviewUpperView* pane = CPreviewUpperView::Instance();
    return {pane->FromValue()->text(), pane->ToValue()->text(), pane->SubjectValue()->text()};
}

// The strip's items are read top to bottom; the strip lists names in reverse of the order they
// were added.
QStringList AttachmentNames()
{
    QStringList names;
    QListWidget* list = CAttachView1::Instance()->List();
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

} // namespace

// QtTest runs the private slots in the order declared here. The tests share one main frame, one
// scanned mailbox and the preview singletons. layouts leaves LayoutPageOnly behind for the tests
// after it, and previewDuringRun replaces the list's rows, so it comes last.
class PreviewBuilderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void layouts_data();
    void layouts();
    void htmlMessage();
    void textMessageAndAttachmentRows_data();
    void textMessageAndAttachmentRows();
    void keyPreviewAndFailures();
    void previewDuringRun();

private:
    // Returns the first row whose subject cell matches, or -1 when none does.
    int RowOf(const QString& subject) const;
    void Select(int row, bool byKey);
    void SaveScreenshot(const QString& name);
    bool StartScan(const QString& path);

    // The temporary folder holds the settings, the process's current directory and both mailbox
    // files; it is removed with the test object.
    QTemporaryDir m_dir;
    std::unique_ptr<CMainFrame> m_frame;
    std::shared_ptr<CDbxRecovery> m_engine;
    CDispImfoView* m_list = nullptr;
    // m_errors gets every text the preview builder reports. keyPreviewAndFailures expects it to be
    // empty after all earlier tests.
    QStringList m_errors;
    // m_mailboxBytes and m_mailboxTime are taken right after writing, so cleanupTestCase can show
    // that no preview modified or touched the mailbox.
    QByteArray m_mailboxBytes;
    QDateTime m_mailboxTime;
};

void PreviewBuilderTest::initTestCase()
{
    // The INI settings are pointed into the temporary folder so that the frame's saved state stays
    // out of the user's own settings.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // A no-op terminator keeps any request from the frame to end the process from ending the test
    // run.
    CMainFrame::SetProcessTerminator([](int) {});

    test::CMailboxWriter writer;
    writer.AddMessage(HtmlMessage());
    writer.AddMessage(TextMessage("Three files", {"a.txt", "b.pdf", "c"}));
    writer.AddMessage(TextMessage("Nameless files", {"", ""}));
    writer.AddMessage(TextMessage("Just text", {}), true);
    const std::string path = (m_dir.path() + QStringLiteral("/mail.dbx")).toStdString();
    writer.Write(path);
    QFile written(QString::fromStdString(path));
    QVERIFY(written.open(QIODevice::ReadOnly));
    m_mailboxBytes = written.readAll();
    // The modification time is read from the same QFile right after reading, before any scan or
    // preview has run.
    m_mailboxTime = QFileInfo(written).lastModified();

    m_frame = std::make_unique<CMainFrame>();
    QVERIFY(m_frame->Create());
    m_frame->resize(1280, 800);
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    m_list = CDispImfoView::Instance();
    QVERIFY(m_list);
    // The reporter is installed before the scan, so errors raised by any later test land in
    // m_errors. It captures this, which is why cleanupTestCase removes it.
    CPreviewBuilder::Instance().SetErrorReporter([this](const QString& text) { m_errors << text; });

    // Scanned through the wizard pane, as a user would.
    QVERIFY(StartScan(QString::fromStdString(path)));
    // The run may take up to 30 seconds. The list can lag behind the engine, so the rows are
    // awaited separately.
    QVERIFY(QTest::qWaitFor([&] { return !CViewBottom::Instance()->IsRunning(); }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return m_list->RowCount() == 4; }));
    // The engine is kept so that the tests can look for the files it writes in its TempFolder().
    m_engine = CViewBottom::Instance()->SharedEngine();
    QVERIFY(m_engine);
}

// Types the path into the wizard pane's "PathBox" edit and presses Next. It returns false when the
// box is missing, and true only if the frame has moved to StepScan.
bool PreviewBuilderTest::StartScan(const QString& path)
{
    CViewBottom* pane = CViewBottom::Instance();
    auto* box = pane->findChild<QLineEdit*>(QStringLiteral("PathBox"));
    if (!box)
        return false;
    box->setText(path);
    pane->Next();
    return m_frame->Step() == StepScan;
}

void PreviewBuilderTest::cleanupTestCase()
{
    // The previews left the mailbox as it was, and their private folder goes at exit.
    QFile mailbox(m_dir.path() + QStringLiteral("/mail.dbx"));
    QVERIFY(mailbox.open(QIODevice::ReadOnly));
    QCOMPARE(mailbox.readAll(), m_mailboxBytes);
    QCOMPARE(QFileInfo(mailbox).lastModified(), m_mailboxTime);
    // The private folder must still exist here, after all previews, and ReleaseFiles() must remove
    // it.
    const QString folder = QString::fromStdString(CPreviewBuilder::Instance().PreviewFolder());
    QVERIFY(QFileInfo::exists(folder));
    CPreviewBuilder::Instance().ReleaseFiles();
    QVERIFY(!QFileInfo::exists(folder));

    // The provider and reporter are cleared before the frame goes, so the builder singleton holds
    // no callback that captures this test or the engine.
    CPreviewBuilder::Instance().SetEngineProvider({});
    CPreviewBuilder::Instance().SetErrorReporter({});
    m_frame.reset();
}

int PreviewBuilderTest::RowOf(const QString& subject) const
{
    for (int row = 0; row < m_list->RowCount(); ++row)
        if (m_list->CellText(row, RecoveredMessage::kColSubject) == subject)
            return row;
    return -1;
}

// Puts the selection mark on a row and previews it as a click or a key release would.
void PreviewBuilderTest::Select(int row, bool byKey)
{
    // setCurrentIndex moves the mark without any click or key, so the preview request below is the
    // only one the test causes.
    CMessageListCtrl* list = m_list->ListCtrl();
    list->setCurrentIndex(list->model()->index(row, RecoveredMessage::kColSubject));
    const QRect cell = list->visualRect(list->model()->index(row, RecoveredMessage::kColSubject));
    if (byKey) {
        // Releasing Shift does not move the mark, so the key path previews the row just set by
        // setCurrentIndex.
        QTest::keyRelease(list->viewport(), Qt::Key_Shift);
        return;
    }
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

void PreviewBuilderTest::SaveScreenshot(const QString& name)
{
    // Screenshots are taken only when MENDORA_SCREENSHOT_DIR is set; otherwise nothing is written.
    const QString dir = qEnvironmentVariable("MENDORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(m_frame->grab().save(dir + QLatin1Char('/') + name));
}

// Each layout changes only its own rows; a row at 0 takes no room.
void PreviewBuilderTest::layouts_data()
{
    // The layout function travels through the data table as a void* and is cast back to void(*)()
    // before the call.
    QTest::addColumn<void*>("layout");
    QTest::addColumn<QList<int>>("ideal"); // header, attachments, page view, plain text
    // Each layout starts from the sizes {7, 35, 11, 13}. LayoutHeader gives {50, 0, 11, 13}: the
    // header becomes 50, the attachments row 0, and the page and text rows keep 11 and 13.
    QTest::newRow("LayoutHeader") << reinterpret_cast<void*>(&LayoutHeader) << QList<int>{50, 0, 11, 13};
    QTest::newRow("LayoutHeaderWithAttachments")
        << reinterpret_cast<void*>(&LayoutHeaderWithAttachments) << QList<int>{50, 35, 11, 13};
    QTest::newRow("LayoutHtmlBody") << reinterpret_cast<void*>(&LayoutHtmlBody) << QList<int>{50, 35, 3000, 0};
    QTest::newRow("LayoutTextBody") << reinterpret_cast<void*>(&LayoutTextBody) << QList<int>{50, 35, 0, 3000};
    QTest::newRow("LayoutPageOnly") << reinterpret_cast<void*>(&LayoutPageOnly) << QList<int>{0, 0, 3000, 0};
}

void PreviewBuilderTest::layouts()
{
    QFETCH(void*, layout);
    QFETCH(QList<int>, ideal);
    CStaticSplitter* area = PreviewArea();
    QVERIFY(area);
    // The starting sizes differ from every expected value except where a layout leaves a row
    // alone, so any row a layout touches shows the change.
    const QList<int> before = {7, 35, 11, 13};
    for (int row = 0; row < 4; ++row)
        area->SetPaneSize(row, before[row], 0);
    area->RecalcLayout();
    reinterpret_cast<void (*)()>(layout)();
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(area->IdealSize(row), ideal[row]);
        // A row whose ideal size is 0 must also take no room right now, not only after a later
        // relayout.
        if (ideal[row] == 0)
            QCOMPARE(area->CurrentSize(row), 0);
    }
    LayoutPageOnly(); // as a scan leaves it, for the tests that follow
}

void PreviewBuilderTest::htmlMessage()
{
    CPreviewBuilder& builder = CPreviewBuilder::Instance();
    // The counter is read before the click because the copy's file name is built from it.
    const std::uint32_t first = builder.PreviewCounter();
    const int row = RowOf(QStringLiteral("Harbour photos"));
    QVERIFY(row >= 0);
    CHtm* page = CHtm::Instance();

    Select(row, false);
    QCOMPARE(HeaderValues(),
             (QStringList{QStringLiteral("Anna Berg <anna@example.net>"),
                          QStringLiteral("Ben Carter <ben@example.org>"), QStringLiteral("Harbour photos")}));
    CStaticSplitter* area = PreviewArea();
    // An HTML body shows the page row at 3000 and hides the text row at 0; the 35 attachments row
    // reflects the two named parts.
    QCOMPARE(area->IdealSize(preview::kHeaderRow), 50);
    QCOMPARE(area->IdealSize(preview::kAttachmentsRow), 35);
    QCOMPARE(area->IdealSize(preview::kPageRow), 3000);
    QCOMPARE(area->IdealSize(preview::kTextRow), 0);
    // Only the two named parts are listed, in reverse of their order in the message; the inline
    // PNG is absent.
    QCOMPARE(AttachmentNames(), (QStringList{"notes.txt", "route.pdf"}));

    // The page view gets a numbered byte copy of the message in the private folder; the HTML
    // body goes beside it as UTF-16LE without a byte-order mark.
    const QString folder = QString::fromStdString(builder.PreviewFolder());
    // PreviewFolder() is joined with no separator added, so it already ends in one. With a counter
    // of 4 the copy would be "<folder>4dddd.mhtml".
    const QString copy = folder + QString::number(first) + QStringLiteral("dddd.mhtml");
    QCOMPARE(page->CurrentPath(), copy);
    QCOMPARE(builder.PreviewCounter(), first + 1);
    QFile copied(copy);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    // The copy holds exactly the message bytes as written to the mailbox.
    QCOMPARE(copied.readAll(), QByteArray::fromStdString(HtmlMessage()));
    QFile body(folder + QStringLiteral("temss.html"));
    QVERIFY(body.open(QIODevice::ReadOnly));
    const QByteArray utf16 = body.readAll();
    // These 12 bytes are "<html>" with a zero byte after each character, which is UTF-16LE. The
    // first byte is '<', so there is no byte-order mark.
    QVERIFY(utf16.startsWith(QByteArray("<\0h\0t\0m\0l\0>\0", 12)));
    struct stat st {};
    QCOMPARE(::stat(folder.toLocal8Bit().constData(), &st), 0);
    // Only the owner bits may be set on the private folder: read, write and search for the owner,
    // and nothing for group or others.
    QCOMPARE(st.st_mode & 0777, 0700u);
    // The click's copy is "dd2.gg" in the engine's folder.
    QVERIFY(QFile::exists(QString::fromStdString(m_engine->TempFolder() + "dd2.gg")));
    if (!qEnvironmentVariableIsEmpty("MENDORA_SCREENSHOT_DIR")) {
        // The zero wait lets the load start, the spy waits up to 10 seconds for it to finish, and
        // 300 ms more leaves time for painting before the grab.
        QSignalSpy loaded(page, SIGNAL(DocumentLoaded(bool)));
        QTest::qWait(0);
        loaded.wait(10000);
        QTest::qWait(300);
        SaveScreenshot(QStringLiteral("step2-preview-html.png"));
    }

    // The next one numbers its copy on and deletes the previous copy.
    Select(row, false);
    QCOMPARE(page->CurrentPath(), folder + QString::number(first + 1) + QStringLiteral("dddd.mhtml"));
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(builder.PreviewCounter(), first + 2);
}

void PreviewBuilderTest::textMessageAndAttachmentRows_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("attachmentRow");
    // Three named parts are listed last first and open the 35-pixel attachments row.
    QTest::newRow("three named, shown in reverse")
        << "Three files" << QStringList{"c", "b.pdf", "a.txt"} << 35;
    // Parts without a file name are not listed, and the attachments row stays at 0 as if there
    // were none.
    QTest::newRow("names all empty") << "Nameless files" << QStringList{} << 0;
    QTest::newRow("no attachment") << "Just text" << QStringList{} << 0;
}

void PreviewBuilderTest::textMessageAndAttachmentRows()
{
    QFETCH(QString, subject);
    QFETCH(QStringList, names);
    QFETCH(int, attachmentRow);
    const std::uint32_t counter = CPreviewBuilder::Instance().PreviewCounter();

    Select(RowOf(subject), false);
    QCOMPARE(AttachmentNames(), names);
    CStaticSplitter* area = PreviewArea();
    QCOMPARE(area->IdealSize(preview::kHeaderRow), 50);
    QCOMPARE(area->IdealSize(preview::kAttachmentsRow), attachmentRow);
    QCOMPARE(area->IdealSize(preview::kPageRow), 0);
    QCOMPARE(area->IdealSize(preview::kTextRow), 3000);
    // The message's CRLFs arrive as LF and the tab is kept; only the start is compared.
    QVERIFY(CRtfView::Instance()->BodyText().startsWith(QStringLiteral("Hello Anna,\n\n\tthe ferry leaves at nine.\n\nCarl")));
    QCOMPARE(CPreviewBuilder::Instance().PreviewCounter(), counter); // no copy for a text body
    if (subject == QStringLiteral("Just text"))
        SaveScreenshot(QStringLiteral("step2-preview-text.png"));
    if (subject == QStringLiteral("Three files"))
        SaveScreenshot(QStringLiteral("step2-list.png"));
}

void PreviewBuilderTest::keyPreviewAndFailures()
{
    // A key release previews the row the key moved the mark to, through "dd2.eml".
    const int row = RowOf(QStringLiteral("Three files"));
    Select(row, true);
    QCOMPARE(HeaderValues().value(2), QStringLiteral("Three files"));
    // The key path leaves "dd2.eml" in the engine's folder, where the click path leaves "dd2.gg".
    QVERIFY(QFile::exists(QString::fromStdString(m_engine->TempFolder() + "dd2.eml")));

    // No row under the mark, or no engine: nothing changes.
    const QStringList before = HeaderValues();
    // A row of -1 stands for no row under the mark; the header must stay as it was.
    CPreviewBuilder::Instance().OnClick(-1);
    QCOMPARE(HeaderValues(), before);
    // A provider that finds no engine makes a click preview nothing.
    CPreviewBuilder::Instance().SetEngineProvider([](std::uint32_t) { return nullptr; });
    Select(RowOf(QStringLiteral("Just text")), false);
    QCOMPARE(HeaderValues(), before);
    // The provider is restored to look up each mailbox's engine through the wizard pane, so the
    // later tests can preview again.
    CPreviewBuilder::Instance().SetEngineProvider([](std::uint32_t mailbox) {
        return std::shared_ptr<const CDbxRecovery>(CViewBottom::Instance()->SharedEngine(mailbox));
    });

    // Locators that name nothing.
    for (const char* text : {"", "0", "x12", "4294967296", "-5", "12 "})
        QCOMPARE(CPreviewBuilder::ParseLocator(QString::fromLatin1(text)), text == std::string("12 ") ? 12u : 0u);
    // No preview so far, failed ones included, has reported an error.
    QVERIFY(m_errors.isEmpty());
}

void PreviewBuilderTest::previewDuringRun()
{
    // A large mailbox scanned on a worker thread while the list is clicked: each preview shows
    // the clicked row's message as the rows keep coming.
    test::CMailboxWriter writer;
    // The fixed seed gives the same 3000 messages on every run.
    std::mt19937 rng(5);
    for (unsigned i = 0; i < 3000; ++i)
        writer.AddMessage(test::MakeMessageText(rng, i), i % 7 == 0);
    const std::string path = (m_dir.path() + QStringLiteral("/big.dbx")).toStdString();
    writer.Write(path);

    // Back returns the wizard to file selection so that a second scan can be started on the large
    // mailbox.
    CViewBottom::Instance()->Back();
    QCOMPARE(m_frame->Step(), int(StepSelectFile));
    QVERIFY(StartScan(QString::fromStdString(path)));
    int previews = 0;
    bool duringRun = false;
    // The loop runs until the scan has ended and at least three previews have been checked,
    // whichever comes later.
    while (CViewBottom::Instance()->IsRunning() || previews < 3) {
        QCoreApplication::processEvents();
        // No preview is tried until the first rows have arrived.
        if (m_list->RowCount() == 0)
            continue;
        // The middle row is clicked each time, and its index changes as rows keep arriving.
        Select(m_list->RowCount() / 2, false);
        // Rows entering at the top move the marked row down with them.
        const QString subject = m_list->CellText(m_list->ListCtrl()->MarkRow(), RecoveredMessage::kColSubject);
        QCOMPARE(HeaderValues().value(2), subject);
        duringRun = duringRun || CViewBottom::Instance()->IsRunning();
        ++previews;
    }
    QVERIFY(duringRun);
}

int main(int argc, char** argv)
{
    // PrepareProcess runs before the QApplication exists and StartProcessServices after it, which
    // is why QTEST_MAIN is not used here.
    PrepareProcess();
    QApplication app(argc, argv);
    StartProcessServices();
    PreviewBuilderTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "PreviewBuilderTest.moc"
