/*
 * Paints the mask image over its parent page and keeps the same size as that page through an event
 * filter. When a mask colour is set, it turns the mask into a window region. A left-button press
 * starts a page drag.
 */
#include "TAdvShaper.h"

#include <QMouseEvent>
#include <QPainter>

#include "ImageRegion.h"
#include "PageDrag.h"
#include "PageOpacity.h"

TAdvShaper::TAdvShaper(QWidget* parent) : QWidget(parent) {
  if (parent) {
    setGeometry(parent->rect());
    // Client-aligned: the shaper follows its page's size.
    parent->installEventFilter(this);
  }
}

void TAdvShaper::SetMask(const QImage& image) {
  mask_ = image;
  update();
}

void TAdvShaper::SetMaskColor(const QColor& color) {
  maskColor_ = color;
  if (!mask_.isNull()) {
    // Alpha is no part of the key: a half-transparent pixel of the mask colour is still it.
    region_ = RegionOutsideColor(mask_, color.rgb());
    // The region is built in the shaper's own coordinates, but the window clips in its own
    // coordinates, so the region is shifted by the shaper's offset inside the window.
    if (window() != this) region_.translate(mapTo(window(), QPoint(0, 0)));
    hasRegion_ = true;
    ApplyWindowRegion(window(), region_);
  }
  update();
}

void TAdvShaper::paintEvent(QPaintEvent*) {
  if (mask_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, mask_);
}

void TAdvShaper::mousePressEvent(QMouseEvent* event) {
  if (autoFormMove_ && event->button() == Qt::LeftButton) {
    DragPage(window(), event);
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

bool TAdvShaper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}
