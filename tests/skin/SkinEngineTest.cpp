/*
 * Tests the skin graphics engine's two jobs: cutting one frame out of a strip of equal frames laid
 * side by side, and turning a picture into a window shape that leaves out every pixel of its key
 * colour. Picture builds images from text rows, so each region case reads as the shape it expects,
 * and Rects lists a region's rectangles in the order it iterates them. The region tests cover run
 * edges, banding of equal rows, alpha being ignored, any pixel format, exact agreement with Qt's
 * colour mask, and applying the shape to a widget.
 */
#include <gtest/gtest.h>

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QWidget>

#include "PageOpacity.h"
#include "SkinTestSupport.h"
#include "Skin_graphiceengine.h"

namespace {

// Every '.' in Picture becomes this colour, so the top-left pixel, which the engine and Qt's mask
// both take as the key, always has it.
constexpr QRgb kKey = 0xFF102030;
constexpr QRgb kInk = 0xFFE0E0E0;

// An image of `rows` written as text: '.' key colour, '#' ink. The top-left must be '.'.
QImage Picture(const std::vector<const char*>& rows) {
  // The width comes from the first row, and every row is read up to that width, so all rows must
  // be at least as long.
  QImage image(static_cast<int>(strlen(rows[0])), static_cast<int>(rows.size()),
               QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, rows[y][x] == '#' ? kInk : kKey);
  return image;
}

// Expected lists compare in iteration order: bands from top to bottom, each band's runs from left
// to right.
std::vector<QRect> Rects(const QRegion& region) {
  return {region.begin(), region.end()};
}

TEST(StripFrame, CutsEqualFramesAndDropsTheRemainder) {
  struct Case {
    int stripWidth;
    int frameWidth;
  };
  const TskinGraphiceEngine engine;
  // For 92/23 and 60/15 the four frames fill the strip; for 95/23 three padding pixels follow the
  // fourth frame and must appear in no frame; 3/0 is a strip narrower than four frames, where 3 /
  // 4 gives width 0.
  for (const Case& c : {Case{92, 23}, Case{95, 23}, Case{60, 15}, Case{3, 0}}) {
    const int w = c.frameWidth;
    const QImage strip = w > 0 ? skintest::Strip(w, 22, {Qt::red, Qt::green, Qt::blue, Qt::gray},
                                                 Qt::magenta, c.stripWidth - 4 * w)
                               : QImage(c.stripWidth, 22, QImage::Format_RGB32);
    for (int index = 0; index < 4; ++index) {
      SCOPED_TRACE(testing::Message() << "strip " << c.stripWidth << " frame " << index);
      QImage frame;
      engine.ExtractStripFrame(frame, strip, index, 4);
      if (w == 0) {
        EXPECT_TRUE(frame.isNull());
        continue;
      }
      ASSERT_EQ(frame.size(), QSize(w, 22));
      EXPECT_EQ(frame, strip.copy(index * w, 0, w, 22));
    }
  }
}

// The strip has four frames of 10, so 40 wide; frame 7 would start at x = 70, past its end.
TEST(StripFrame, IndexPastTheStripGivesAnEmptyFrameNotForeignPixels) {
  const QImage strip = skintest::Strip(10, 8, {Qt::red, Qt::green, Qt::blue, Qt::gray});
  QImage frame;
  TskinGraphiceEngine().ExtractStripFrame(frame, strip, 7, 4);
  ASSERT_EQ(frame.size(), QSize(10, 8));
  // Only the RGB part is checked: the frame must be black, not pixels taken from outside the
  // strip.
  EXPECT_EQ(frame.pixel(5, 4) & 0xFFFFFF, 0u);
}

TEST(WindowRegion, RunRules) {
  struct Case {
    const char* what;
    std::vector<const char*> rows;
    std::vector<QRect> rects;
  };
  // In the fifth case rows 0 and 1 are the same, so their runs merge into one rectangle two pixels
  // tall.
  const std::vector<Case> cases = {
      {"width 5: nothing past the last column",
       {".####", "#####"},
       {QRect(1, 0, 4, 1), QRect(0, 1, 5, 1)}},
      {"runs at the first and the last column",
       {".#..#", "#...#"},
       {QRect(1, 0, 1, 1), QRect(4, 0, 1, 1), QRect(0, 1, 1, 1), QRect(4, 1, 1, 1)}},
      {"a key-colour row adds nothing",
       {".##.", "....", ".##."},
       {QRect(1, 0, 2, 1), QRect(1, 2, 2, 1)}},
      {"a one-pixel gap", {".##.###"}, {QRect(1, 0, 2, 1), QRect(4, 0, 3, 1)}},
      {"equal rows share a band", {".##.", ".##.", "####"}, {QRect(1, 0, 2, 2), QRect(0, 2, 4, 1)}},
      {"a single inside pixel at the last column", {"...#"}, {QRect(3, 0, 1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rects(TskinGraphiceEngine::WindowRegionOf(Picture(c.rows))), c.rects);
  }
}

TEST(WindowRegion, OnlyTheKeyColourGivesNothing) {
  EXPECT_TRUE(TskinGraphiceEngine::WindowRegionOf(Picture({"....", "...."})).isEmpty());
  EXPECT_TRUE(TskinGraphiceEngine::WindowRegionOf(QImage()).isEmpty());
}

TEST(WindowRegion, ComparesColourNotAlphaAndTakesAnyFormat) {
  QImage image(4, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, 0xFF112233);
  // The key is compared on RGB alone, so alpha 0x80 still matches it.
  image.setPixel(1, 0, 0x80112233);  // the key colour, half transparent: still the key
  image.setPixel(2, 0, 0xFF112234);  // one step off in blue: inside
  image.setPixel(3, 0, 0xFF112233);
  EXPECT_EQ(Rects(TskinGraphiceEngine::WindowRegionOf(image)), std::vector{QRect(2, 0, 1, 1)});

  // An indexed picture must give the same shape, so pixels are compared by colour, not by their
  // stored index bytes.
  const QImage indexed = Picture({".#.#"}).convertToFormat(QImage::Format_Indexed8);
  EXPECT_EQ(Rects(TskinGraphiceEngine::WindowRegionOf(indexed)),
            (std::vector{QRect(1, 0, 1, 1), QRect(3, 0, 1, 1)}));
}

// The region must cover exactly the pixels Qt cuts from a colour mask, whatever the
// picture: holes, diagonals, repeated rows. (Qt's own rectangles are not always merged
// into bands, so the two are compared as point sets.)
TEST(WindowRegion, IdenticalToQtsOwnColourMask) {
  QImage page(426, 377, QImage::Format_RGB32);
  page.fill(kKey);
  {
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(QColor(40, 44, 52));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 426, 377), 14, 14);
    p.setBrush(QColor::fromRgb(kKey));
    p.drawEllipse(QPointF(200, 180), 60, 40);
  }
  // A fixed seed makes the noise the same on every run; about one pixel in three is key.
  QRandomGenerator random(42);
  QImage noise(37, 29, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x)
      noise.setPixel(x, y, random.bounded(3) == 0 ? kKey : kInk);
  noise.setPixel(0, 0, kKey);

  for (const QImage& image : {page, noise}) {
    const QRegion qt(
        QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, 0), Qt::MaskInColor)));
    const QRegion ours = TskinGraphiceEngine::WindowRegionOf(image);
    // An empty symmetric difference means both regions cover exactly the same pixels.
    EXPECT_TRUE((ours ^ qt).isEmpty());
    // Our rectangles may be fewer, because equal rows are merged into bands.
    EXPECT_LE(ours.rectCount(), qt.rectCount());
  }
}

TEST(WindowRegion, AppliedToTheWindowAndAllKeyHidesIt) {
  QWidget window;
  window.resize(4, 2);
  const TskinGraphiceEngine engine;
  engine.BuildWindowRegion(&window, Picture({".##.", "####"}));
  EXPECT_EQ(window.mask(), QRegion(1, 0, 2, 1) + QRegion(0, 1, 4, 1));

  // Qt takes an empty mask for "no mask"; an all-key picture must show nothing instead.
  engine.BuildWindowRegion(&window, Picture({"....", "...."}));
  EXPECT_FALSE(window.mask().isEmpty());
  // The mask is not empty, yet it misses the whole window, so nothing of it shows.
  EXPECT_FALSE(window.mask().intersects(window.rect()));
}

}  // namespace
