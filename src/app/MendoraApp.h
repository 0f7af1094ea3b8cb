// The application object: refuses a second instance (or, given a path, hands the path to the
// running instance and ends quietly), sets where the settings live, makes and shows the main
// frame, and opens the path it was started with or handed over.
#pragma once

#include <QObject>

#include <memory>

namespace mendora {

class CMainFrame;
class CPathHandOver;
class CSingleInstanceGuard;

class CMendoraApp {
public:
    CMendoraApp();
    ~CMendoraApp();
    CMendoraApp(const CMendoraApp&) = delete;
    CMendoraApp& operator=(const CMendoraApp&) = delete;

    // True to run the message loop; false (no window made) to end at once. path (absolute, or
    // empty) is scanned once the window is up; a second instance hands it to the first.
    bool InitInstance(CSingleInstanceGuard& guard, const QString& path = QString());

    CMainFrame* Frame() const { return m_frame.get(); }
    // Where paths from second starts arrive (null for a second instance).
    CPathHandOver* HandOver() const { return m_handOver.get(); }

    static QString AnotherInstanceText();

private:
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CPathHandOver> m_handOver;
};

} // namespace mendora
