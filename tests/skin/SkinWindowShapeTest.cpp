/*
 * Tests how skin images are found in the language and English folders, turned into a page's window
 * shape, and restored when a page is made transparent or dragged. SkinFolders builds a temporary
 * Form tree with ChineseT and English folders; its Lookup searches the language folder first. Its
 * ScriptedDialogs member records each dialog the code under test raises, so a test can tell a loud
 * failure from a silent one. PageBackground draws a 426 x 377 page whose corners are the mask
 * colour. The region tests take Qt's mask bitmap as the oracle. PageStack adds a frameless page
 * with a shaper for the transparency and drag tests.
 */
#include <gtest/gtest.h>

#include <QBitmap>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include "ImageRegion.h"
#include "PageDrag.h"
#include "PageOpacity.h"
#include "ScriptedDialogs.h"
#include "SkinTestSupport.h"
#include "Skin_windowshape.h"
#include "TAdvShapeButton.h"
#include "TAdvShaper.h"

namespace {

// Two skin folders side by side, as beside the executable.
class SkinFolders : public testing::Test {
 protected:
  void SetUp() override {
    // Stops the test when the temporary folder could not be made, so no path below points nowhere.
    ASSERT_TRUE(root_.isValid());
    QDir(root_.path()).mkpath("Form/ChineseT");
    QDir(root_.path()).mkpath("Form/English");
    // Both paths end with '/', so an image name and ".png" are appended directly.
    own_ = root_.path() + "/Form/ChineseT/";
    english_ = root_.path() + "/Form/English/";
  }
  SkinImageLookup Lookup() const {
    // The lambda captures this, so a lookup must not outlive the fixture.
    return [this](const QString& name) { return FindSkinImage(own_, english_, name); };
  }

  QTemporaryDir root_;
  QString own_, english_;
  ScriptedDialogs dialogs_;
};

// A 426 x 377 page: the mask colour outside a rounded rectangle, dark inside.
QImage PageBackground(QColor inside = QColor(30, 34, 44)) {
  QImage image(426, 377, QImage::Format_RGB32);
  image.fill(QColor::fromRgb(SkinMaskColor));
  QPainter p(&image);
  // Antialiasing is off, so every pixel is exactly the mask colour or exactly the inside colour.
  // Blended edge pixels would count as inside.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(inside);
  p.drawRoundedRect(QRectF(0, 0, 426, 377), 12, 12);
  return image;
}

TEST_F(SkinFolders, LookupPrefersTheLanguageFolderThenEnglishThenNothing) {
  ASSERT_TRUE(skintest::WritePng(PageBackground(), english_ + "Button.png"));
  ASSERT_TRUE(skintest::WritePng(PageBackground(), english_ + "Radio.png"));
  ASSERT_TRUE(skintest::WritePng(PageBackground(), own_ + "Radio.png"));
  // A folder named like an image is not returned. A name found in neither folder gives an empty
  // string.
  QDir(own_).mkpath("WindowClose.png");  // a folder of that name is no image

  EXPECT_EQ(FindSkinImage(own_, english_, "Radio"), own_ + "Radio.png");
  EXPECT_EQ(FindSkinImage(own_, english_, "Button"), english_ + "Button.png");
  EXPECT_EQ(FindSkinImage(own_, english_, "WindowClose"), QString());
  EXPECT_EQ(FindSkinImage(own_, english_, "LengthButton"), QString());
}

TEST_F(SkinFolders, BackgroundShapesThePageAndRemembersItsRegion) {
  ASSERT_TRUE(skintest::WritePng(PageBackground(), english_ + kMainBackgroundImage + ".png"));
  QWidget page;
  page.resize(426, 377);
  auto* shaper = new TAdvShaper(&page);

  EXPECT_TRUE(LoadSkinBackground(shaper, kMainBackgroundImage, Lookup()));
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_EQ(shaper->geometry(), page.rect());
  EXPECT_EQ(shaper->MaskColor().rgb() & 0xFFFFFF, SkinMaskColor);
  ASSERT_TRUE(shaper->HasWindowRegion());
  const QRegion shape = page.mask();
  EXPECT_EQ(shape, shaper->WindowRegion());
  EXPECT_FALSE(shape.contains(QPoint(0, 0)));
  EXPECT_FALSE(shape.contains(QPoint(425, 376)));
  EXPECT_TRUE(shape.contains(QPoint(213, 188)));
  // With a 12-pixel corner radius the straight top edge starts at x 12, so (12, 0) is inside while
  // (0, 0) is cut off.
  EXPECT_TRUE(shape.contains(QPoint(12, 0)));
}

// The region is built by scanning rows; Qt's own way through a mask bitmap is the oracle.
// Speckles of the mask colour, half-transparent pixels of it and repeated rows give holes,
// runs at both edges and bands that do and do not merge.
TEST(ShaperRegion, MatchesQtsMaskBitmapRegion) {
  const QRgb key = SkinMaskColor | 0xFF000000;
  QImage image = PageBackground();
  // The fixed seed gives the same speckles on every run. A pixel is keyed when the top byte of the
  // state is below 40, about 16 in every 100 pixels of rows 40 to 199.
  uint32_t seed = 20261213;
  for (int y = 40; y < 200; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      if ((seed >> 24) < 40) image.setPixel(x, y, key);
    }
  }
  // Puts one hole per row at x equal to y, so no two rows in this band are alike.
  for (int y = 200; y < 260; ++y) image.setPixel(y, y, key);  // one pixel off per row
  QImage withAlpha = image.convertToFormat(QImage::Format_ARGB32);
  // An ARGB32 pixel of the mask colour with alpha 0x40; the last field of each case says it must
  // still be a hole.
  withAlpha.setPixel(100, 300, (SkinMaskColor & 0xFFFFFF) | 0x40000000);
  // Premultiplied, a pixel keeps its colour exactly only at some alphas: a third is one.
  QImage faintThird = withAlpha;
  faintThird.setPixel(100, 300, (SkinMaskColor & 0xFFFFFF) | 0x55000000);

  const struct {
    QImage picture;
    bool faintKeyIsHole;
  } cases[] = {{image, false},
               {withAlpha, true},
               {faintThird.convertToFormat(QImage::Format_ARGB32_Premultiplied), true}};
  for (const auto& [picture, faintKeyIsHole] : cases) {
    // The oracle compares whole opaque pixels, so it runs on the RGB32 conversion against the key
    // with full alpha.
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32);
    const QRegion expected(QBitmap::fromImage(opaque.createMaskFromColor(key, Qt::MaskInColor)));
    QWidget page;
    page.resize(picture.size());
    auto* shaper = new TAdvShaper(&page);
    shaper->SetMask(picture);
    shaper->SetMaskColor(QColor::fromRgb(SkinMaskColor));
    EXPECT_EQ(shaper->WindowRegion(), expected);
    // RegionOutsideColor must agree for each pixel format; the format is printed on failure.
    EXPECT_EQ(RegionOutsideColor(picture, key), expected) << picture.format();
    // Case one has no faint pixel, so (100, 300) lies inside the dark page; in the other two cases
    // it is a hole.
    EXPECT_EQ(shaper->WindowRegion().contains(QPoint(100, 300)), !faintKeyIsHole);
  }
}

TEST_F(SkinFolders, BackgroundWithoutTheMaskColourLeavesThePageRectangular) {
  QImage plain(426, 377, QImage::Format_RGB32);
  plain.fill(QColor(30, 34, 44));
  ASSERT_TRUE(skintest::WritePng(plain, english_ + "MousePair_Background.png"));
  QWidget page;
  page.resize(426, 377);
  auto* shaper = new TAdvShaper(&page);
  EXPECT_TRUE(LoadSkinBackground(shaper, "MousePair_Background", Lookup()));
  // With no pixel of the mask colour, the mask is the whole rectangle rather than empty.
  EXPECT_EQ(page.mask(), QRegion(page.rect()));
}

TEST_F(SkinFolders, MissingImagesLeaveTheDesignLookSilently) {
  QWidget page;
  page.resize(426, 377);
  auto* shaper = new TAdvShaper(&page);
  TAdvShapeButton button(&page);
  button.resize(72, 22);

  EXPECT_TRUE(LoadSkinBackground(shaper, "MultiPairMain_Background", Lookup()));
  EXPECT_TRUE(SkinShapeButton(&button, FindSkinImage(own_, english_, "Button")));
  EXPECT_TRUE(SkinShapeButton(&button, english_ + "Nothing.png"));

  // Missing images raise no dialog. The page stays unmasked (an empty region), and the button
  // keeps its size with no picture.
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_TRUE(shaper->Mask().isNull());
  EXPECT_FALSE(shaper->HasWindowRegion());
  EXPECT_TRUE(page.mask().isEmpty());
  EXPECT_EQ(button.size(), QSize(72, 22));
  EXPECT_TRUE(button.Picture().isNull());
}

TEST_F(SkinFolders, AnImageThatDoesNotDecodeIsReportedAndChangesNothing) {
  // The PNG signature followed by junk fails to decode, and so does the empty Button.png below.
  ASSERT_TRUE(skintest::WriteBytes(english_ + "MultiPairForm_Background.png",
                                   QByteArray("\x89PNG\r\n\x1a\n garbage", 17)));
  ASSERT_TRUE(skintest::WriteBytes(english_ + "Button.png", QByteArray()));
  QWidget page;
  auto* shaper = new TAdvShaper(&page);
  TAdvShapeButton button(&page);
  button.resize(52, 22);

  EXPECT_FALSE(LoadSkinBackground(shaper, "MultiPairForm_Background", Lookup()));
  EXPECT_FALSE(SkinShapeButton(&button, english_ + "Button.png"));

  // Each failure raises one Exception dialog naming its file, in the order loaded. The shaper and
  // button are left unchanged.
  ASSERT_EQ(dialogs_.calls().size(), 2u);
  EXPECT_EQ(dialogs_.calls()[0].kind, ScriptedDialogs::Call::Exception);
  EXPECT_TRUE(dialogs_.calls()[0].text.contains("MultiPairForm_Background.png"));
  EXPECT_TRUE(dialogs_.calls()[1].text.contains("Button.png"));
  EXPECT_TRUE(shaper->Mask().isNull());
  EXPECT_FALSE(shaper->HasWindowRegion());
  EXPECT_EQ(button.size(), QSize(52, 22));
}

TEST_F(SkinFolders, ButtonTakesOneFrameSizeAndFourStatePictures) {
  // With 3 extra columns the strip is 95 wide, and 95 / 4 still gives 23-pixel frames.
  for (int extra : {0, 3}) {
    SCOPED_TRACE(extra);
    const QImage strip =
        skintest::Strip(23, 22, {Qt::red, Qt::green, Qt::blue, Qt::gray}, Qt::magenta, extra);
    // Decoded as PNG whatever the file is called.
    ASSERT_TRUE(strip.save(english_ + "Strip.img", "PNG"));
    TAdvShapeButton button;
    button.resize(72, 22);
    ASSERT_TRUE(SkinShapeButton(&button, english_ + "Strip.img"));
    EXPECT_EQ(button.size(), QSize(23, 22));
    const QImage* pictures[] = {&button.Picture(), &button.PictureHot(), &button.PictureDown(),
                                &button.PictureDisabled()};
    const QRgb centres[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                            QColor(Qt::gray).rgb()};
    // The frames map in order to normal, hot, down and disabled. (11, 11) lies in each coloured
    // square, and (0, 0) keeps the key colour.
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(pictures[k]->size(), QSize(23, 22));
      EXPECT_EQ(pictures[k]->pixel(11, 11), centres[k]) << "frame " << k;
      EXPECT_EQ(pictures[k]->pixel(0, 0), QColor(Qt::magenta).rgb());
    }
  }
}

TEST_F(SkinFolders, AStripTooNarrowForFourFramesKeepsTheButtonUsable) {
  // A 3-pixel strip gives frames 0 wide, so the button keeps its size and skinning still reports
  // success.
  QImage narrow(3, 22, QImage::Format_RGB32);
  narrow.fill(Qt::red);
  ASSERT_TRUE(skintest::WritePng(narrow, english_ + "Button.png"));
  TAdvShapeButton button;
  button.resize(52, 22);
  EXPECT_TRUE(SkinShapeButton(&button, english_ + "Button.png"));
  EXPECT_EQ(button.size(), QSize(52, 22));
}

class PageStack : public SkinFolders {
 protected:
  void SetUp() override {
    SkinFolders::SetUp();
    page_.setWindowFlag(Qt::FramelessWindowHint);
    page_.resize(426, 377);
    // The shaper is a child of page_, which deletes it.
    shaper_ = new TAdvShaper(&page_);
  }
  QWidget page_;
  TAdvShaper* shaper_ = nullptr;
};

TEST_F(PageStack, TransparentPageStaysShownAndGetsItsShapeBack) {
  ASSERT_TRUE(skintest::WritePng(PageBackground(), english_ + "KeyboardPair_Background.png"));
  ASSERT_TRUE(LoadSkinBackground(shaper_, "KeyboardPair_Background", Lookup()));
  page_.show();
  const QRegion shape = shaper_->WindowRegion();

  // A transparent page stays visible with opacity 0. Its mask is non-empty but lies wholly outside
  // the page rectangle.
  SetPageTransparent(&page_, true);
  EXPECT_TRUE(page_.isVisible());
  EXPECT_TRUE(IsPageTransparent(&page_));
  EXPECT_EQ(page_.windowOpacity(), 0.0);
  EXPECT_FALSE(page_.mask().isEmpty());
  EXPECT_FALSE(page_.mask().intersects(page_.rect()));

  SetPageTransparent(&page_, true);  // twice changes nothing
  EXPECT_FALSE(page_.mask().intersects(page_.rect()));

  SetPageTransparent(&page_, false);
  EXPECT_TRUE(page_.isVisible());
  EXPECT_EQ(page_.windowOpacity(), 1.0);
  // Restoring brings back opacity 1 and the exact region the shaper built.
  EXPECT_EQ(page_.mask(), shape);
}

TEST_F(PageStack, UnshapedPageComesBackWithoutAMask) {
  page_.show();
  SetPageTransparent(&page_, true);
  SetPageTransparent(&page_, false);
  // A page that was never shaped comes back with no mask at all.
  EXPECT_TRUE(page_.mask().isEmpty());
  EXPECT_EQ(page_.windowOpacity(), 1.0);
}

TEST_F(PageStack, ShapingWhileTransparentWaitsForTheRestore) {
  page_.show();
  SetPageTransparent(&page_, true);
  ASSERT_TRUE(skintest::WritePng(PageBackground(), english_ + "MousePair_Background.png"));
  // A shape loaded while transparent does not replace the off-page mask; it is applied only on
  // restore.
  ASSERT_TRUE(LoadSkinBackground(shaper_, "MousePair_Background", Lookup()));
  EXPECT_FALSE(page_.mask().intersects(page_.rect()));
  SetPageTransparent(&page_, false);
  EXPECT_EQ(page_.mask(), shaper_->WindowRegion());
}

// Without a window manager the page follows the mouse itself.
TEST_F(PageStack, LeftButtonOnTheBackgroundDragsThePage) {
  page_.move(100, 80);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  const QPoint start = page_.pos();

  QTest::mousePress(shaper_, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(shaper_, QPoint(80, 90));
  QTest::mouseRelease(shaper_, Qt::LeftButton, {}, QPoint(80, 90));
  // Pressing at (50, 50) and releasing at (80, 90) moves the page by (30, 40).
  EXPECT_EQ(page_.pos(), start + QPoint(30, 40));

  // After the release, moving the mouse no longer moves the page; nor does the right button.
  QTest::mouseMove(shaper_, QPoint(10, 10));
  QTest::mousePress(shaper_, Qt::RightButton, {}, QPoint(20, 20));
  QTest::mouseMove(shaper_, QPoint(60, 60));
  QTest::mouseRelease(shaper_, Qt::RightButton, {}, QPoint(60, 60));
  EXPECT_EQ(page_.pos(), start + QPoint(30, 40));
}

}  // namespace
