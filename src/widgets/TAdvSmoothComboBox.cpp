#include "TAdvSmoothComboBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

TAdvSmoothComboBox::TAdvSmoothComboBox(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void TAdvSmoothComboBox::SetText(const QString& text) {
  text_ = text;
  update();
}

QSize TAdvSmoothComboBox::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(text_) + 36, fontMetrics().height() + 10);
}

void TAdvSmoothComboBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0, QColor(250, 251, 253));
  fill.setColorAt(1, pressed_ ? QColor(205, 212, 222) : QColor(226, 231, 238));
  painter.setPen(hasFocus() ? QColor(80, 160, 230) : QColor(120, 128, 140));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 5, 5);

  const int arrowWidth = height();
  const QPointF centre(width() - arrowWidth / 2.0, height() / 2.0 + 1);
  QPainterPath arrow;
  arrow.moveTo(centre + QPointF(-4.5, -2.5));
  arrow.lineTo(centre + QPointF(4.5, -2.5));
  arrow.lineTo(centre + QPointF(0, 2.5));
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(60, 66, 76));
  painter.drawPath(arrow);

  painter.setPen(QColor(30, 34, 40));
  painter.setFont(font());
  painter.drawText(rect().adjusted(8, 0, -arrowWidth, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text_, Qt::ElideRight, width() - 8 - arrowWidth));
}

void TAdvSmoothComboBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  update();
}

void TAdvSmoothComboBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  update();
  if (rect().contains(event->position().toPoint())) emit clicked();
}

void TAdvSmoothComboBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit clicked();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}
