// Mendora for Outlook Express, the desktop program.

#include "app/MendoraApp.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"

#include <QApplication>

namespace {

// Taken before anything else runs; the system lets go of it when the process ends.
mendora::CSingleInstanceGuard g_instanceGuard;

} // namespace

int main(int argc, char* argv[])
{
    // The page view's URL schemes must be known before the application object exists; the rest
    // of the process-wide start follows in InitInstance.
    mendora::PrepareProcess();
    QApplication application(argc, argv);
    mendora::CMendoraApp app;
    if (!app.InitInstance(g_instanceGuard))
        return 0;
    return QApplication::exec();
}
