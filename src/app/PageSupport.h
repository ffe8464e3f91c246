// What every wizard page does the same way: its window kind, the design look that the .ui
// files carry as dynamic properties, and the timers' enabling rule.
#pragma once

#include <QString>

class QTimer;
class QWidget;
class TAdvShaper;
class TAdvShapeButton;
class THTMLabel;

// A borderless page of the wizard. Only the main page gets a taskbar entry; the others are
// tool windows, which window managers keep off the taskbar.
void MakeWizardPage(QWidget* page, bool mainPage);

// Applies the design look the .ui files give as dynamic properties: "fontPixelSize"
// (character height in pixels), "fontColor" and "backgroundColor" (text colour and fill).
void ApplyDesignLook(QWidget* page);

// Labels marked "autoSize" take the size of their text, as after every change of it.
void FitAutoSizeLabels(QWidget* page);

// Enabling a timer that already runs does not restart it: its next tick stays where it was.
void EnableTimer(QTimer& timer);

// Dresses a pairing page from the main page's skin and language table: background, close
// button and Back (each step only while the one before it could decode its picture), then
// the label pass, the step text and Back's caption from `section`.
void DressPairingPage(QWidget* page, TAdvShaper* background, const QString& backgroundImage,
                      TAdvShapeButton* close, TAdvShapeButton* back, THTMLabel* steps,
                      const QString& section);
