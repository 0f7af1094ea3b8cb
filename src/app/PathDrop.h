// Files and folders dropped on the main window: the first local path of the drop is opened as
// if the user had picked it and pressed Scan (CViewBottom::OpenPath). The drop is taken wherever
// it lands on the window, also over the text fields and the page view, which would otherwise
// take it for themselves (as text, or as a page to show). Only a copy or a link is accepted,
// never a move, so the program that the drag came from never deletes what it dropped.
#pragma once

#include <QObject>
#include <QString>

class QMimeData;
class QWidget;

namespace mendora {

class CPathDrop : public QObject {
    Q_OBJECT
public:
    // Watches every drop on window's widgets from now on; goes with the window.
    explicit CPathDrop(QWidget* window);

    // The first local file or folder of a drop; empty when it holds none.
    static QString DroppedPath(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
};

} // namespace mendora
