#include "settings/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace settings {

QIcon AppIcon()
{
    // The SVG that the icon theme installs, compiled in: the window and the
    // launcher show the same drawing. Rendered here rather than through the
    // SVG icon engine plugin, which is a package of its own.
    QSvgRenderer svg(QStringLiteral(":/icons/sounds-setting.svg"));
    QIcon icon;
    if (!svg.isValid()) return icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        svg.render(&p);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace settings
