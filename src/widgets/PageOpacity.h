// Whole-page transparency for the page stack: the main page hands over by turning
// invisible while it stays a shown top-level window that keeps its events.
//
// setWindowOpacity(0) shows nothing under X11 without a compositor, so transparency is a
// mask that lies wholly outside the window: the window is hidden completely while
// isVisible() stays true. windowOpacity() reads 0 while transparent and 1 after.
#pragma once

class QWidget;
class QRegion;

// Makes `page` (a top-level window) transparent but shown, or restores it. Restoring
// brings back the region the page carries (ApplyWindowRegion), and no mask at all when it
// carries none. Repeating either call is harmless.
void SetPageTransparent(QWidget* page, bool transparent);
bool IsPageTransparent(const QWidget* page);

// Gives `window` the region `region`, which the window then carries: whatever shapes a
// window (its TAdvShaper, say) gives the region to the window, and the window's restore
// finds it there. Qt reads an empty QRegion as "no mask", so an empty region is applied as
// one that lies outside the window: nothing of it shows. A transparent page is left as it
// is until it is restored.
void ApplyWindowRegion(QWidget* window, const QRegion& region);
// The region `window` carries, if it was given one.
bool CarriedWindowRegion(const QWidget* window, QRegion* region);
