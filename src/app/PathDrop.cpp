#include "app/PathDrop.h"

#include "wizard/ViewBottom.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace mendora {

CPathDrop::CPathDrop(QWidget* window) : QObject(window), m_window(window)
{
    // A drop goes to the first widget under it that takes drops, or to its window: the window
    // takes them, so that there always is one.
    window->setAcceptDrops(true);
    qApp->installEventFilter(this);
}

QString CPathDrop::DroppedPath(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return QString();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url.toLocalFile();
    return QString();
}

bool CPathDrop::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window)
        return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = DroppedPath(drop->mimeData());
    if (path.isEmpty())
        return false; // not a file: the widget does with it what it does
    if (drop->possibleActions() & Qt::CopyAction)
        drop->setDropAction(Qt::CopyAction);
    else if (drop->possibleActions() & Qt::LinkAction)
        drop->setDropAction(Qt::LinkAction);
    else {
        drop->ignore();
        return true;
    }
    drop->accept();
    if (type == QEvent::Drop) {
        // Once the drop is over: opening may ask a question or show the file dialog.
        QTimer::singleShot(0, m_window, [path] {
            if (CViewBottom* pane = CViewBottom::Instance())
                pane->OpenPath(path);
        });
    }
    return true;
}

} // namespace mendora
