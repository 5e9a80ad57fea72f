#include "settings/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace settings {

namespace {

QPixmap Draw(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x5d, 0x9e));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QPainterPath speaker;
    speaker.moveTo(12, 25);
    speaker.lineTo(21, 25);
    speaker.lineTo(32, 15);
    speaker.lineTo(32, 49);
    speaker.lineTo(21, 39);
    speaker.lineTo(12, 39);
    speaker.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(speaker);
    QPen wave(Qt::white, 4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(28, 22, 14, 20), -50 * 16, 100 * 16);
    p.drawArc(QRectF(28, 14, 24, 36), -50 * 16, 100 * 16);
    return pm;
}

}  // namespace

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(Draw(size));
    return icon;
}

}  // namespace settings
