// Differential fuzzing of the run scan: any picture, any width, must give exactly the
// pixels Qt's own colour mask keeps. Bytes: width, then one byte per pixel choosing among
// a key colour, two inside colours and the key colour with another alpha.

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <cstdint>
#include <cstdlib>

#include "Skin_graphiceengine.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int width = 1 + data[0] % 40;
  const int height = static_cast<int>((size - 1) / width);
  if (height == 0 || height > 200) return 0;
  static const QRgb colours[4] = {0xFF204060, 0xFF204061, 0xFFFFFFFF, 0x7F204060};
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, colours[data[1 + y * width + x] % 4]);
  const QRgb key = image.pixel(0, 0) & 0xFFFFFF;

  // Qt compares whole pixels; give it the picture with alpha dropped, as ours reads it.
  QImage opaque = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      opaque.setPixel(x, y, 0xFF000000 | (image.pixel(x, y) & 0xFFFFFF));
  const QRegion qt(
      QBitmap::fromImage(opaque.createMaskFromColor(0xFF000000 | key, Qt::MaskInColor)));
  const QRegion ours = TskinGraphiceEngine::WindowRegionOf(image);
  if (!(ours ^ qt).isEmpty()) std::abort();
  for (const QRect& r : ours)
    if (r.left() < 0 || r.right() >= width || r.top() < 0 || r.bottom() >= height) std::abort();
  return 0;
}
