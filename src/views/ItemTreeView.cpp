#include "views/ItemTreeView.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace mendora {

CItemTreeView::CItemTreeView(QWidget* parent)
    : QWidget(parent), CSingleView<CItemTreeView>(this), m_tree(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("CItemTreeView"));
    m_tree->setObjectName(QStringLiteral("FolderTree"));
    m_tree->setHeaderLabel(QStringLiteral("Folders"));
    m_tree->setFrameShape(QFrame::NoFrame);
}

void CItemTreeView::SetHeaderColors(const QColor& face, const QColor& text)
{
    m_tree->header()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background: %1; color: %2; border: 0px; "
                       "border-right: 1px solid %3; border-bottom: 1px solid %3; padding: 2px 4px; }")
            .arg(face.name(), text.name(), face.darker(140).name()));
}

void CItemTreeView::Clear()
{
    m_tree->clear();
}

void CItemTreeView::resizeEvent(QResizeEvent*)
{
    m_tree->setGeometry(rect());
}

} // namespace mendora
