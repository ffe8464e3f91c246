#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "ScriptedDialogs.h"
#include "SkinTestSupport.h"
#include "Skin_radiobutton.h"
#include "TAdvShapeButton.h"

namespace {

const QColor kFrames[4] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200),
                           QColor(128, 128, 128)};
const QColor kPage(24, 30, 44);

// A page with a plain background image and one or two radio buttons, skinned as the
// wizard's pages do it (strip "Radio", the page background, spacing 12).
class RadioPage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    page_.resize(426, 377);
    QImage background(426, 377, QImage::Format_RGB32);
    background.fill(kPage);
    // A mark on the background under the first button, to see the right part is copied.
    background.setPixel(24 + 30, 104 + 1, qRgb(250, 250, 0));
    ASSERT_TRUE(skintest::WritePng(background, Path("Background.png")));
  }
  QString Path(const QString& name) const { return dir_.path() + "/" + name; }
  void WriteStrip(int frameWidth, int height) {
    const QImage strip =
        skintest::Strip(frameWidth, height, {kFrames[0], kFrames[1], kFrames[2], kFrames[3]});
    ASSERT_TRUE(skintest::WritePng(strip, Path("Radio.png")));
  }
  QRadioButton* AddRadio(const QString& caption, QPoint at, const QFont& font) {
    auto* radio = new QRadioButton(caption, &page_);
    radio->move(at);
    radio->resize(153, 17);
    radio->setFont(font);
    QPalette palette = radio->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    radio->setPalette(palette);
    return radio;
  }
  // Paints the control as the screen would, and keeps the picture for people to look at.
  QImage Render(QRadioButton* radio, const QString& name) {
    QImage image = radio->grab().toImage();
    image.save(skintest::RenderFolder() + name + ".png");
    return image;
  }

  QTemporaryDir dir_;
  QWidget page_;
  ScriptedDialogs dialogs_;
};

// A font of exactly `height` pixels of line height (first DejaVu Sans size that gives it).
QFont FontOfHeight(int height) {
  for (int size = 6; size < 40; ++size) {
    QFont font("DejaVu Sans");
    font.setPixelSize(size);
    if (QFontMetrics(font).height() == height) return font;
  }
  ADD_FAILURE() << "no font size gives a line height of " << height;
  return QFont();
}

// A caption and font whose width is exactly `width` pixels.
std::pair<QString, QFont> CaptionOfWidth(int width) {
  for (const char* text : {"Mouse", "Pair", "Yes", "No", "mouse", "OK", "Next"}) {
    for (int size = 6; size < 40; ++size) {
      QFont font("DejaVu Sans");
      font.setPixelSize(size);
      if (QFontMetrics(font).horizontalAdvance(text) == width) return {text, font};
    }
  }
  ADD_FAILURE() << "no caption of width " << width;
  return {};
}

QColor Centre(const QImage& picture, int frameWidth, int height) {
  return picture.pixelColor(frameWidth / 2, height / 2);
}

TEST_F(RadioPage, CaptionBesideATallerStripIsCentredAndTheControlTakesThePictureSize) {
  WriteStrip(20, 20);
  const QFont font = FontOfHeight(13);
  QRadioButton* radio = AddRadio("Pair", QPoint(24, 104), font);
  TskinRadioButton skin(radio);
  ASSERT_TRUE(skin.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  const QImage shown = Render(radio, "caption-13-strip-20");

  const int tw = QFontMetrics(font).horizontalAdvance("Pair");
  EXPECT_EQ(radio->size(), QSize(20 + 12 + tw, 20));
  const QImage& picture = skin.ComposedImage();
  ASSERT_EQ(picture.size(), radio->size());
  EXPECT_EQ(shown.copy(0, 0, picture.width(), picture.height()).convertToFormat(picture.format()),
            picture);

  // The caption is drawn at (20 + 12, 3), on the page background copied from under the
  // control (its mark at page 54,105 lands on 30,1).
  QImage expected(picture.size(), QImage::Format_RGB32);
  expected.fill(kPage);
  expected.setPixel(30, 1, qRgb(250, 250, 0));
  {
    QPainter p(&expected);
    p.drawImage(0, 0, skintest::Strip(20, 20, {kFrames[0]}));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(32, 3, tw, 13), Qt::AlignLeft | Qt::AlignTop, "Pair");
  }
  EXPECT_EQ(picture, expected);
}

TEST_F(RadioPage, WidthIsOneFramePlusSpacingPlusCaption) {
  WriteStrip(15, 16);  // a strip 60 wide
  const auto [caption, font] = CaptionOfWidth(40);
  QRadioButton* radio = AddRadio(caption, QPoint(24, 151), font);
  TskinRadioButton skin(radio);
  ASSERT_TRUE(skin.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  Render(radio, "strip-60-caption-40");

  EXPECT_EQ(radio->width(), 67);
  // Nothing but background between the frame and x = 27, ink from there on.
  const QImage& picture = skin.ComposedImage();
  int firstInk = picture.width();
  for (int x = 15; x < picture.width(); ++x)
    for (int y = 0; y < picture.height(); ++y)
      if (picture.pixelColor(x, y) != kPage) firstInk = std::min(firstInk, x);
  EXPECT_GE(firstInk, 27);
  EXPECT_LE(firstInk, 29);  // a glyph's left bearing is a pixel or two
}

TEST_F(RadioPage, FrameAndCaptionColourFollowTheState) {
  WriteStrip(18, 18);
  QFont font("DejaVu Sans");
  font.setPixelSize(16);
  // A full-block caption paints solid pixels of exactly the caption colour.
  QRadioButton* radio = AddRadio(QString(3, QChar(0x2588)), QPoint(24, 104), font);
  TskinRadioButton skin(radio);
  ASSERT_TRUE(skin.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  EXPECT_EQ(skin.normalTextColor, QColor(Qt::white));  // the control's font colour
  skin.normalTextColor = QColor(250, 250, 250);
  skin.hotTextColor = QColor(255, 200, 0);
  skin.checkedTextColor = QColor(0, 220, 255);

  struct Case {
    const char* name;
    bool checked, hot, enabled;
    int frame;
    QColor caption;
  };
  const Case cases[] = {
      {"unchecked", false, false, true, 0, skin.normalTextColor},
      {"unchecked-hot", false, true, true, 1, skin.hotTextColor},
      {"checked", true, false, true, 2, skin.checkedTextColor},
      {"checked-hot", true, true, true, 2, skin.hotTextColor},
      {"disabled", false, false, false, 3, QColor(128, 0, 0)},
      {"disabled-checked-hot", true, true, false, 3, QColor(128, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    radio->setEnabled(true);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(radio, &leave);
    radio->setChecked(c.checked);
    if (c.hot) {
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QCoreApplication::sendEvent(radio, &enter);
    }
    radio->setEnabled(c.enabled);
    const QImage shown = Render(radio, QString("state-") + c.name);
    EXPECT_EQ(skin.Hot(), c.hot);
    EXPECT_EQ(Centre(shown, 18, 18), kFrames[c.frame]);
    EXPECT_EQ(shown.pixelColor(18 + 12 + 6, radio->height() / 2), c.caption);
  }
}

TEST_F(RadioPage, KeyColourOfTheFrameIsCutFromTheControl) {
  WriteStrip(18, 18);
  QRadioButton* radio = AddRadio("Mouse", QPoint(24, 151), QFont("DejaVu Sans", 9));
  TskinRadioButton skin(radio);
  ASSERT_TRUE(skin.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  Render(radio, "region");
  const QRegion shape = radio->mask();
  EXPECT_FALSE(shape.contains(QPoint(0, 0)));  // key colour at the frame's corner
  EXPECT_TRUE(shape.contains(QPoint(9, 9)));   // the mark
  EXPECT_TRUE(shape.contains(QPoint(40, 8)));  // caption and background
  EXPECT_EQ(skin.RegionBuildCount(), 1);
}

TEST_F(RadioPage, ClickingKeepsTheControlsOwnBehaviourAndRepaintsBoth) {
  WriteStrip(18, 18);
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  QRadioButton* keyboard = AddRadio("Keyboard", QPoint(24, 104), font);
  QRadioButton* mouse = AddRadio("Mouse", QPoint(24, 151), font);
  TskinRadioButton skinKeyboard(keyboard), skinMouse(mouse);
  ASSERT_TRUE(skinKeyboard.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  ASSERT_TRUE(skinMouse.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  QSignalSpy mouseClicks(mouse, &QAbstractButton::clicked);

  QTest::mouseClick(keyboard, Qt::LeftButton, {}, QPoint(9, 9));
  QTest::mouseClick(mouse, Qt::LeftButton, {}, QPoint(9, 9));
  EXPECT_EQ(mouseClicks.count(), 1);
  EXPECT_TRUE(mouse->isChecked());
  EXPECT_FALSE(keyboard->isChecked());
  // Both were composed again at once: the clicked one checked, the other one back to
  // unchecked (hot, if the mouse left it without a leave).
  EXPECT_EQ(Centre(skinMouse.ComposedImage(), 18, 18), kFrames[2]);
  const QColor keyboardFrame = Centre(skinKeyboard.ComposedImage(), 18, 18);
  EXPECT_TRUE(keyboardFrame == kFrames[0] || keyboardFrame == kFrames[1]);

  // The keyboard works as before: arrow keys move the choice within the group.
  page_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page_));
  mouse->setFocus();
  QTest::keyClick(mouse, Qt::Key_Up);
  EXPECT_TRUE(keyboard->isChecked());
  EXPECT_EQ(Centre(skinKeyboard.ComposedImage(), 18, 18), kFrames[2]);
}

TEST_F(RadioPage, CaptionChangesRebuildTheRegionAlsoAcrossButtons) {
  WriteStrip(18, 18);
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  QRadioButton* yes = AddRadio("Yes", QPoint(32, 216), font);
  QRadioButton* no = AddRadio("No", QPoint(96, 216), font);
  TskinRadioButton skinYes(yes), skinNo(no);
  ASSERT_TRUE(skinYes.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  ASSERT_TRUE(skinNo.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));

  skinYes.PaintSkin();
  skinYes.PaintSkin();
  EXPECT_EQ(skinYes.RegionBuildCount(), 1);  // same caption: built once

  const int widthBefore = yes->width();
  yes->setText("Yes, it works");  // Qt sends no event for this: the next paint sees it
  yes->grab();
  EXPECT_GE(skinYes.RegionBuildCount(), 2);
  EXPECT_GT(yes->width(), widthBefore);
  EXPECT_GT(yes->mask().boundingRect().right(), widthBefore);

  // The last painted caption is one for all buttons: painting in turn rebuilds each time.
  const int yesBuilds = skinYes.RegionBuildCount(), noBuilds = skinNo.RegionBuildCount();
  skinNo.PaintSkin();
  skinYes.PaintSkin();
  skinNo.PaintSkin();
  EXPECT_EQ(skinYes.RegionBuildCount(), yesBuilds + 1);
  EXPECT_EQ(skinNo.RegionBuildCount(), noBuilds + 2);
  EXPECT_EQ(TskinRadioButton::LastPaintedCaption(), "No");
}

TEST_F(RadioPage, CaptionKeepsItsMeasuredSizeWhateverTheBackgroundsResolution) {
  WriteStrip(18, 18);
  QImage background(426, 377, QImage::Format_RGB32);
  background.fill(kPage);
  background.setDotsPerMeterX(11811);  // 300 dpi, stored in the PNG
  background.setDotsPerMeterY(11811);
  ASSERT_TRUE(skintest::WritePng(background, Path("HighDpi.png")));
  // The same caption in a point-size font over a plain 96 dpi background and over the
  // 300 dpi one must come out the same.
  QRadioButton* high = AddRadio("Mouse", QPoint(24, 151), QFont("DejaVu Sans", 9));
  QRadioButton* plain = AddRadio("Mouse", QPoint(24, 151), QFont("DejaVu Sans", 9));
  TskinRadioButton skinHigh(high), skinPlain(plain);
  ASSERT_TRUE(skinHigh.SetSkinImages(Path("Radio.png"), Path("HighDpi.png"), 12));
  ASSERT_TRUE(skinPlain.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  skinHigh.PaintSkin();
  skinPlain.PaintSkin();
  EXPECT_EQ(skinHigh.ComposedImage().convertToFormat(QImage::Format_RGB32).copy(),
            skinPlain.ComposedImage().convertToFormat(QImage::Format_RGB32).copy());
}

TEST_F(RadioPage, MissingImagesStillHookAndPaintTheCaption) {
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  QRadioButton* radio = AddRadio("Keyboard", QPoint(24, 104), font);
  TskinRadioButton skin(radio);
  EXPECT_TRUE(skin.SetSkinImages(Path("NoRadio.png"), Path("NoBackground.png"), 12));
  EXPECT_TRUE(dialogs_.calls().empty());
  const QImage shown = Render(radio, "no-images");
  EXPECT_EQ(radio->width(), 12 + QFontMetrics(font).horizontalAdvance("Keyboard"));
  EXPECT_EQ(radio->height(), QFontMetrics(font).height());
  // Without a background the picture starts from the control's own background colour.
  EXPECT_EQ(skin.ComposedImage().pixelColor(2, 2), radio->palette().color(radio->backgroundRole()));
}

TEST_F(RadioPage, ImageThatDoesNotDecodeIsReportedAndTheRestIsSkipped) {
  ASSERT_TRUE(skintest::WriteBytes(Path("Radio.png"), QByteArray("not an image")));
  QRadioButton* radio = AddRadio("Mouse", QPoint(24, 151), QFont("DejaVu Sans", 9));
  const QSize designSize = radio->size();
  TskinRadioButton skin(radio);
  EXPECT_FALSE(skin.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  ASSERT_EQ(dialogs_.calls().size(), 1u);
  EXPECT_TRUE(dialogs_.calls()[0].text.contains("Radio.png"));
  Render(radio, "corrupt-strip");
  EXPECT_EQ(skin.RegionBuildCount(), 0);
  EXPECT_EQ(radio->size(), designSize);
  EXPECT_TRUE(radio->mask().isEmpty());
}

TEST_F(RadioPage, OtherExtensionsAreReadAsBitmapFiles) {
  const QImage strip = skintest::Strip(18, 18, {kFrames[0], kFrames[1], kFrames[2], kFrames[3]});
  ASSERT_TRUE(strip.save(Path("Radio.bmp"), "BMP"));
  ASSERT_TRUE(strip.save(Path("Radio.PNG"), "PNG"));  // not exactly ".png": read as BMP
  QRadioButton* radio = AddRadio("Mouse", QPoint(24, 151), QFont("DejaVu Sans", 9));
  TskinRadioButton skin(radio);
  EXPECT_TRUE(skin.SetSkinImages(Path("Radio.bmp"), Path("Background.png"), 12));
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_FALSE(skin.SetSkinImages(Path("Radio.PNG"), Path("Background.png"), 12));
  EXPECT_EQ(dialogs_.calls().size(), 1u);
}

TEST_F(RadioPage, SkinCanGoBeforeItsControl) {
  WriteStrip(18, 18);
  QRadioButton* radio = AddRadio("Mouse", QPoint(24, 151), QFont("DejaVu Sans", 9));
  {
    TskinRadioButton skin(radio);
    ASSERT_TRUE(skin.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
    Render(radio, "before-unhook");
  }
  const QSize size = radio->size();
  radio->setText("A much longer caption than before");
  radio->grab();
  EXPECT_EQ(radio->size(), size);  // nobody resizes it any more

  TskinRadioButton orphan(radio);
  ASSERT_TRUE(orphan.SetSkinImages(Path("Radio.png"), Path("Background.png"), 12));
  delete radio;
  orphan.PaintSkin();  // its control is gone: nothing happens
}

}  // namespace
