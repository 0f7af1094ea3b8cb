// One instance per machine: the guard, across threads of one process and across processes, the
// refusal at start-up, and a second start's path handed to the running window; the command line.
//
// Run with "--hold-guard NAME" the program takes the guard, says whether it got it and keeps it
// until its standard input closes: the tests use that as the other process. Run with
// "--guard-name" it prints the guard's name for the environment it was given. Run with
// "--start NAME ARGS..." it starts as the program does with the command line ARGS and the guard
// NAME, and says how it ended: "window" (it runs), "quiet" (it ended without a word) or the
// message it showed.

#include "TestSupport.h"

#include "MailboxBuilder.h"
#include "app/CommandLine.h"
#include "app/MainFrame.h"
#include "app/MendoraApp.h"
#include "app/PathHandOver.h"
#include "app/SingleInstance.h"
#include "msgbox/StyledMessageBox.h"
#include "views/MessageListCtrl.h"
#include "wizard/ViewBottom.h"
#include "wizard/WizardStep.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace mendora;

namespace {

QString UniqueName()
{
    return QStringLiteral("mendora-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The guard's name in a process of this program whose MENDORA_INSTANCE_NAME is name (unset when
// null). The test process leaves its own environment alone: threads run in it.
QString GuardNameWith(const char* name)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MENDORA_INSTANCE_NAME"));
    if (name)
        environment.insert(QStringLiteral("MENDORA_INSTANCE_NAME"), QString::fromUtf8(name));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--guard-name")});
    if (!child.waitForFinished(10000))
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

} // namespace

class TestInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void guardName();
    void secondGuardRefusedUntilFirstEnds();
    void guardOfAnotherProcess();
    void secondInstanceShowsMessageAndNoWindow();
    void commandLine_data();
    void commandLine();
    void pathHandedOverBetweenProcesses();
    void secondStartWithAPathOpensItInTheRunningWindow();

private:
    QTemporaryDir m_settingsDir;
    QTemporaryDir m_work;
};

void TestInstance::initTestCase()
{
    QVERIFY(m_settingsDir.isValid() && m_work.isValid());
    testing::UsePrivateSettings(m_settingsDir);
    CMainFrame::SetProcessTerminator([](int) {});
}

void TestInstance::guardName()
{
    QCOMPARE(GuardNameWith(nullptr), QStringLiteral("Global\\{3C5A0E92-7B14-4D6F-A8E1-52F09B6D4C17}"));
    QCOMPARE(GuardNameWith("mendora-test-override"), QStringLiteral("mendora-test-override"));
}

void TestInstance::secondGuardRefusedUntilFirstEnds()
{
    const QString name = UniqueName();
    {
        CSingleInstanceGuard first(name);
        QVERIFY(!first.AlreadyExists());
        CSingleInstanceGuard second(name);
        QVERIFY(second.AlreadyExists());
        CSingleInstanceGuard other(UniqueName());
        QVERIFY(!other.AlreadyExists()); // names do not meet
    }
    CSingleInstanceGuard again(name);
    QVERIFY(!again.AlreadyExists()); // released with its holder
}

void TestInstance::guardOfAnotherProcess()
{
    const QString name = UniqueName();
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-guard"), name});
    QVERIFY(holder.waitForStarted(10000));
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    {
        CSingleInstanceGuard mine(name);
        QVERIFY(mine.AlreadyExists());
    }

    // the system lets go of the guard when its holder ends, however it ends
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    CSingleInstanceGuard after(name);
    QVERIFY(!after.AlreadyExists());
}

void TestInstance::secondInstanceShowsMessageAndNoWindow()
{
    const QString name = UniqueName();
    CSingleInstanceGuard running(name);
    CSingleInstanceGuard starting(name);
    QVERIFY(starting.AlreadyExists());

    QStringList texts;
    std::uint32_t style = 0;
    QString caption;
    CScopedMessageBoxAnswerer answerer([&](CStyledMessageDialog& box) {
        texts << box.Params().text;
        style = box.Params().style;
        caption = box.windowTitle();
        return int(IdOk);
    });
    CMendoraApp app;
    QVERIFY(!app.InitInstance(starting));
    QCOMPARE(texts, QStringList{QStringLiteral("Another Instance of Mendora for Outlook Express is running ")});
    QCOMPARE(style, std::uint32_t(MbOk | MbIconExclamation));
    QCOMPARE(caption, QStringLiteral("Mendora for Outlook Express"));
    QVERIFY(!app.Frame());
    QVERIFY(!CMainFrame::Instance());
    for (QWidget* window : QApplication::topLevelWidgets())
        QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
}

void TestInstance::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    const QString here = QDir::currentPath();
    const int run = int(CommandLine::Action::Run), help = int(CommandLine::Action::ShowHelp),
              version = int(CommandLine::Action::ShowVersion), refuse = int(CommandLine::Action::Refuse);
    QTest::newRow("nothing") << QStringList{} << run << QString() << QString();
    QTest::newRow("relative path") << QStringList{"Mail/Inbox.dbx"} << run << here + "/Mail/Inbox.dbx" << QString();
    QTest::newRow("absolute folder") << QStringList{"/mnt/old disk/Outlook Express"} << run
                                     << "/mnt/old disk/Outlook Express" << QString();
    QTest::newRow("version") << QStringList{"--version"} << version << QString()
                             << "Mendora for Outlook Express 7.02.01\n";
    QTest::newRow("-v") << QStringList{"-v", "x.dbx"} << version << QString() << "Mendora for Outlook Express 7.02.01\n";
    QTest::newRow("help") << QStringList{"--help"} << help << QString() << "Usage: mendora [options] [path]";
    QTest::newRow("help before anything") << QStringList{"--bogus", "-h"} << help << QString() << "[path]";
    QTest::newRow("two paths") << QStringList{"a.dbx", "b.dbx"} << refuse << QString()
                               << "Only one path can be opened at a time.";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << refuse << QString() << "bogus";
}

void TestInstance::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, action);
    QFETCH(QString, path);
    QFETCH(QString, text);
    const CommandLine line = ParseCommandLine(QStringList{QStringLiteral("/usr/bin/mendora")} + args);
    QCOMPARE(int(line.action), action);
    QCOMPARE(line.path, path);
    QVERIFY2(line.text.contains(text), qPrintable(line.text));
}

void TestInstance::pathHandedOverBetweenProcesses()
{
    const QString name = UniqueName();
    CSingleInstanceGuard running(name);
    QVERIFY(!running.AlreadyExists());
    CPathHandOver receiver(running.TakeListeningSocket());
    QVERIFY(receiver.IsListening());
    QSignalSpy received(&receiver, &CPathHandOver::PathReceived);

    // another process hands a path over: a long one, with spaces and letters beyond ASCII
    const QString path = QStringLiteral("/media/anna/Old Disk/Dokumente und Einstellungen/Jürgen/") + QString(300, u'x') +
                         QStringLiteral("/Posteingang.dbx");
    QProcess second;
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hand-over"), name, path});
    // (this process's loop must run meanwhile: the path is read there)
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("taken"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toString(), path);

    // while a modal dialog is open the path waits for it to close
    QDialog question;
    question.setModal(true);
    question.show();
    QTRY_VERIFY(QApplication::activeModalWidget() == &question);
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hand-over"), name, QStringLiteral("/later.dbx")});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("taken"));
    QTest::qWait(3 * CPathHandOver::kRetryMs);
    QCOMPARE(received.size(), 1);
    question.close();
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("/later.dbx"));

    // a holder that never answers (or an instance that does not take paths): refused in time
    const QString silentName = UniqueName();
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-guard"), silentName});
    QVERIFY(holder.waitForReadyRead(10000));
    CSingleInstanceGuard late(silentName);
    QVERIFY(late.AlreadyExists());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!late.HandOver(QStringLiteral("/x.dbx"), 300));
    QVERIFY(clock.elapsed() < 5000);
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(!CSingleInstanceGuard(silentName).HandOver(QStringLiteral("/x.dbx"), 300)); // nobody there
}

void TestInstance::secondStartWithAPathOpensItInTheRunningWindow()
{
    const QString name = UniqueName();
    test::CMailboxWriter writer;
    writer.AddMessage("From: a@example.net\r\nSubject: handed over\r\n\r\nHello\r\n");
    const QString mailbox = m_work.filePath(QStringLiteral("handed over é.dbx"));
    writer.Write(mailbox.toStdString());
    writer.AddMessage("From: b@example.net\r\nSubject: given at the start\r\n\r\nHello\r\n");
    const QString atStart = m_work.filePath(QStringLiteral("at start.dbx"));
    writer.Write(atStart.toStdString());

    // the first start opens the path it was given once its window is up
    CSingleInstanceGuard guard(name);
    CMendoraApp app;
    QVERIFY(app.InitInstance(guard, atStart));
    CMainFrame* frame = app.Frame();
    QVERIFY(frame);
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    CViewBottom* pane = frame->ViewBottom();
    QTRY_COMPARE(pane->SourcePath(), atStart);
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), 30000);
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 2);

    // another window in front: the running window comes forward with the path opened
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(QApplication::activeWindow() == &other);

    // the second start, in the mailbox's folder with a relative path, ends without a word
    QProcess second;
    second.setWorkingDirectory(m_work.path());
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--start"), name, QStringLiteral("handed over é.dbx")});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("quiet"));
    QCOMPARE(frame->Step(), int(StepScan));
    QCOMPARE(pane->SourcePath(), mailbox);
    QTRY_VERIFY(QApplication::activeWindow() == frame);
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsRunning(), 30000);
    QCOMPARE(CDispImfoView::Instance()->RowCount(), 1);

    // without a path, the refusal as always
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start"), name});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(QString::fromUtf8(second.readAllStandardOutput().trimmed()),
             QStringLiteral("Another Instance of Mendora for Outlook Express is running"));
}

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--hold-guard") == 0) {
        CSingleInstanceGuard guard(QString::fromUtf8(argv[2]));
        std::printf("%s\n", guard.AlreadyExists() ? "busy" : "held");
        std::fflush(stdout);
        char byte = 0;
        while (::read(0, &byte, 1) > 0) {
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--guard-name") == 0) {
        std::printf("%s\n", InstanceGuardName().toUtf8().constData());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--hand-over") == 0) {
        const CSingleInstanceGuard guard(QString::fromUtf8(argv[2]));
        std::printf("%s\n", guard.AlreadyExists() && guard.HandOver(QString::fromUtf8(argv[3])) ? "taken" : "refused");
        return 0;
    }
    PrepareProcess();
    QApplication application(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--start") == 0) {
        CSingleInstanceGuard guard(QString::fromUtf8(argv[2]));
        QStringList args{QString::fromLocal8Bit(argv[0])};
        for (int i = 3; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        QString said = QStringLiteral("quiet");
        CScopedMessageBoxAnswerer answerer([&](CStyledMessageDialog& box) {
            said = box.Params().text;
            return int(IdOk);
        });
        CMendoraApp app;
        if (app.InitInstance(guard, ParseCommandLine(args).path))
            said = QStringLiteral("window");
        std::printf("%s\n", said.toUtf8().constData());
        return 0;
    }
    TestInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance.moc"
