#include "app/MendoraApp.h"

#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "app/PathHandOver.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "msgbox/StyledMessageBox.h"
#include "views/Htm.h"
#include "wizard/ViewBottom.h"

#include <QCoreApplication>
#include <QTimer>

namespace mendora {

CMendoraApp::CMendoraApp() = default;
CMendoraApp::~CMendoraApp() = default;

QString CMendoraApp::AnotherInstanceText()
{
    return QStringLiteral("Another Instance of Mendora for Outlook Express is running ");
}

bool CMendoraApp::InitInstance(CSingleInstanceGuard& guard, const QString& path)
{
    if (guard.AlreadyExists()) {
        // With a path the running window takes it and comes to the front; this start ends
        // without a word. Without one, or when nobody takes it, the refusal as always.
        if (!path.isEmpty() && guard.HandOver(path))
            return false;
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

    CMainFrame* frame = m_frame.get();
    const auto open = [frame](const QString& target) {
        if (CViewBottom* pane = frame->ViewBottom())
            pane->OpenPath(target);
    };
    m_handOver = std::make_unique<CPathHandOver>(guard.TakeListeningSocket());
    QObject::connect(m_handOver.get(), &CPathHandOver::PathReceived, frame, [frame, open](const QString& target) {
        frame->BringToFront();
        open(target);
    });
    if (!path.isEmpty())
        QTimer::singleShot(0, frame, [open, path] { open(path); });
    return true;
}

} // namespace mendora
