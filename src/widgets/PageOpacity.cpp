#include "PageOpacity.h"

#include <QRegion>
#include <QVariant>
#include <QWidget>

namespace {

// Marks a page that is transparent; the region a shaper applies meanwhile waits for it.
constexpr const char* kTransparentProperty = "duetPageTransparent";
// The region a window was given, which it carries for as long as it lives.
constexpr const char* kRegionProperty = "duetWindowRegion";

// Lies wholly outside any window: a mask of it hides the window and nothing else.
QRegion OutsideRegion() {
  return QRegion(-1, -1, 1, 1);
}

}  // namespace

bool IsPageTransparent(const QWidget* page) {
  return page && page->property(kTransparentProperty).toBool();
}

void SetPageTransparent(QWidget* page, bool transparent) {
  if (!page) return;
  page->setProperty(kTransparentProperty, transparent);
  if (transparent) {
    page->setWindowOpacity(0.0);
    page->setMask(OutsideRegion());
    return;
  }
  page->setWindowOpacity(1.0);
  QRegion region;
  if (CarriedWindowRegion(page, &region))
    ApplyWindowRegion(page, region);
  else
    page->clearMask();
}

void ApplyWindowRegion(QWidget* window, const QRegion& region) {
  if (!window) return;
  window->setProperty(kRegionProperty, QVariant::fromValue(region));
  if (IsPageTransparent(window)) return;
  window->setMask(region.isEmpty() ? OutsideRegion() : region);
}

bool CarriedWindowRegion(const QWidget* window, QRegion* region) {
  const QVariant carried = window ? window->property(kRegionProperty) : QVariant();
  if (!carried.isValid()) return false;
  *region = carried.value<QRegion>();
  return true;
}
