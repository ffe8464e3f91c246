#include "ImageRegion.h"

#include <cstring>
#include <vector>

QRegion RegionOutsideColor(const QImage& image, QRgb key) {
  if (image.isNull()) return QRegion();
  // Premultiplied pixels are converted too: their stored colour is scaled by their alpha,
  // so a half-transparent pixel of the key colour would not read as the key.
  const QImage pixels =
      image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
          ? image
          : image.convertToFormat(QImage::Format_RGB32);
  const int width = pixels.width();
  const int height = pixels.height();
  constexpr QRgb kRgbMask = 0x00FFFFFF;
  key &= kRgbMask;

  // QRegion::setRects takes the rectangles as they are, so they are handed over the way
  // Qt keeps a region itself: sorted by top then left, and a row whose runs repeat the
  // row above widens that band instead of starting a new one.
  std::vector<QRect> rects;
  size_t bandStart = 0;
  size_t bandCount = 0;
  int bandBottom = -1;
  const size_t rowBytes = static_cast<size_t>(width) * sizeof(QRgb);
  const QRgb* previous = nullptr;
  for (int y = 0; y < height; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    // Page backgrounds are mostly rows that repeat the row above; their runs are known.
    if (previous && std::memcmp(row, previous, rowBytes) == 0) {
      if (bandCount != 0 && bandBottom == y) {
        for (size_t i = 0; i < bandCount; ++i) rects[bandStart + i].setBottom(y);
        bandBottom = y + 1;
      }
      continue;
    }
    previous = row;
    const size_t rowStart = rects.size();
    int x = 0;
    while (x < width) {
      while (x < width && (row[x] & kRgbMask) == key) ++x;
      if (x == width) break;
      const int runStart = x;
      // A run that reaches the last column ends there, including that column.
      while (x < width && (row[x] & kRgbMask) != key) ++x;
      rects.emplace_back(runStart, y, x - runStart, 1);
    }

    const size_t rowCount = rects.size() - rowStart;
    bool sameAsBand = rowCount != 0 && rowCount == bandCount && bandBottom == y;
    for (size_t i = 0; sameAsBand && i < rowCount; ++i) {
      const QRect& above = rects[bandStart + i];
      const QRect& here = rects[rowStart + i];
      sameAsBand = above.left() == here.left() && above.right() == here.right();
    }
    if (sameAsBand) {
      rects.resize(rowStart);
      for (size_t i = 0; i < bandCount; ++i) rects[bandStart + i].setBottom(y);
      bandBottom = y + 1;
    } else if (rowCount != 0) {
      bandStart = rowStart;
      bandCount = rowCount;
      bandBottom = y + 1;
    } else {
      bandCount = 0;
    }
  }
  QRegion region;
  if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}
