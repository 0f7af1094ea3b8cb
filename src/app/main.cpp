// Mendora for Outlook Express, the desktop program.

#include "app/CommandLine.h"
#include "app/MendoraApp.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"

#include <QApplication>

#include <cstdio>

namespace {

// Taken before anything else runs; the system lets go of it when the process ends.
mendora::CSingleInstanceGuard g_instanceGuard;

void Print(std::FILE* to, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const mendora::CommandLine early = mendora::ParseCommandLine(raw);
    if (early.action == mendora::CommandLine::Action::ShowHelp ||
        early.action == mendora::CommandLine::Action::ShowVersion) {
        Print(stdout, early.text);
        return 0;
    }

    // The page view's URL schemes must be known before the application object exists; the rest
    // of the process-wide start follows in InitInstance.
    mendora::PrepareProcess();
    QApplication application(argc, argv);
    const mendora::CommandLine line = mendora::ParseCommandLine(QApplication::arguments());
    if (line.action != mendora::CommandLine::Action::Run) {
        Print(stderr, line.text + QLatin1Char('\n'));
        return 1;
    }
    mendora::CMendoraApp app;
    if (!app.InitInstance(g_instanceGuard, line.path))
        return 0;
    return QApplication::exec();
}
