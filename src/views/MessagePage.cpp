#include "views/MessagePage.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <mutex>

namespace mendora {

namespace {

// Only this many messages stay registered: the one shown and the one before it, whose page may
// still be asking for its last pictures.
constexpr int kKeptMessages = 2;

const QString kCidPath = QStringLiteral("/~cid/");
const QString kLocationPath = QStringLiteral("/~loc/");

bool IsMessageUrl(const QUrl& url)
{
    return url.scheme().compare(QLatin1String(kMessageScheme), Qt::CaseInsensitive) == 0;
}

// Points every cid: reference of the HTML (attribute values and CSS url()) at the part server of
// the message with this host name.
QString PointCidsAt(QString html, const QString& host)
{
    static const QRegularExpression cid(
        QStringLiteral(R"((=\s*["']?\s*|url\(\s*["']?\s*)cid:)"),
        QRegularExpression::CaseInsensitiveOption);
    const QString target =
        QStringLiteral("\\1%1://%2%3").arg(QLatin1String(kMessageScheme), host, kCidPath);
    return html.replace(cid, target);
}

QByteArray WithByteOrderMark(const QByteArray& utf8)
{
    // The mark tells the page it is UTF-8 whatever its own <meta> says about its charset.
    return QByteArray("\xEF\xBB\xBF") + utf8;
}

void ReplyWith(QWebEngineUrlRequestJob* job, const QByteArray& type, const QByteArray& bytes)
{
    auto* buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterPageSchemes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QWebEngineUrlScheme scheme(kMessageScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Secure, so a message page may not mix in plain web content either.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(scheme);

        // WebEngine shares its GL contexts with the widgets, and needs to be told so before the
        // application object exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    });
}

void StartPageEngine()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    static bool started = false;
    if (started)
        return;
    started = true;
    // Without a display (the offscreen platform) there is no GL, and WebEngine's widget cannot
    // draw at all; in software it draws, and QWidget::grab() sees the page. QT_QUICK_BACKEND,
    // when the user sets it, decides instead. The choice goes through Qt Quick rather than that
    // variable: the program sets no environment variable, so no thread ever reads one while it
    // changes.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
        !qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The engine starts with its first profile; this one is made for that alone.
    const QWebEngineProfile starter;
}

// ---------------------------------------------------------------------------------------------
// CMessageSchemeHandler

CMessageSchemeHandler::CMessageSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent)
{
}

CMessageSchemeHandler::~CMessageSchemeHandler() = default;

QUrl CMessageSchemeHandler::Register(const QString& path)
{
    std::optional<CMimeMessage> parsed = OpenMimeMessage(QFile::encodeName(path).toStdString());
    if (!parsed)
        return {};
    auto message = std::make_shared<const CMimeMessage>(std::move(*parsed));
    const QString host = QStringLiteral("m%1").arg(m_next++);

    Entry entry;
    entry.message = message;
    const std::string html = message->HTMLBody();
    if (!html.empty()) {
        entry.page = WithByteOrderMark(PointCidsAt(QString::fromStdString(html), host).toUtf8());
        entry.pageType = "text/html";
    } else {
        entry.page = WithByteOrderMark(QByteArray::fromStdString(message->TextBody()));
        entry.pageType = "text/plain";
    }

    m_entries.insert(host, std::move(entry));
    m_order.append(host);
    while (m_order.size() > kKeptMessages)
        m_entries.remove(m_order.takeFirst());

    QUrl url;
    url.setScheme(QLatin1String(kMessageScheme));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    return url;
}

std::shared_ptr<const CMimeMessage> CMessageSchemeHandler::MessageOf(const QUrl& url) const
{
    if (!IsMessageUrl(url))
        return nullptr;
    const auto it = m_entries.constFind(url.host());
    return it == m_entries.constEnd() ? nullptr : it->message;
}

QUrl CMessageSchemeHandler::LocationInMessage(const QUrl& pageUrl, const QString& location) const
{
    const std::shared_ptr<const CMimeMessage> message = MessageOf(pageUrl);
    if (!message || !message->PartByContentLocation(location.toStdString()))
        return {};
    QUrl url;
    url.setScheme(QLatin1String(kMessageScheme));
    url.setHost(pageUrl.host());
    url.setPath(kLocationPath + QString::fromLatin1(QUrl::toPercentEncoding(location)),
                QUrl::StrictMode);
    return url;
}

void CMessageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const auto it = m_entries.constFind(url.host());
    if (it == m_entries.constEnd()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const Entry& entry = *it;
    const QString path = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    if (path.isEmpty() || path == QLatin1String("/")) {
        ReplyWith(job, entry.pageType, entry.page);
        return;
    }

    std::optional<CMimeMessage::PartContent> part;
    if (path.startsWith(kCidPath))
        part = entry.message->PartByContentId(path.mid(kCidPath.size()).toStdString());
    else if (path.startsWith(kLocationPath))
        part = entry.message->PartByContentLocation(path.mid(kLocationPath.size()).toStdString());
    else
        part = entry.message->PartByContentLocation(path.mid(1).toStdString());
    if (!part) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    ReplyWith(job, QByteArray::fromStdString(part->contentType),
              QByteArray::fromStdString(part->bytes));
}

// ---------------------------------------------------------------------------------------------
// CPageGuard

CPageGuard::CPageGuard(const CMessageSchemeHandler* messages, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_messages(messages)
{
}

namespace {

// A path with "." and ".." taken out and, for a file that exists, links followed, so that a
// link inside the folder cannot lead out of it.
QString ResolvedPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

} // namespace

void CPageGuard::SetAllowedFolder(const QString& folder)
{
    m_folder = folder.isEmpty() ? QString() : ResolvedPath(folder);
}

bool CPageGuard::IsAllowed(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    if (IsMessageUrl(url) || scheme == QLatin1String("qrc") || scheme == QLatin1String("data") ||
        url.toString() == QLatin1String("about:blank"))
        return true;
    if (scheme != QLatin1String("file") || m_folder.isEmpty() || !url.host().isEmpty())
        return false;
    const QString file = ResolvedPath(url.toLocalFile());
    if (m_folder == QLatin1String("/"))
        return file.startsWith(QLatin1Char('/'));
    return file == m_folder || file.startsWith(m_folder + QLatin1Char('/'));
}

void CPageGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    if (IsAllowed(url))
        return;
    const QString scheme = url.scheme().toLower();
    if (m_messages != nullptr &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        const QUrl part = m_messages->LocationInMessage(info.firstPartyUrl(), url.toString());
        if (!part.isEmpty()) {
            info.redirect(part);
            return;
        }
    }
    info.block(true);
}

// ---------------------------------------------------------------------------------------------
// CGuardedPage

namespace {

// Stands in for the new window a link asks for: hands the link to the desktop and goes away.
class CLinkCatcher : public QWebEnginePage {
public:
    CLinkCatcher(QWebEngineProfile* profile, CGuardedPage::Opener opener, QObject* parent)
        : QWebEnginePage(profile, parent), m_opener(std::move(opener))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_done) {
            m_done = true;
            if (CGuardedPage::IsExternalLink(url) && m_opener)
                m_opener(url);
            QTimer::singleShot(0, this, &QObject::deleteLater);
        }
        return false;
    }

private:
    CGuardedPage::Opener m_opener;
    bool m_done = false;
};

} // namespace

CGuardedPage::CGuardedPage(QWebEngineProfile* profile, const CPageGuard* guard, Opener opener,
                           QObject* parent)
    : QWebEnginePage(profile, parent), m_guard(guard), m_opener(std::move(opener))
{
    // Nothing a page asks for is granted.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool CGuardedPage::IsExternalLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

bool CGuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        if (IsExternalLink(url) && m_opener)
            m_opener(url);
        return false;
    }
    if (m_guard != nullptr && !m_guard->IsAllowed(url))
        return false;
    // Frames inside the page load their own content; the page itself goes only where the view
    // sends it, never where a form, a refresh or a redirect would take it.
    if (!isMainFrame)
        return true;
    return type == NavigationTypeTyped || type == NavigationTypeReload;
}

QWebEnginePage* CGuardedPage::createWindow(WebWindowType)
{
    return new CLinkCatcher(profile(), m_opener, this);
}

QStringList CGuardedPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&)
{
    return {};
}

void CGuardedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                            const QString&)
{
}

} // namespace mendora
