/*
 * Paints the wizard's pictures with QPainter instead of loading them. The banner is a horizontal
 * blue gradient with three translucent waves, a dark bottom rule, an envelope emblem and a title
 * with a drop shadow. Button pictures are drawn into a transparent 24 x 24 pixmap, chosen by image
 * number; arrows, a tick and a stop sign cover the four known numbers.
 */
#include "wizard/WizardArtwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace mendora::wizardart {

namespace {

// A closed envelope with a sheet of paper rising out of it, the banner's emblem.
void DrawEmblem(QPainter& p, const QRectF& r)
{
    // The pen, brush and hints are saved and restored so the emblem's drawing settings do not
    // carry over into the banner's text.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // the sheet
    const QRectF sheet(r.left() + r.width() * 0.18, r.top(), r.width() * 0.64, r.height() * 0.7);
    p.setPen(QPen(QColor(90, 110, 140), 1.5));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(sheet);
    p.setPen(QPen(QColor(150, 170, 200), 2));
    for (int i = 1; i <= 4; ++i) {
        // The four ruled lines fall at 1/6 to 4/6 of the sheet's height, inset 8 px from each
        // side.
        const qreal y = sheet.top() + sheet.height() * i / 6.0;
        p.drawLine(QPointF(sheet.left() + 8, y), QPointF(sheet.right() - 8, y));
    }
    // the envelope
    const QRectF body(r.left(), r.top() + r.height() * 0.42, r.width(), r.height() * 0.58);
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, QColor(255, 226, 120));
    fill.setColorAt(1, QColor(236, 178, 40));
    p.setPen(QPen(QColor(140, 96, 10), 2));
    p.setBrush(fill);
    p.drawRect(body);
    QPolygonF flap;
    // The flap is an open V from the top corners down to 55% of the body's height.
    flap << body.topLeft() << QPointF(body.center().x(), body.top() + body.height() * 0.55)
         << body.topRight();
    p.drawPolyline(flap);
    p.drawLine(body.bottomLeft(), QPointF(body.left() + body.width() * 0.4, body.top() + body.height() * 0.45));
    p.drawLine(body.bottomRight(), QPointF(body.right() - body.width() * 0.4, body.top() + body.height() * 0.45));
    p.restore();
}

void Arrow(QPainter& p, bool right, const QColor& face, const QColor& edge)
{
    // The shape is a right-pointing arrow on the 24 px grid: the shaft runs from x 3 to 12 at y 9
    // to 15, and the head runs out to a tip at (21, 12).
    QPolygonF shape;
    shape << QPointF(3, 9) << QPointF(12, 9) << QPointF(12, 3) << QPointF(21, 12) << QPointF(12, 21)
          << QPointF(12, 15) << QPointF(3, 15);
    if (!right) {
        // Mirroring about x = 12 turns the arrow left; the tip (21, 12) becomes (3, 12).
        for (QPointF& pt : shape)
            pt.setX(24 - pt.x());
    }
    p.setPen(QPen(edge, 1.2));
    // The gradient runs top to bottom over the arrow's height, from a lighter face colour down to
    // the face colour.
    QLinearGradient g(0, 3, 0, 21);
    g.setColorAt(0, face.lighter(140));
    g.setColorAt(1, face);
    p.setBrush(g);
    p.drawPolygon(shape);
}

} // namespace

QPixmap Banner()
{
    QPixmap pm(kBannerWidth, kBannerHeight);
    QPainter p(&pm);
    QLinearGradient sky(0, 0, kBannerWidth, 0);
    sky.setColorAt(0.0, QColor(22, 64, 140));
    sky.setColorAt(0.55, QColor(58, 118, 205));
    sky.setColorAt(1.0, QColor(126, 185, 240));
    p.fillRect(pm.rect(), sky);

    // soft waves across the lower half
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        QPainterPath wave;
        // The three waves start at y 110, 126 and 142 with alpha 28, 42 and 56, so each lower wave
        // is whiter.
        const qreal base = 110 + i * 16;
        wave.moveTo(0, base);
        wave.cubicTo(260, base - 40, 620, base + 36, kBannerWidth, base - 18);
        wave.lineTo(kBannerWidth, kBannerHeight);
        wave.lineTo(0, kBannerHeight);
        wave.closeSubpath();
        p.fillPath(wave, QColor(255, 255, 255, 28 + i * 14));
    }
    // the line that parts the banner from the page
    p.fillRect(0, kBannerHeight - 3, kBannerWidth, 3, QColor(16, 48, 110));

    DrawEmblem(p, QRectF(34, 30, 96, 96));

    QFont title(QStringLiteral("Sans Serif"));
    title.setPixelSize(38);
    title.setBold(true);
    p.setFont(title);
    // The title is drawn first in translucent black, 2 px right and down, then in white on top of
    // it to give a shadow.
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(QPointF(162, 80), QStringLiteral("Mendora for Outlook Express"));
    p.setPen(QColor(255, 255, 255));
    p.drawText(QPointF(160, 78), QStringLiteral("Mendora for Outlook Express"));

    QFont sub(QStringLiteral("Sans Serif"));
    sub.setPixelSize(17);
    p.setFont(sub);
    p.setPen(QColor(225, 238, 255));
    p.drawText(QPointF(162, 110), QStringLiteral("Recover existing and deleted e-mail from Outlook Express mailboxes"));
    p.end();
    return pm;
}

QPixmap ButtonPicture(int image)
{
    QPixmap pm(kButtonImageSize, kButtonImageSize);
    // The pixmap is cleared to transparent first, so an unknown image number yields an empty
    // picture.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (image) {
    case ImageBack:
        Arrow(p, false, QColor(40, 110, 210), QColor(16, 52, 120));
        break;
    case ImageNext:
        Arrow(p, true, QColor(40, 160, 60), QColor(18, 86, 28));
        break;
    case ImageFinish: {
        QPainterPath tick;
        tick.moveTo(4, 13);
        tick.lineTo(10, 19);
        tick.lineTo(20, 5);
        // The tick is stroked twice, first wide and dark and then narrower and light, which gives
        // it a dark outline.
        p.setPen(QPen(QColor(18, 86, 28), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
        p.setPen(QPen(QColor(70, 190, 80), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
        break;
    }
    case ImageStop: {
        QPolygonF octagon;
        octagon << QPointF(8, 2) << QPointF(16, 2) << QPointF(22, 8) << QPointF(22, 16)
                << QPointF(16, 22) << QPointF(8, 22) << QPointF(2, 16) << QPointF(2, 8);
        p.setPen(QPen(QColor(120, 10, 10), 1.2));
        p.setBrush(QColor(215, 35, 35));
        p.drawPolygon(octagon);
        // A white bar across the middle of the octagon.
        p.fillRect(QRectF(6.5, 10.5, 11, 3), Qt::white);
        break;
    }
    default:
        break;
    }
    p.end();
    return pm;
}

} // namespace mendora::wizardart
