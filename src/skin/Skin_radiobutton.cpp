#include "Skin_radiobutton.h"

#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QRadioButton>
#include <algorithm>

#include "Dialogs.h"
#include "Skin_imagecache.h"

QString TskinRadioButton::lastPaintedCaption;

namespace {

bool LoadSkinFile(const QString& path, QImage& image) {
  // Only a ".png" path (exactly so, letter case included) is a PNG; anything else is
  // taken for a bitmap file.
  const char* format = path.endsWith(QStringLiteral(".png"), Qt::CaseSensitive) ? "PNG" : "BMP";
  if (!LoadSkinImage(path, format, image, QImage::Format_RGB32)) {
    CurrentDialogs().ShowException(
        QStringLiteral("The image \"%1\" is not a readable %2 image.").arg(path, format));
    return false;
  }
  return true;
}

bool FileExists(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isFile();
}

}  // namespace

TskinRadioButton::TskinRadioButton(QRadioButton* control) : control_(control) {}

TskinRadioButton::~TskinRadioButton() {
  if (QObject* control = control_.data(); control && hooked_) {
    control->removeEventFilter(this);
    disconnect(control, nullptr, this, nullptr);
  }
}

QRadioButton* TskinRadioButton::Control() const {
  return qobject_cast<QRadioButton*>(control_.data());
}

bool TskinRadioButton::SetSkinImages(const QString& stripPath, const QString& backgroundPath,
                                     int textSpacing) {
  if (FileExists(stripPath) && !LoadSkinFile(stripPath, stripImage_)) return false;
  QRadioButton* control = Control();
  if (control && !hooked_) {
    hooked_ = true;
    control->installEventFilter(this);
    // A change of the checked state reaches the control as a call, not as an event: the
    // signal comes after the control (and its exclusive siblings) took the new state.
    connect(control, &QAbstractButton::toggled, this, [this] { Repaint(); });
  }
  if (FileExists(backgroundPath) && !LoadSkinFile(backgroundPath, backgroundImage_)) return false;
  textSpacing_ = textSpacing;
  if (control) {
    const QColor fontColor = control->palette().color(control->foregroundRole());
    normalTextColor = hotTextColor = checkedTextColor = fontColor;
    control->update();
  }
  return true;
}

void TskinRadioButton::Repaint() {
  PaintSkin(nullptr);
}

bool TskinRadioButton::eventFilter(QObject* watched, QEvent* event) {
  QRadioButton* control = Control();
  if (!control || watched != control || !hooked_) return QObject::eventFilter(watched, event);

  bool repaint = false;
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    case QEvent::Paint:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      repaint = true;
      break;
    case QEvent::MouseMove:
    case QEvent::Enter:
      hot_ = true;
      repaint = true;
      break;
    case QEvent::Leave:
      hot_ = false;
      repaint = true;
      break;
    default:
      break;
  }
  if (!repaint) return false;

  // The control handles the event first, with all its own behaviour; the skin repaints
  // after it. Returning true only ends the filtering: an event the control left
  // unaccepted still travels on to its parent.
  static_cast<QObject*>(control)->event(event);
  if (event->type() == QEvent::Paint) {
    QPainter painter(control);
    PaintSkin(&painter);
  } else {
    PaintSkin(nullptr);
  }
  return true;
}

void TskinRadioButton::PaintSkin(QPainter* painter) {
  QRadioButton* control = Control();
  if (!control) return;

  QFont font = control->font();
  QColor captionColor = normalTextColor;
  if (!control->isEnabled())
    captionColor = disabledTextColor;
  else if (hot_)
    captionColor = hotTextColor;
  else if (control->isChecked())
    captionColor = checkedTextColor;

  const QString caption = control->text();
  if (caption != lastPaintedCaption) {
    regionBuilt_ = false;
    lastPaintedCaption = caption;
  }

  const QFontMetrics metrics(font);
  const int tw = metrics.horizontalAdvance(caption);
  const int th = metrics.height();
  const int frameWidth = stripImage_.width() / 4;
  const int width = frameWidth + textSpacing_ + tw;
  const int height = std::max(stripImage_.height(), th);

  // Resizing sends the control a resize event, which paints again from inside here with
  // the new size; this run then goes on and paints once more.
  if (control->height() != height) control->resize(control->width(), height);
  if (control->width() != width) control->resize(width, control->height());

  QImage composed(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  if (!backgroundImage_.isNull()) {
    composed =
        backgroundImage_.copy(control->x(), control->y(), composed.width(), composed.height());
  } else {
    // Without a page background the picture starts from the control's own background, not
    // from whatever memory the picture happened to hold.
    composed.fill(control->palette().color(control->backgroundRole()));
  }
  // A PNG brings its own resolution along; the caption must come out at the size it was
  // measured at, the control's.
  composed.setDotsPerMeterX(qRound(control->logicalDpiX() / 0.0254));
  composed.setDotsPerMeterY(qRound(control->logicalDpiY() / 0.0254));

  int frameIndex = 0;
  if (!control->isEnabled())
    frameIndex = 3;
  else if (control->isChecked())
    frameIndex = 2;
  else if (hot_)
    frameIndex = 1;
  engine_.ExtractStripFrame(frameImage_, stripImage_, frameIndex, 4);

  {
    QPainter composer(&composed);
    if (!frameImage_.isNull()) {
      composer.setCompositionMode(QPainter::CompositionMode_Source);
      composer.drawImage(0, 0, frameImage_);
      composer.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    composer.setFont(font);
    composer.setPen(captionColor);
    const int captionX = frameWidth + textSpacing_;
    const int captionY = (height - th) / 2;
    composer.drawText(QRect(captionX, captionY, tw, th), Qt::AlignLeft | Qt::AlignTop, caption);
    // The skin hides the style's focus frame; a keyboard user still sees where Space goes.
    if (control->hasFocus() && tw > 0) {
      composer.setPen(QPen(captionColor, 1, Qt::DotLine));
      composer.setBrush(Qt::NoBrush);
      composer.drawRect(QRect(captionX - 2, captionY, tw + 3, th - 1));
    }
  }
  composedImage_ = composed;

  if (painter) {
    painter->drawImage(0, 0, composedImage_, 0, 0, control->width(), control->height());
  } else {
    control->update();
  }

  if (!regionBuilt_) {
    regionBuilt_ = true;
    ++regionBuilds_;
    engine_.BuildWindowRegion(control, composedImage_);
  }
}
