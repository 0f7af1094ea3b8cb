/*
 * Shows one document in a WebEngine view that is only built on first use, with its own
 * off-the-record profile, a scheme handler serving .mhtml messages, a request guard, and scripts
 * and most web features turned off. ShowDocument and StopIfLoading may be called from any thread
 * and hand the work to the widget's own thread. m_expected holds the URL being awaited, so each
 * load reports DocumentLoaded once, true only on success. An event filter over the widget and
 * every child it gains drops key presses, context menus, right clicks and double clicks.
 */
#include "views/Htm.h"

#include "views/MessagePage.h"

#include <QApplication>
#include <QChildEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace mendora {

namespace {

// A function-local static: one opener is shared by every CHtm, and while it is empty links go to
// the desktop.
CHtm::LinkOpener& LinkOpenerHook()
{
    static CHtm::LinkOpener opener;
    return opener;
}

// Handed to each page as a plain function, so the hook is read at each click and a later
// SetLinkOpener takes effect at once.
void OpenLink(const QUrl& url)
{
    if (const CHtm::LinkOpener& opener = LinkOpenerHook())
        opener(url);
    else
        QDesktopServices::openUrl(url);
}

bool SameDocument(const QUrl& a, const QUrl& b)
{
    const auto form = QUrl::StripTrailingSlash | QUrl::NormalizePathSegments | QUrl::RemoveFragment;
    return a.adjusted(form) == b.adjusted(form);
}

} // namespace

// Only an empty layout is built here; the view and profile wait for EnsureView.
CHtm::CHtm(QWidget* parent) : QWidget(parent), CSingleView<CHtm>(this)
{
    setObjectName(QStringLiteral("CHtm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    WatchInput(this);
}

CHtm::~CHtm()
{
    // The page must go before its profile.
    delete m_view;
    // Deleting them here in this order, rather than leaving them to the destruction of this
    // widget's children, makes the view and page go first.
    delete m_page;
    delete m_profile;
}

void CHtm::SetLinkOpener(LinkOpener opener)
{
    LinkOpenerHook() = std::move(opener);
}

QWebEngineView* CHtm::WebView()
{
    EnsureView();
    return m_view;
}

void CHtm::EnsureView()
{
    // Runs once; every later call returns here.
    if (m_view != nullptr)
        return;
    StartPageEngine();
    // A profile of our own, off the record: no cache, no cookies kept, nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_messages = new CMessageSchemeHandler(this);
    // Messages registered through m_messages are served under kMessageScheme from this profile
    // alone.
    m_profile->installUrlSchemeHandler(kMessageScheme, m_messages);
    m_guard = new CPageGuard(m_messages, this);
    // m_guard is given the message handler and sees every request the page makes.
    m_profile->setUrlRequestInterceptor(m_guard);

    m_view = new QWebEngineView(this);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_page = new CGuardedPage(m_profile, m_guard, &OpenLink, this);

    QWebEngineSettings* settings = m_page->settings();
    using S = QWebEngineSettings;
    for (const S::WebAttribute off :
         {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard,
          S::JavascriptCanPaste, S::PluginsEnabled, S::LocalContentCanAccessRemoteUrls,
          S::LocalContentCanAccessFileUrls, S::LocalStorageEnabled, S::HyperlinkAuditingEnabled,
          S::AutoLoadIconsForPage, S::TouchIconsEnabled, S::DnsPrefetchEnabled, S::WebGLEnabled,
          S::Accelerated2dCanvasEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled,
          S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
          S::AllowWindowActivationFromJavaScript, S::PdfViewerEnabled, S::NavigateOnDropEnabled,
          S::FocusOnNavigationEnabled, S::SpatialNavigationEnabled})
        settings->setAttribute(off, false);
    // WebRTC may use only public network interfaces, and media plays only after a user gesture.
    settings->setAttribute(S::WebRTCPublicInterfacesOnly, true);
    settings->setAttribute(S::PlaybackRequiresUserGesture, true);
    // A clicked mailto: link must get as far as the page's navigation check, which hands it to
    // the desktop; nothing else of an unknown scheme goes anywhere.
    settings->setUnknownUrlSchemePolicy(S::AllowUnknownUrlSchemesFromUserInteraction);

    m_view->setPage(m_page);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &CHtm::OnLoadingChanged);
    layout()->addWidget(m_view);
    WatchInput(m_view);
}

bool CHtm::IsLoading() const
{
    return m_loading;
}

void CHtm::StopIfLoading()
{
    // From another thread the stop is posted, so it has not yet happened when this returns.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { StopNow(); }, Qt::QueuedConnection);
        return;
    }
    StopNow();
}

void CHtm::StopNow()
{
    if (!m_loading)
        return;
    if (m_page != nullptr)
        m_page->triggerAction(QWebEnginePage::Stop);
    // m_expected is already empty after a finished load, so a stop then emits no second signal.
    m_loading = false;
    // A load stopped before it got going reports nothing of its own.
    if (!m_expected.isEmpty()) {
        m_expected.clear();
        emit DocumentLoaded(false);
    }
}

QString CHtm::CurrentPath() const
{
    // The lock is needed because ShowDocument writes the path from any thread; this gives the
    // latest request even before its queued Show has run.
    QMutexLocker lock(&m_pathLock);
    return m_path;
}

void CHtm::ShowDocument(const QString& path, bool bypassCache)
{
    {
        QMutexLocker lock(&m_pathLock);
        m_path = path;
    }
    if (QThread::currentThread() != thread()) {
        // Set at once so IsLoading reports true while the queued Show is still waiting.
        m_loading = true;
        QMetaObject::invokeMethod(
            this, [this, path, bypassCache] { Show(path, bypassCache); }, Qt::QueuedConnection);
        return;
    }
    Show(path, bypassCache);
}

void CHtm::Show(const QString& path, bool bypassCache)
{
    EnsureView();
    // Stopping first lets an unfinished earlier load report false before m_expected names the new
    // one.
    StopNow();

    QUrl url;
    QString folder;
    m_unreadable = false;
    if (path.startsWith(QLatin1String(":/"))) {
        // A resource path like ":/help/index.htm" becomes "qrc:/help/index.htm".
        url = QUrl(QLatin1String("qrc") + path);
    } else if (path.endsWith(QLatin1String(".mhtml"), Qt::CaseInsensitive)) {
        // An empty URL from Register means the message cannot be read.
        url = m_messages->Register(path);
        if (url.isEmpty()) {
            // Not a message we can read: an empty page, reported as a failure.
            m_unreadable = true;
            url = QUrl(QStringLiteral("about:blank"));
        }
    } else {
        const QFileInfo file(path);
        url = QUrl::fromLocalFile(file.absoluteFilePath());
        folder = file.absolutePath();
    }

    // Only a page from a folder may load files, and only from that folder.
    m_guard->SetAllowedFolder(folder);
    m_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls,
                                     !folder.isEmpty());
    m_expected = url;
    m_loading = true;
    // A cache-bypassing reload happens only when the same document is already on the page;
    // otherwise the URL is loaded afresh.
    if (bypassCache && SameDocument(m_page->url(), url))
        m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
    else
        m_page->load(url);
}

void CHtm::OnLoadingChanged(const QWebEngineLoadingInfo& info)
{
    // Events for any URL but the awaited one, such as a load that was replaced, are ignored.
    if (m_expected.isEmpty() || !SameDocument(info.url(), m_expected))
        return;
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_loading = true;
        return;
    }
    // The about:blank shown for an unreadable message loads without error but still reports false
    // through m_unreadable.
    const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus &&
                    !info.isErrorPage() && !m_unreadable;
    // Cleared before emitting so each load reports exactly once.
    m_expected.clear();
    m_loading = false;
    emit DocumentLoaded(ok);
}

bool CHtm::IsSecondClick(const QMouseEvent& press)
{
    const QPoint where = press.globalPosition().toPoint();
    // A press counts as second within the double-click interval and the drag distance of the last
    // one: with a 400 ms interval, presses at 0 and 300 ms a pixel apart make a pair.
    const bool second = m_lastPress.has_value() &&
                        press.timestamp() - m_lastPress->time <
                            static_cast<quint64>(QApplication::doubleClickInterval()) &&
                        (where - m_lastPress->where).manhattanLength() <=
                            QApplication::startDragDistance();
    // After a pair the record is cleared, so a third press starts a new pair instead of making
    // another second click.
    if (second)
        m_lastPress.reset();
    else
        m_lastPress = Press{press.timestamp(), where};
    return second;
}

void CHtm::WatchInput(QObject* object)
{
    // Covers the children present now; children added later arrive through the ChildAdded case
    // below.
    object->installEventFilter(this);
    for (QObject* child : object->children())
        WatchInput(child);
}

bool CHtm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // WebEngine puts the widget that takes the input in after the first load.
        WatchInput(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::ShortcutOverride:
        // Claimed, so no shortcut fires; the key press that follows is dropped below.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::ContextMenu:
        // Returning true swallows the event, so neither the page nor any shortcut sees it.
        return true;
    case QEvent::MouseButtonDblClick: {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::RightButton)
            return true;
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton)
            return true;
        // WebEngine counts clicks itself from the presses it gets, so the second press of a
        // double click is dropped here as well as the double-click event.
        if (mouse->button() == Qt::LeftButton && IsSecondClick(*mouse))
            return true;
        break;
    }
    default:
        break;
    }
    // Events not dropped above, ChildAdded included, go on as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace mendora
