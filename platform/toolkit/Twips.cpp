/*
 * Converts twips to whole pixels for widget geometry, using the horizontal DPI on both axes.
 */
#include "platform/toolkit/Twips.h"

#include <QWidget>

#include <cmath>

namespace platform {

int TwipsToPixels(int twips, int logicalDpi)
{
    // Rounds to nearest: at 96 DPI, 7 twips give 0, 8 give 1.
    return static_cast<int>(std::lround(static_cast<double>(twips) * logicalDpi / 1440.0));
}

void PlaceTwips(QWidget& w, int left, int top, int width, int height)
{
    const int dpi = w.logicalDpiX();
    // Position and size round separately, so a right edge may shift by a pixel.
    w.setGeometry(TwipsToPixels(left, dpi), TwipsToPixels(top, dpi), TwipsToPixels(width, dpi),
                  TwipsToPixels(height, dpi));
}

void SizeClientTwips(QWidget& form, int width, int height)
{
    const int dpi = form.logicalDpiX();
    form.resize(TwipsToPixels(width, dpi), TwipsToPixels(height, dpi));
}

}  // namespace platform
