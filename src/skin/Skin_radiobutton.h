// A picture look for a plain QRadioButton that keeps the control as it is: its checked
// state, group behaviour, keyboard handling, caption and click signals stay the control's.
// The skin watches the control's events and, after the control has handled each one that
// can change its look, composes the whole control from the page background under it, one
// frame of a four-frame radio strip and the caption, resizes the control to that picture
// and cuts the control's shape to it (every pixel of the picture's top-left colour is left
// out, so the page shows through).
//
// Strip frames: 0 unchecked, 1 unchecked under the mouse, 2 checked, 3 disabled.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Skin_graphiceengine.h"

class QRadioButton;
class QPainter;

class TskinRadioButton : public QObject {
  Q_OBJECT

 public:
  // Wraps `control` (not owned) without hooking it yet.
  explicit TskinRadioButton(QRadioButton* control);
  // Unhooks the control if it still exists.
  ~TskinRadioButton() override;
  TskinRadioButton(const TskinRadioButton&) = delete;
  TskinRadioButton& operator=(const TskinRadioButton&) = delete;

  // Loads the strip and the page background (each skipped when no file exists at its
  // path; a path ending exactly in ".png" is read as PNG, any other as BMP), hooks the
  // control once, and sets the spacing between the frame and the caption and the three
  // state caption colours to the control's current text colour. A file that exists but
  // does not decode is reported through the dialogs seam's exception display and the
  // steps after it do not run; then it returns false.
  bool SetSkinImages(const QString& stripPath, const QString& backgroundPath, int textSpacing);

  // Composes the control's picture, sizes the control to it and builds the control's
  // region when due. Outside a paint event the control is asked to repaint; `painter`
  // (inside the control's paint event) draws the picture at once.
  void PaintSkin(QPainter* painter = nullptr);

  // What the last PaintSkin composed, for inspection.
  const QImage& ComposedImage() const { return composedImage_; }
  bool Hot() const { return hot_; }
  int RegionBuildCount() const { return regionBuilds_; }

  // The caption most recently painted by any skinned radio button of the program.
  static const QString& LastPaintedCaption() { return lastPaintedCaption; }

  QColor normalTextColor{Qt::black}, hotTextColor{Qt::black}, checkedTextColor{Qt::black};
  QColor disabledTextColor{128, 0, 0};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Repaint();
  // The control while it is whole: null once it is gone or while it is being destroyed
  // (its QRadioButton part already ended), so the skin never works on half an object.
  QRadioButton* Control() const;

  static QString lastPaintedCaption;

  TskinGraphiceEngine engine_;
  QPointer<QObject> control_;
  QImage stripImage_, backgroundImage_, composedImage_, frameImage_;
  bool hooked_ = false;
  bool hot_ = false;
  bool regionBuilt_ = false;
  bool inPaintEvent_ = false;
  int textSpacing_ = 0;
  int regionBuilds_ = 0;
};
