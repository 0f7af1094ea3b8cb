// The page view of the preview area: shows the wizard's progress and completed pages and the
// HTML body of a previewed message.
//
// The page is untrusted mail: it runs no script, fetches nothing from the network, follows no
// link (a clicked web or mail link goes to the desktop's browser), and gets no keyboard input,
// double click or right click. Call RegisterPageSchemes() (views/MessagePage.h) before the
// QApplication is created.
#pragma once

#include "views/SingleView.h"

#include <QMutex>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <optional>

class QMouseEvent;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace mendora {

class CGuardedPage;
class CMessageSchemeHandler;
class CPageGuard;

class CHtm : public QWidget, public CSingleView<CHtm> {
    Q_OBJECT

public:
    explicit CHtm(QWidget* parent = nullptr);
    ~CHtm() override;

    // True while a page is still loading.
    bool IsLoading() const;
    // Stops the current load, if one is in progress.
    void StopIfLoading();
    // Stops any load in progress, then shows the local file at path; bypassCache forbids
    // answering from the cache. A path starting with ":/" names a Qt resource; a file whose
    // name ends in ".mhtml" is a copy of a recovered message, shown as its HTML body with its
    // pictures. May be called from any thread; the page changes on the view's own thread.
    void ShowDocument(const QString& path, bool bypassCache);
    // The file last shown.
    QString CurrentPath() const;

    // The browser inside the view, created with the first document shown (or by this call).
    QWebEngineView* WebView();

    // Where a clicked http, https or mailto link goes; the desktop's browser or mail program
    // (QDesktopServices::openUrl) unless set. An empty function restores that.
    using LinkOpener = std::function<void(const QUrl&)>;
    static void SetLinkOpener(LinkOpener opener);

signals:
    // A document asked for by ShowDocument has finished loading (ok) or has failed or been
    // stopped (not ok).
    void DocumentLoaded(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnsureView();
    void Show(const QString& path, bool bypassCache);
    void StopNow();
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void WatchInput(QObject* object);
    bool IsSecondClick(const QMouseEvent& press);

    mutable QMutex m_pathLock;
    QString m_path;
    std::atomic<bool> m_loading{false};

    QWebEngineProfile* m_profile = nullptr;
    CMessageSchemeHandler* m_messages = nullptr;
    CPageGuard* m_guard = nullptr;
    CGuardedPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    QUrl m_expected;         // the document being loaded; empty once it has been reported
    bool m_unreadable = false; // the message copy could not be read: report failure
    struct Press {
        quint64 time;
        QPoint where;
    };
    std::optional<Press> m_lastPress; // the last left press let through
};

} // namespace mendora
