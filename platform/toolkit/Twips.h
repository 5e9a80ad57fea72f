#pragma once

#include <QRect>

class QWidget;

namespace platform {

// Layouts are designed in twips (1/1440 inch). Qt keeps the logical DPI at 96
// and puts any scaling into the device-pixel ratio, so converting with the
// logical DPI places children exactly at every scale.
int TwipsToPixels(int twips, int logicalDpi);

// Places `w` at (left, top) with the given size, all in twips relative to its
// parent.
void PlaceTwips(QWidget& w, int left, int top, int width, int height);

// Sets the client-area size of a top-level form, in twips.
void SizeClientTwips(QWidget& form, int width, int height);

}  // namespace platform
