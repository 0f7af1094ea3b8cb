// Shared by the shell's widget tests: private settings, screenshots, the main frame as the
// program shows it, a mailbox that holds a scan.
#pragma once

#include "app/MainFrame.h"
#include "app/Startup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mendora::testing {

// Points the user settings at a private folder, so that tests neither see nor change the
// settings of the person running them. Call before anything reads a setting.
inline void UsePrivateSettings(const QTemporaryDir& dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

inline void ClearSettings()
{
    QSettings store(QStringLiteral("Orvanta"), QStringLiteral("Mendora for Outlook Express"));
    store.clear();
    store.sync();
}

// The main frame made and shown at 1280 × 800; null when it could not be made or shown.
inline std::unique_ptr<CMainFrame> MakeShownFrame()
{
    auto frame = std::make_unique<CMainFrame>();
    if (!frame->Create())
        return nullptr;
    frame->resize(1280, 800);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get()))
        return nullptr;
    return frame;
}

// Saves what a widget shows when MENDORA_SCREENSHOT_DIR names a folder.
inline void SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("MENDORA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        widget.grab().save(dir + QLatin1Char('/') + name);
}

// A mailbox path in dir whose open blocks until someone opens the other end: the worker stays
// inside the engine for as long as the test wants. Empty when it cannot be made.
inline QString MakeFifo(const QString& dir)
{
    static int n = 0;
    const QString path = QDir(dir).filePath(QStringLiteral("slow%1.dbx").arg(++n));
    return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0 ? path : QString();
}

// Lets the open of a MakeFifo path return; nothing is written. Until the reader has come to its
// open there is nobody to meet, so it tries again for a while.
inline void ReleaseFifo(const QString& path)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        QThread::msleep(5);
    }
}

} // namespace mendora::testing

// QTEST_MAIN for a test whose cases scan: the process starts as the desktop program's does
// (app/Startup.h), before any case starts a thread.
#define MENDORA_QTEST_MAIN(TestObject)                                                             \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        mendora::PrepareProcess();                                                                 \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        mendora::StartProcessServices();                                                           \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
