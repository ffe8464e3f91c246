#include "TAdvShapeButton.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

TAdvShapeButton::TAdvShapeButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

void TAdvShapeButton::SetPicture(const QImage& image) {
  picture_ = image;
  update();
}
void TAdvShapeButton::SetPictureHot(const QImage& image) {
  pictureHot_ = image;
  update();
}
void TAdvShapeButton::SetPictureDown(const QImage& image) {
  pictureDown_ = image;
  update();
}
void TAdvShapeButton::SetPictureDisabled(const QImage& image) {
  pictureDisabled_ = image;
  update();
}

TAdvShapeButton::State TAdvShapeButton::CurrentState() const {
  if (!isEnabled()) return State::Disabled;
  if (isDown()) return State::Down;
  if (hot_) return State::Hot;
  return State::Normal;
}

const QImage& TAdvShapeButton::PictureOf(State state) const {
  const QImage* own = &picture_;
  switch (state) {
    case State::Hot:
      own = &pictureHot_;
      break;
    case State::Down:
      own = &pictureDown_;
      break;
    case State::Disabled:
      own = &pictureDisabled_;
      break;
    case State::Normal:
      break;
  }
  return own->isNull() ? picture_ : *own;
}

QSize TAdvShapeButton::sizeHint() const {
  if (!picture_.isNull()) return picture_.size();
  return QSize(fontMetrics().horizontalAdvance(text()) + 16, fontMetrics().height() + 8);
}

bool TAdvShapeButton::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
      hot_ = true;
      update();
      break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
      hot_ = false;
      update();
      break;
    default:
      break;
  }
  return QAbstractButton::event(event);
}

void TAdvShapeButton::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = event->reason() == Qt::TabFocusReason ||
                   event->reason() == Qt::BacktabFocusReason ||
                   event->reason() == Qt::ShortcutFocusReason;
  QAbstractButton::focusInEvent(event);
}

void TAdvShapeButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void TAdvShapeButton::keyPressEvent(QKeyEvent* event) {
  // Enter presses the button the user moved the focus to, as Space does. A button that
  // merely holds the focus the page started with (Back on the finish page) shows no focus
  // and leaves Enter to the page's main button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled() &&
      keyboardFocus_) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void TAdvShapeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const State state = CurrentState();
  const QImage& image = PictureOf(state);
  if (!image.isNull()) {
    painter.drawImage(0, 0, image);
  } else {
    // Design look: a plain flat button, so an unskinned page still reads as a page.
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Button);
    if (state == State::Hot) fill = fill.lighter(115);
    if (state == State::Down) fill = fill.darker(125);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }
  if (keyboardFocus_) {
    // Shown only after Tab, as the platform's focus rectangle is: a page that merely
    // starts with the focus on its button stays clean.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 170), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 3, 3);
  }
  if (text().isEmpty()) return;
  painter.setFont(font());
  QColor textColor = palette().color(QPalette::ButtonText);
  if (state == State::Disabled)
    textColor = palette().color(QPalette::Disabled, QPalette::ButtonText);
  painter.setPen(textColor);
  QRect textRect = rect();
  if (state == State::Down) textRect.translate(1, 1);
  painter.drawText(textRect, Qt::AlignCenter, text());
}
