// A push button drawn from four pictures, one per state, with its caption centred over the
// picture in the button's font. Without pictures it draws a plain flat button.
#pragma once

#include <QAbstractButton>
#include <QImage>

class TAdvShapeButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class State { Normal, Hot, Down, Disabled };

  explicit TAdvShapeButton(QWidget* parent = nullptr);

  // Each setter stores a copy. A state without its own picture falls back to Picture.
  void SetPicture(const QImage& image);
  void SetPictureHot(const QImage& image);
  void SetPictureDown(const QImage& image);
  void SetPictureDisabled(const QImage& image);
  const QImage& Picture() const { return picture_; }
  const QImage& PictureHot() const { return pictureHot_; }
  const QImage& PictureDown() const { return pictureDown_; }
  const QImage& PictureDisabled() const { return pictureDisabled_; }

  // The state the button shows now: disabled before down before hot (mouse over).
  State CurrentState() const;
  // The picture drawn for `state` (after the fallback to Picture); null in the design look.
  const QImage& PictureOf(State state) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QImage picture_, pictureHot_, pictureDown_, pictureDisabled_;
  bool hot_ = false;
  bool keyboardFocus_ = false;
};
