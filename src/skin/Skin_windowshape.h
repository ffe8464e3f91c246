// Skin images by name, the page background step and the four-picture image buttons.
//
// Every step is optional: a missing image leaves the component in its design look and
// reports nothing. A file that exists but does not decode is reported through the
// exception display of the dialogs seam (CurrentDialogs().ShowException) and the step
// returns false, so the page skips the steps that follow it.
#pragma once

#include <QColor>
#include <QString>
#include <functional>

class TAdvShaper;
class TAdvShapeButton;

// The colour of a page background that is cut out of the page window: red 240, green 255,
// blue 255.
inline constexpr QRgb SkinMaskColor = 0xF0FFFF;

// The strip and page-background image names.
inline constexpr const char* kRadioImage = "Radio";
inline constexpr const char* kWindowCloseImage = "WindowClose";
inline constexpr const char* kButtonImage = "Button";
inline constexpr const char* kLengthButtonImage = "LengthButton";
inline constexpr const char* kMainBackgroundImage = "MultiPairMain_Background";
inline constexpr const char* kMousePairBackgroundImage = "MousePair_Background";
inline constexpr const char* kKeyboardPairBackgroundImage = "KeyboardPair_Background";
inline constexpr const char* kFormBackgroundImage = "MultiPairForm_Background";

// The full path of the image `name`: skinFolder + name + ".png" when that file exists,
// else defaultSkinFolder + name + ".png" when that one exists, else the empty text. The
// folders are joined as given (they end in a separator).
QString FindSkinImage(const QString& skinFolder, const QString& defaultSkinFolder,
                      const QString& name);

// Starts decoding every image of the skin ahead of the pages that show them (see
// PrefetchSkinImages), each found as FindSkinImage finds it, in the order the pages are
// built. Pages are free to never ask for them.
void PrefetchSkin(const QString& skinFolder, const QString& defaultSkinFolder);

// Looks an image name up; pages pass their FindSkinImage.
using SkinImageLookup = std::function<QString(const QString& name)>;

// The page background step: when `find(name)` names a file, decodes it as PNG, gives it to
// `shaper` as its Mask and sets its MaskColor to SkinMaskColor, which shapes the page.
// Returns false only when the file exists but does not decode (reported, shaper untouched).
bool LoadSkinBackground(TAdvShaper* shaper, const QString& name, const SkinImageLookup& find);

// When a file exists at `path`, decodes it as PNG whatever its extension, sizes `button`
// to one frame (strip width / 4, strip height) and gives it the four frames as Picture,
// PictureHot, PictureDown and PictureDisabled. Returns false only when the file exists
// but does not decode (reported, button untouched).
bool SkinShapeButton(TAdvShapeButton* button, const QString& path);
