// The skin image cache: one decode per version of a file, shared pictures that callers
// may paint on, and files that change or fail never served stale.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "Skin_imagecache.h"

namespace {

class SkinImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ClearSkinImageCache();
  }
  void TearDown() override { ClearSkinImageCache(); }

  QString Path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

  static QImage Filled(QColor color, QImage::Format format = QImage::Format_RGB32) {
    QImage image(8, 6, format);
    image.fill(color);
    return image;
  }

  // Moves the modification time well away from whatever the clock said at the write, so
  // a rewrite inside one clock tick still reads as a new version.
  static void Touch(const QString& path, int secondsAhead) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(secondsAhead),
                                 QFileDevice::FileModificationTime));
  }

  QTemporaryDir dir_;
};

TEST_F(SkinImageCacheTest, EachFileIsDecodedOnceForEveryFormatAskedFor) {
  const QString path = Path("Strip.png");
  ASSERT_TRUE(Filled(QColor(10, 20, 30, 128), QImage::Format_ARGB32).save(path, "PNG"));

  QImage asDecoded, again, rgb, rgbAgain;
  ASSERT_TRUE(LoadSkinImage(path, "PNG", asDecoded));
  ASSERT_TRUE(LoadSkinImage(path, "PNG", again));
  ASSERT_TRUE(LoadSkinImage(path, "PNG", rgb, QImage::Format_RGB32));
  ASSERT_TRUE(LoadSkinImage(path, "PNG", rgbAgain, QImage::Format_RGB32));
  EXPECT_EQ(SkinImageDecodeCount(), 1);

  EXPECT_EQ(asDecoded.format(), QImage::Format_ARGB32);
  EXPECT_EQ(rgb.format(), QImage::Format_RGB32);
  EXPECT_EQ(qAlpha(asDecoded.pixel(0, 0)), 128);
  EXPECT_EQ(qAlpha(rgb.pixel(0, 0)), 255);
  // Shared, not copied.
  EXPECT_EQ(asDecoded.constBits(), again.constBits());
  EXPECT_EQ(rgb.constBits(), rgbAgain.constBits());
}

TEST_F(SkinImageCacheTest, PaintingOnAHandedOutPictureLeavesTheCachedOneAlone) {
  const QString path = Path("Background.png");
  ASSERT_TRUE(Filled(Qt::green).save(path, "PNG"));
  QImage first;
  ASSERT_TRUE(LoadSkinImage(path, "PNG", first));
  {
    QPainter painter(&first);
    painter.fillRect(first.rect(), Qt::red);
  }
  QImage second;
  ASSERT_TRUE(LoadSkinImage(path, "PNG", second));
  EXPECT_EQ(second.pixel(3, 3), QColor(Qt::green).rgb());
  EXPECT_EQ(first.pixel(3, 3), QColor(Qt::red).rgb());
}

TEST_F(SkinImageCacheTest, ARewrittenOrReplacedFileIsDecodedAgain) {
  const QString path = Path("Radio.png");
  ASSERT_TRUE(Filled(Qt::green).save(path, "PNG"));
  QImage image;
  ASSERT_TRUE(LoadSkinImage(path, "PNG", image, QImage::Format_RGB32));

  // Same size on disk, new content, in place.
  ASSERT_TRUE(Filled(Qt::blue).save(path, "PNG"));
  Touch(path, 5);
  ASSERT_TRUE(LoadSkinImage(path, "PNG", image, QImage::Format_RGB32));
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::blue).rgb());
  // The picture as decoded follows the file too, not an older conversion of it.
  ASSERT_TRUE(LoadSkinImage(path, "PNG", image));
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::blue).rgb());

  // Replaced by another file moved over it.
  const QString other = Path("Other.png");
  ASSERT_TRUE(Filled(Qt::white).save(other, "PNG"));
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::rename(other, path));
  ASSERT_TRUE(LoadSkinImage(path, "PNG", image, QImage::Format_RGB32));
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::white).rgb());
  EXPECT_EQ(SkinImageDecodeCount(), 3);
}

TEST_F(SkinImageCacheTest, FailuresAreReportedEveryTimeAndLeaveTheTargetAlone) {
  const QString path = Path("Broken.png");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
  }
  QImage image = Filled(Qt::yellow);
  EXPECT_FALSE(LoadSkinImage(path, "PNG", image));
  EXPECT_FALSE(LoadSkinImage(path, "PNG", image, QImage::Format_RGB32));
  EXPECT_EQ(SkinImageDecodeCount(), 2);
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::yellow).rgb());

  EXPECT_FALSE(LoadSkinImage(Path("Missing.png"), "PNG", image));

  // Mended on disk, it loads.
  ASSERT_TRUE(Filled(Qt::green).save(path, "PNG"));
  Touch(path, 5);
  ASSERT_TRUE(LoadSkinImage(path, "PNG", image));
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::green).rgb());
}

TEST_F(SkinImageCacheTest, TheFormatReadAsIsPartOfWhatIsRemembered) {
  const QString path = Path("Radio.PNG");
  ASSERT_TRUE(Filled(Qt::green).save(path, "PNG"));
  QImage image;
  ASSERT_TRUE(LoadSkinImage(path, "PNG", image));
  // The same bytes read as a bitmap are no bitmap, however often they decoded as PNG.
  EXPECT_FALSE(LoadSkinImage(path, "BMP", image));
}

TEST_F(SkinImageCacheTest, PicturesDecodedAheadAreTheFilesAsTheyAreWhenAskedFor) {
  const QString ready = Path("Ready.png");
  const QString broken = Path("Broken.png");
  const QString changed = Path("Changed.png");
  ASSERT_TRUE(Filled(Qt::green).save(ready, "PNG"));
  ASSERT_TRUE(Filled(Qt::green).save(changed, "PNG"));
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG but nothing after it");
  }
  PrefetchSkinImages({ready, broken, changed, Path("Missing.png")}, "PNG");
  PrefetchSkinImages({ready}, "PNG");  // queued already: not decoded twice
  ASSERT_TRUE(Filled(Qt::blue).save(changed, "PNG"));
  Touch(changed, 5);

  QImage image, converted;
  ASSERT_TRUE(LoadSkinImage(ready, "PNG", image));
  ASSERT_TRUE(LoadSkinImage(ready, "PNG", converted, QImage::Format_ARGB32_Premultiplied));
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::green).rgb());
  EXPECT_EQ(converted.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(SkinImageDecodeCount(), 3);

  // The broken file is decoded once more by the call that must report it.
  image = Filled(Qt::yellow);
  EXPECT_FALSE(LoadSkinImage(broken, "PNG", image));
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::yellow).rgb());
  EXPECT_EQ(SkinImageDecodeCount(), 4);

  ASSERT_TRUE(LoadSkinImage(changed, "PNG", image));
  EXPECT_EQ(image.pixel(0, 0), QColor(Qt::blue).rgb());
}

}  // namespace

namespace {

// Image-format plugins mapped into this process.
int MappedImagePlugins() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return -1;
  int count = 0;
  for (const QByteArray& line : maps.readAll().split('\n'))
    if (line.contains("/imageformats/")) ++count;
  return count;
}

}  // namespace

// A skin names its format, and start-up decodes before any other picture is read: asking
// every plugin Qt has whether it claims "PNG" would load all of them (and their libraries)
// into the wizard for nothing. The files are written as bytes, since Qt's own writer
// loads the plugins itself.
TEST_F(SkinImageCacheTest, ANamedFormatLoadsNoImagePlugin) {
  // A 2 x 2 RGB picture: (1, 2, 3) left, (4, 5, 6) right.
  static const char kPng[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00"
      "\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78"
      "\x9c\x63\x60\x64\x62\x66\x61\x65\x63\x80\x50\x00\x01\x11\x00\x2b\x78\xfd\x58\x91\x00"
      "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  const QString path = Path("Background.png");
  for (const QString& file : {path, Path("Other.png")}) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(kPng, sizeof kPng - 1), qint64(sizeof kPng - 1));
  }
  const int before = MappedImagePlugins();
  ASSERT_GE(before, 0);

  QImage image;
  ASSERT_TRUE(LoadSkinImage(path, "PNG", image));
  EXPECT_EQ(image.pixel(0, 1), qRgb(1, 2, 3));
  EXPECT_EQ(image.pixel(1, 1), qRgb(4, 5, 6));
  PrefetchSkinImages({Path("Other.png")}, "PNG");
  ClearSkinImageCache();  // waits for the worker's decode
  QImage direct;
  ASSERT_TRUE(DecodeImageFile(path, "PNG", direct));
  EXPECT_EQ(direct, image);
  EXPECT_EQ(MappedImagePlugins(), before);

  // Without a name the contents decide, as before.
  QImage byContents;
  EXPECT_TRUE(DecodeImageFile(path, nullptr, byContents));
  EXPECT_EQ(byContents, image);
  // A named format is held to: a PNG read as BMP is no picture.
  QImage wrong;
  EXPECT_FALSE(DecodeImageFile(path, "BMP", wrong));
  EXPECT_TRUE(wrong.isNull());
}
