#include "PageOpacity.h"

#include <QRegion>
#include <QWidget>

#include "TAdvShaper.h"

namespace {

// Marks a page that is transparent; the region a shaper applies meanwhile waits for it.
constexpr const char* kTransparentProperty = "duetPageTransparent";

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
  const TAdvShaper* shaper = page->findChild<TAdvShaper*>();
  if (shaper && shaper->HasWindowRegion())
    ApplyWindowRegion(page, shaper->WindowRegion());
  else
    page->clearMask();
}

void ApplyWindowRegion(QWidget* window, const QRegion& region) {
  if (!window || IsPageTransparent(window)) return;
  window->setMask(region.isEmpty() ? OutsideRegion() : region);
}
