/*
 * Shared setup for wizard pages: frameless windows of a fixed size, the .ui design properties
 * turned into fonts and palettes, labels fitted to their text, and a timer start that does not
 * restart. DressPairingPage skins the page first, then sets the language texts, and fits auto-size
 * labels last because the new texts change their sizes.
 */
#include "PageSupport.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include "Language_management.h"
#include "Mainunit.h"
#include "Skin_windowshape.h"
#include "TAdvShapeButton.h"
#include "THTMLabel.h"

void MakeWizardPage(QWidget* page, bool mainPage) {
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (!mainPage) flags |= Qt::Tool;
  page->setWindowFlags(flags);
  page->setFixedSize(426, 377);
}

void ApplyDesignLook(QWidget* page) {
  // findChildren searches recursively, so nested widgets get the look as well.
  for (QWidget* widget : page->findChildren<QWidget*>()) {
    const QVariant pixels = widget->property("fontPixelSize");
    if (pixels.isValid()) {
      QFont font = widget->font();
      font.setPixelSize(pixels.toInt());
      widget->setFont(font);
    }
    const QVariant color = widget->property("fontColor");
    const QVariant fill = widget->property("backgroundColor");
    // The palette is replaced only when one of the two properties exists, so other widgets keep
    // the palette they inherit.
    if (color.isValid() || fill.isValid()) {
      QPalette palette = widget->palette();
      if (color.isValid()) {
        const QColor text(color.toString());
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::Text, text);
      }
      if (fill.isValid()) {
        palette.setColor(QPalette::Window, QColor(fill.toString()));
        // Without auto-fill, the Window colour would not be painted behind the widget.
        widget->setAutoFillBackground(true);
      }
      widget->setPalette(palette);
    }
  }
}

void FitAutoSizeLabels(QWidget* page) {
  for (QLabel* label : page->findChildren<QLabel*>()) {
    // A missing property converts to false, so unmarked labels keep their size.
    if (label->property("autoSize").toBool()) label->adjustSize();
  }
}

void EnableTimer(QTimer& timer) {
  // QTimer::start on a running timer would restart its interval; this check prevents that.
  if (!timer.isActive()) timer.start();
}

void DressPairingPage(QWidget* page, TAdvShaper* background, const QString& backgroundImage,
                      TAdvShapeButton* close, TAdvShapeButton* back, THTMLabel* steps,
                      const QString& section) {
  const SkinImageLookup find = [](const QString& name) { return MainForm->FindSkinImage(name); };
  if (LoadSkinBackground(background, backgroundImage, find)) {
    const QString closeImage = find(QLatin1String(kWindowCloseImage));
    // An empty close image skips skinning Close but still lets Back be skinned.
    if (closeImage.isEmpty() || SkinShapeButton(close, closeImage)) {
      const QString button = find(QLatin1String(kButtonImage));
      if (!button.isEmpty()) SkinShapeButton(back, button);
    }
  }
  const TlanguageManagement& texts = MainForm->languageManagement;
  texts.ApplyLabelTexts(page, section);
  // Cleared first so that dressing the page again does not append the step text twice.
  steps->ClearHTML();
  steps->AddHTML(texts.GetText(section, QStringLiteral("htmlb_PairStep")));
  back->setText(texts.GetText(section, QStringLiteral("advspbtn_Back")));
  FitAutoSizeLabels(page);
}
