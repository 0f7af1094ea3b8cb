// The folder pane: a caption over an empty tree with check boxes.
#pragma once

#include "views/SingleView.h"

#include <QWidget>

class QTreeWidget;

namespace mendora {

class CItemTreeView : public QWidget, public CSingleView<CItemTreeView> {
    Q_OBJECT

public:
    explicit CItemTreeView(QWidget* parent = nullptr);
    QTreeWidget* TreeControl() const { return m_tree; }
    void SetHeaderColors(const QColor& face, const QColor& text);
    // Deletes every node.
    void Clear();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTreeWidget* m_tree;
};

} // namespace mendora
