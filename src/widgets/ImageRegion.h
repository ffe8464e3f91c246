// Window shapes cut out of pictures by a key colour.
#pragma once

#include <QImage>
#include <QRegion>
#include <QRgb>

// The region of every pixel of `image` whose colour differs from `key`, colours compared
// on red, green and blue only (alpha ignored on both sides). Runs of inside pixels never
// span rows; rows with identical runs that follow each other share one band, as Qt keeps a
// region itself. A null image, or one made only of the key colour, gives the empty region.
// RGB32 and ARGB32 images are read as they are; others, premultiplied ones too, are
// converted to RGB32 first.
QRegion RegionOutsideColor(const QImage& image, QRgb key);
