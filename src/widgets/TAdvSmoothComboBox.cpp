/*
 * Draws a combo-box look with a gradient, a focus border, a drop arrow and elided text, and
 * reports activation through clicked() instead of opening a list. A file-local accessibility
 * factory, installed once by the first constructor, gives screen readers a ComboBox role whose
 * press actions emit clicked. SetText sends NameChanged so readers pick up the new text.
 */
#include "TAdvSmoothComboBox.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// What a screen reader hears of the model box: a combo box named by the model it shows,
// which opens its menu on the reader's press.
class SmoothComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit SmoothComboBoxAccessible(QWidget* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Value) {
      // Value always reports the shown text. Name reports the accessibleName when one is set, and
      // otherwise the shown text too.
      const QString own = widget()->accessibleName();
      return own.isEmpty() || t == QAccessible::Value
                 ? static_cast<TAdvSmoothComboBox*>(widget())->Text()
                 : own;
    }
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction() || action == showMenuAction())
      emit static_cast<TAdvSmoothComboBox*>(widget())->clicked();
  }
};

QAccessibleInterface* SmoothComboBoxFactory(const QString& className, QObject* object) {
  // The factory answers only for this class name. Returning null for any other object leaves Qt to
  // build its own interface.
  if (className == QLatin1String("TAdvSmoothComboBox") && object && object->isWidgetType())
    return new SmoothComboBoxAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

TAdvSmoothComboBox::TAdvSmoothComboBox(QWidget* parent) : QWidget(parent) {
  // The function-local static runs the lambda once per process, so the factory is installed with
  // the first box and not again for later ones.
  static const bool installed = [] {
    QAccessible::installFactory(SmoothComboBoxFactory);
    return true;
  }();
  (void)installed;
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void TAdvSmoothComboBox::SetText(const QString& text) {
  text_ = text;
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

QSize TAdvSmoothComboBox::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(text_) + 36, fontMetrics().height() + 10);
}

void TAdvSmoothComboBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0, pressed_ ? QColor(0x23, 0x2a, 0x38) : QColor(0x30, 0x39, 0x4b));
  fill.setColorAt(1, QColor(0x24, 0x2b, 0x39));
  painter.setPen(hasFocus() ? QColor(0x3d, 0x8b, 0xf0) : QColor(0x44, 0x50, 0x66));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 5, 5);

  // The arrow takes a square at the right end, as wide as the box is tall. For a 120×24 box it is
  // centred at x 108, and the text gets 120−8−24 = 88 pixels before it is elided.
  const int arrowWidth = height();
  const QPointF centre(width() - arrowWidth / 2.0, height() / 2.0 + 1);
  QPainterPath arrow;
  arrow.moveTo(centre + QPointF(-4.5, -2.5));
  arrow.lineTo(centre + QPointF(4.5, -2.5));
  arrow.lineTo(centre + QPointF(0, 2.5));
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xaa, 0xb4, 0xc4));
  painter.drawPath(arrow);

  painter.setPen(QColor(0xe6, 0xea, 0xf0));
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
  // A release counts only after a press in this box. Releasing outside the box after pressing in
  // it clears the pressed look but emits nothing.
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
