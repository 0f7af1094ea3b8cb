#include "app/MendoraApp.h"

#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "msgbox/StyledMessageBox.h"
#include "views/Htm.h"

#include <QCoreApplication>
#include <QTimer>

namespace mendora {

CMendoraApp::CMendoraApp() = default;
CMendoraApp::~CMendoraApp() = default;

QString CMendoraApp::AnotherInstanceText()
{
    return QStringLiteral("Another Instance of Mendora for Outlook Express is running ");
}

bool CMendoraApp::InitInstance(const CSingleInstanceGuard& guard)
{
    if (guard.AlreadyExists()) {
        ProgramMessageBox(AnotherInstanceText(), MbOk | MbIconExclamation);
        return false;
    }

    QCoreApplication::setOrganizationName(settings::CompanyKey());
    QCoreApplication::setApplicationName(settings::ApplicationKey());
    // Before the frame: from now on a click can start a scan, and with it the scan's threads.
    StartProcessServices();

    m_frame = std::make_unique<CMainFrame>();
    if (!m_frame->Create()) {
        m_frame.reset();
        return false;
    }
    m_frame->showMaximized();
    // The page view takes a noticeable moment to make; make it once the window is up rather
    // than when the first scan shows its progress page.
    QTimer::singleShot(0, m_frame.get(), [] {
        if (CHtm* page = CHtm::Instance())
            page->WebView();
    });
    return true;
}

} // namespace mendora
