// The page background: paints its Mask image at the top-left of the page and cuts every
// pixel of exactly MaskColor out of the page window, so the image also gives the page its
// outline. It fills its parent, and a left-button press on it drags the page.
#pragma once

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QWidget>

class TAdvShaper : public QWidget {
  Q_OBJECT

 public:
  // The colour pages carry at design time; setting another one is what shapes the page.
  static constexpr QRgb DesignMaskColor = 0x808000;  // olive: red 128, green 128, blue 0

  explicit TAdvShaper(QWidget* parent = nullptr);

  const QImage& Mask() const { return mask_; }
  // Takes the image; the window keeps its shape until MaskColor is set again.
  void SetMask(const QImage& image);

  QColor MaskColor() const { return maskColor_; }
  // Builds the window region from Mask (every pixel of exactly `color` is left out, alpha
  // ignored), applies it to the top-level window unless that window is transparent (see
  // PageOpacity.h) and repaints. Without a Mask the window is left unshaped.
  void SetMaskColor(const QColor& color);

  // The region last built for the window, in window coordinates; HasWindowRegion() is false
  // until a Mask was shaped. An all-MaskColor image gives an empty region: nothing shows.
  bool HasWindowRegion() const { return hasRegion_; }
  const QRegion& WindowRegion() const { return region_; }

  // AutoFormMove: a left-button press drags the page (DragPage, PageDrag.h). On by default.
  bool AutoFormMove() const { return autoFormMove_; }
  void SetAutoFormMove(bool on) { autoFormMove_ = on; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QImage mask_;
  QColor maskColor_{QColor::fromRgb(DesignMaskColor)};
  QRegion region_;
  bool hasRegion_ = false;
  bool autoFormMove_ = true;
};
