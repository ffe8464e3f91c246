// Cutting frames out of four-frame picture strips, and turning a picture into a window
// region.
#pragma once

#include <QImage>
#include <QRegion>

class QWidget;

class TskinGraphiceEngine {
 public:
  // target := frame `index` (0-based) of `strip`, whose `count` frames of equal width lie
  // side by side. The frame width is strip width / count, truncated; the rightmost
  // remainder columns are never part of a frame. The index is not checked: a frame beyond
  // the strip comes out transparent black. `count` <= 0 gives a null target.
  void ExtractStripFrame(QImage& target, const QImage& strip, int index, int count) const;

  // Makes `window`'s region the inside of `image` (see WindowRegionOf) and returns it.
  // The image is expected to have the window's size, in window coordinates.
  QRegion BuildWindowRegion(QWidget* window, const QImage& image) const;

  // The region of every pixel of `image` whose colour differs from its top-left pixel,
  // colours compared on red, green and blue only (alpha ignored). Runs of inside pixels
  // never span rows; rows with identical runs that follow each other share one band. A
  // null image, or one made only of the key colour, gives the empty region.
  static QRegion WindowRegionOf(const QImage& image);
};
