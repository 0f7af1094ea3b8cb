#include "wizard/PaneWidget.h"

#include <QPainter>

namespace mendora {

CPaneWidget::CPaneWidget(QWidget* parent) : QWidget(parent), m_fill(wizardcolours::kPage)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPaneWidget::SetFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void CPaneWidget::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_fill);
}

} // namespace mendora
