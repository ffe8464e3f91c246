#include "Skin_graphiceengine.h"

#include <QWidget>

#include "ImageRegion.h"
#include "PageOpacity.h"

void TskinGraphiceEngine::ExtractStripFrame(QImage& target, const QImage& strip, int index,
                                            int count) const {
  if (count <= 0 || strip.isNull()) {
    target = QImage();
    return;
  }
  const int w = strip.width() / count;
  const int h = strip.height();
  if (w <= 0) {
    target = QImage();
    return;
  }
  // QImage::copy fills whatever lies outside the strip with 0, so an index past the last
  // frame reads no memory it should not.
  target = strip.copy(index * w, 0, w, h);
}

QRegion TskinGraphiceEngine::BuildWindowRegion(QWidget* window, const QImage& image) const {
  QRegion region = WindowRegionOf(image);
  if (window) ApplyWindowRegion(window, region);
  return region;
}

QRegion TskinGraphiceEngine::WindowRegionOf(const QImage& image) {
  if (image.isNull()) return QRegion();
  return RegionOutsideColor(image, image.pixel(0, 0));
}
