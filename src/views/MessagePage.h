// The plumbing under the page view: the URL scheme that serves a recovered message as a web
// page, the guard that keeps every request of the page on this machine, and the page that hands
// clicked links to the desktop's browser instead of following them.
//
// A recovered message is untrusted input: it runs no script, and nothing it refers to is fetched
// from anywhere but the message itself (or, for the wizard's own pages, their folder).
#pragma once

#include "catalogue/MimeService.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <memory>

namespace mendora {

// Registers the URL schemes of the page view with Qt WebEngine and sets what WebEngine needs
// from the application. Must run before the QApplication is created; later calls do nothing.
void RegisterPageSchemes();

// Chooses how pages are drawn and starts Qt WebEngine. Call it on the main thread once the
// QApplication exists and before the program starts any thread of its own: like GMime's start
// (InitMimeService), the engine's touches state the whole process shares. Later calls do
// nothing; the page view makes the call too, for a program that has not.
void StartPageEngine();

// The scheme under which the page view serves recovered messages.
inline constexpr char kMessageScheme[] = "mendora-message";

// Serves registered message copies: "mendora-message://m<N>/" is the message's HTML body (its
// text body when it has none), "/~cid/<id>" the part with that Content-ID, "/~loc/<location>" and
// any other path the part with that Content-Location. Each copy is read once, when it is
// registered, so the page keeps its pictures after the file is gone.
class CMessageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    explicit CMessageSchemeHandler(QObject* parent = nullptr);
    ~CMessageSchemeHandler() override;

    // Reads the message at path; returns the URL of its page, or an empty URL when the file
    // cannot be read as a message. Only the newest few messages stay registered.
    QUrl Register(const QString& path);

    // The URL under which the part with this Content-Location of the message whose page is
    // pageUrl is served; empty when the message has no such part.
    QUrl LocationInMessage(const QUrl& pageUrl, const QString& location) const;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    struct Entry {
        std::shared_ptr<const CMimeMessage> message;
        QByteArray page;
        QByteArray pageType;
    };
    std::shared_ptr<const CMimeMessage> MessageOf(const QUrl& url) const;

    QHash<QString, Entry> m_entries; // by host name
    QList<QString> m_order;          // host names, oldest first
    unsigned m_next = 0;
};

// Lets a request through only when it stays on this machine: our message scheme, qrc:, data:,
// and file: URLs inside the allowed folder. A web address that names a part of the message being
// shown (its Content-Location) is answered from the message instead.
class CPageGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT

public:
    CPageGuard(const CMessageSchemeHandler* messages, QObject* parent = nullptr);

    // The folder whose files (and sub-folders') a page may load; empty allows no file at all.
    void SetAllowedFolder(const QString& folder);
    // True when the page may load url (redirects to message parts aside).
    bool IsAllowed(const QUrl& url) const;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const CMessageSchemeHandler* m_messages;
    QString m_folder;
};

// A page that follows no link: a clicked link, or one meant for a new window, goes to opener
// (for http, https and mailto only), and the page itself moves only where the view sends it.
class CGuardedPage : public QWebEnginePage {
    Q_OBJECT

public:
    using Opener = std::function<void(const QUrl&)>;
    CGuardedPage(QWebEngineProfile* profile, const CPageGuard* guard, Opener opener,
                 QObject* parent = nullptr);

    // Whether a link to url may be handed to the desktop.
    static bool IsExternalLink(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;

private:
    const CPageGuard* m_guard;
    Opener m_opener;
};

} // namespace mendora
