// Shared by the shell's widget tests: private settings, the main frame as the program shows it,
// screenshots.
#pragma once

#include "app/MainFrame.h"
#include "app/Startup.h"

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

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
