#include "Skin_windowshape.h"

#include <QFileInfo>
#include <QImage>

#include "Dialogs.h"
#include "Skin_imagecache.h"
#include "TAdvShapeButton.h"
#include "TAdvShaper.h"

namespace {

// Directories are no images, so only a file counts as existing.
bool FileExists(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isFile();
}

bool DecodePng(const QString& path, QImage& image) {
  if (LoadSkinImage(path, "PNG", image)) return true;
  CurrentDialogs().ShowException(
      QStringLiteral("The image \"%1\" is not a readable PNG image.").arg(path));
  return false;
}

}  // namespace

QString FindSkinImage(const QString& skinFolder, const QString& defaultSkinFolder,
                      const QString& name) {
  QString own = skinFolder + name + QStringLiteral(".png");
  if (FileExists(own)) return own;
  QString fallback = defaultSkinFolder + name + QStringLiteral(".png");
  if (FileExists(fallback)) return fallback;
  return QString();
}

void PrefetchSkin(const QString& skinFolder, const QString& defaultSkinFolder) {
  // The main page's pictures first: they are the ones start-up waits for.
  static constexpr const char* kInOrderOfUse[] = {
      kMainBackgroundImage,      kRadioImage,
      kWindowCloseImage,         kButtonImage,
      kMousePairBackgroundImage, kFormBackgroundImage,
      kLengthButtonImage,        kKeyboardPairBackgroundImage};
  QStringList paths;
  for (const char* name : kInOrderOfUse) {
    const QString path = FindSkinImage(skinFolder, defaultSkinFolder, QLatin1String(name));
    if (!path.isEmpty()) paths << path;
  }
  PrefetchSkinImages(paths, "PNG");
}

bool LoadSkinBackground(TAdvShaper* shaper, const QString& name, const SkinImageLookup& find) {
  if (!shaper || !find) return true;
  const QString path = find(name);
  if (!FileExists(path)) return true;
  QImage image;
  if (!DecodePng(path, image)) return false;
  // The image must be in place before the colour is set: setting the colour shapes.
  shaper->SetMask(image);
  shaper->SetMaskColor(QColor::fromRgb(SkinMaskColor));
  return true;
}

bool SkinShapeButton(TAdvShapeButton* button, const QString& path) {
  if (!button || !FileExists(path)) return true;
  QImage strip;
  if (!DecodePng(path, strip)) return false;
  const int w = strip.width() / 4;
  const int h = strip.height();
  // A strip too narrow for four frames would shrink the button to nothing and take it
  // out of reach; it keeps its design look instead.
  if (w == 0) return true;
  button->resize(w, h);
  button->SetPicture(strip.copy(0 * w, 0, w, h));
  button->SetPictureHot(strip.copy(1 * w, 0, w, h));
  button->SetPictureDown(strip.copy(2 * w, 0, w, h));
  button->SetPictureDisabled(strip.copy(3 * w, 0, w, h));
  return true;
}
