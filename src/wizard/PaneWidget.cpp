/*
 * Paints the pane: the whole rectangle in the fill colour, then the banner at the top left when it
 * is shown.
 */
#include "wizard/PaneWidget.h"

#include "wizard/WizardArtwork.h"

#include <QPainter>

namespace mendora {

CPaneWidget::CPaneWidget(QWidget* parent) : QWidget(parent), m_fill(wizardcolours::kPage)
{
    // Valid because paintEvent fills every pixel, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPaneWidget::SetFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void CPaneWidget::SetBannerShown(bool shown)
{
    if (m_banner == shown)
        return;
    m_banner = shown;
    update();
}

void CPaneWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_fill);
    if (m_banner) {
        // Built on the first paint and then shared by every pane.
        static const QPixmap banner = wizardart::Banner();
        p.drawPixmap(0, 0, banner);
    }
}

} // namespace mendora
