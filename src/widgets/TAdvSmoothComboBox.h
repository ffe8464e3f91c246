// A box that shows one text with a drop-down mark and a hand cursor. It has no list of its
// own: a click is reported and the page opens whatever it likes (the model menu).
#pragma once

#include <QWidget>

class TAdvSmoothComboBox : public QWidget {
  Q_OBJECT

 public:
  explicit TAdvSmoothComboBox(QWidget* parent = nullptr);

  QString Text() const { return text_; }
  void SetText(const QString& text);

  QSize sizeHint() const override;

 signals:
  // A left-button click released inside the box, or Space/Enter while it has focus.
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString text_;
  bool pressed_ = false;
};
