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
