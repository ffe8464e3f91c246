// Draws every skin image and every model picture the wizard looks for, into
// <folder>/English/ and <folder>/Model/. The images hold no text, so the ChineseT and
// ChineseS folders need none of their own: the lookup falls back to English.
//
// Layout follows the pages' component places (426 x 377 client pixels): a title band
// with the close button at 380,10; the content area; the warning strip of the main page
// at 25,288; a footer with the Next/Back/Finish buttons at y 340.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

namespace {

constexpr QRgb kMaskColor = 0xFFF0FFFF;  // red 240, green 255, blue 255: cut from the page
constexpr QRgb kRadioKey = 0xFFFF00FF;   // cut around the radio mark
constexpr int kPageWidth = 426;
constexpr int kPageHeight = 377;
constexpr int kTitleBottom = 46;
constexpr int kFooterTop = 336;

const QColor kTitleBand(0x22, 0x29, 0x37);
const QColor kBody(0x1a, 0x1f, 0x29);
const QColor kPanel(0x21, 0x28, 0x36);
const QColor kPanelEdge(0x2e, 0x38, 0x4a);
const QColor kFooter(0x14, 0x18, 0x20);
const QColor kAccent(0x3d, 0x8b, 0xf0);
const QColor kAccentTeal(0x2b, 0xc4, 0xb0);
const QColor kMuted(0x8a, 0x94, 0xa6);

bool Save(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "skin-art: cannot write %s\n", qPrintable(path));
  return false;
}

// The page outline: a rounded rectangle drawn without antialiasing, so every pixel is
// either page or exactly the mask colour and no light fringe stays on the window's edge.
QPainterPath PageOutline() {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, kPageWidth, kPageHeight), 14, 14);
  return path;
}

void DrawLogo(QPainter& p, QPointF centre) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kAccent, 2.2));
  p.drawEllipse(centre + QPointF(-3.5, 0), 6.5, 6.5);
  p.setPen(QPen(kAccentTeal, 2.2));
  p.drawEllipse(centre + QPointF(3.5, 0), 6.5, 6.5);
}

void DrawPanel(QPainter& p, const QRectF& rect) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kPanelEdge, 1));
  p.setBrush(kPanel);
  p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// The frame shared by every page: mask-colour corners, title band with its accent line,
// body and footer.
QImage PageFrame() {
  QImage image(kPageWidth, kPageHeight, QImage::Format_RGB32);
  image.fill(kMaskColor);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setClipPath(PageOutline());
  p.fillRect(0, 0, kPageWidth, kTitleBottom, kTitleBand);
  p.fillRect(0, kTitleBottom, kPageWidth, kFooterTop - kTitleBottom, kBody);
  p.fillRect(0, kFooterTop, kPageWidth, kPageHeight - kFooterTop, kFooter);
  QLinearGradient accent(0, 0, kPageWidth, 0);
  accent.setColorAt(0, kAccent);
  accent.setColorAt(1, kAccentTeal);
  p.fillRect(0, kTitleBottom, kPageWidth, 2, accent);
  p.fillRect(0, kFooterTop, kPageWidth, 1, QColor(0x26, 0x2e, 0x3c));
  DrawLogo(p, QPointF(17, 26));
  return image;
}

void DrawMouseOutline(QPainter& p, const QRectF& box, const QColor& body, const QColor& line) {
  QPainterPath shell;
  shell.addRoundedRect(box, box.width() / 2, box.width() / 2.2);
  p.setPen(QPen(line, 1.6));
  p.setBrush(body);
  p.drawPath(shell);
  const qreal split = box.top() + box.height() * 0.42;
  p.drawLine(QPointF(box.left() + 2, split), QPointF(box.right() - 2, split));
  p.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), split));
  p.setBrush(line);
  p.drawRoundedRect(
      QRectF(box.center().x() - 2.5, box.top() + box.height() * 0.12, 5, box.height() * 0.17), 2.5,
      2.5);
}

void DrawReceiver(QPainter& p, const QRectF& box) {
  p.setPen(QPen(kMuted, 1.4));
  p.setBrush(QColor(0x2a, 0x32, 0x42));
  p.drawRoundedRect(box, 3, 3);
  const QRectF plug(box.left() - box.width() * 0.55, box.top() + box.height() * 0.2,
                    box.width() * 0.55, box.height() * 0.6);
  p.setBrush(QColor(0x9a, 0xa3, 0xb2));
  p.drawRect(plug);
  p.setBrush(kAccentTeal);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(box.right() - 6, box.center().y()), 2.2, 2.2);
}

void DrawWaves(QPainter& p, QPointF origin, bool toRight) {
  for (int i = 0; i < 3; ++i) {
    QColor c = kAccent;
    c.setAlphaF(0.9 - i * 0.25);
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const qreal r = 8 + i * 8;
    const QRectF arc(origin.x() - r, origin.y() - r, 2 * r, 2 * r);
    p.drawArc(arc, toRight ? -40 * 16 : 140 * 16, 80 * 16);
  }
}

void DrawBattery(QPainter& p, const QRectF& box, bool goingIn) {
  p.setPen(QPen(kMuted, 1.6));
  p.setBrush(QColor(0x2a, 0x32, 0x42));
  p.drawRoundedRect(box, 3, 3);
  p.setBrush(kMuted);
  p.drawRect(QRectF(box.right(), box.center().y() - 4, 3, 8));
  p.setPen(Qt::NoPen);
  p.setBrush(goingIn ? kAccentTeal : QColor(0xf0, 0xb4, 0x29));
  p.drawRoundedRect(box.adjusted(3, 3, -box.width() * (goingIn ? 0.1 : 0.6), -3), 1.5, 1.5);
  // Arrow: down into the device, or up out of it.
  const QPointF tip(box.center().x(), goingIn ? box.top() - 6 : box.top() - 22);
  const QPointF tail(box.center().x(), goingIn ? box.top() - 22 : box.top() - 6);
  p.setPen(QPen(QColor(0xff, 0x80, 0x40), 2.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(tail, tip);
  const qreal d = goingIn ? -5 : 5;
  p.drawLine(tip, tip + QPointF(-5, d));
  p.drawLine(tip, tip + QPointF(5, d));
}

void DrawKeyboard(QPainter& p, const QRectF& box) {
  p.setPen(QPen(kMuted, 1.6));
  p.setBrush(QColor(0x26, 0x2e, 0x3d));
  p.drawRoundedRect(box, 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3a, 0x44, 0x57));
  const int cols = 12;
  const qreal key = (box.width() - 12) / cols;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < cols; ++col) {
      if (row == 3 && col > 2 && col < 9) continue;
      p.drawRoundedRect(
          QRectF(box.left() + 6 + col * key + 1, box.top() + 6 + row * key + 1, key - 2, key - 2),
          1.5, 1.5);
    }
  }
  p.setBrush(QColor(0x44, 0x4f, 0x64));
  p.drawRoundedRect(
      QRectF(box.left() + 6 + 3 * key + 1, box.top() + 6 + 3 * key + 1, 6 * key - 2, key - 2), 1.5,
      1.5);
}

QImage MainBackground() {
  QImage image = PageFrame();
  QPainter p(&image);
  p.setClipPath(PageOutline());
  // A quiet rule under the instruction, the frame around the model picture (233,92 170x190)
  // and the warning strip (25,288 378x46) with its amber edge.
  p.fillRect(24, 88, 176, 1, kPanelEdge);
  DrawPanel(p, QRectF(224, 84, 188, 206));
  QRadialGradient glow(QPointF(318, 187), 110);
  glow.setColorAt(0, QColor(0x3d, 0x8b, 0xf0, 40));
  glow.setColorAt(1, QColor(0x3d, 0x8b, 0xf0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawRoundedRect(QRectF(225, 85, 186, 204), 8, 8);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(16, 294, 394, 38, QColor(0x24, 0x22, 0x1f));
  p.fillRect(16, 294, 3, 38, QColor(0xf0, 0xb4, 0x29));
  return image;
}

QImage MousePairBackground() {
  QImage image = PageFrame();
  QPainter p(&image);
  p.setClipPath(PageOutline());
  DrawPanel(p, QRectF(14, 52, 398, 168));
  p.setRenderHint(QPainter::Antialiasing);
  // Under "hold the buttons" (70,225): the mouse with its middle and right buttons lit;
  // under "set the battery" (280,225): the battery going in; between them the link to
  // the receiver.
  DrawMouseOutline(p, QRectF(96, 252, 46, 74), QColor(0x2a, 0x32, 0x42), kMuted);
  QPainterPath shell;
  shell.addRoundedRect(QRectF(96, 252, 46, 74), 23, 46 / 2.2);
  QPainterPath rightButton;
  rightButton.addRect(QRectF(119.8, 252.8, 22, 251.8 + 74 * 0.42 - 252.8));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xff, 0x80, 0x40, 150));
  p.drawPath(shell.intersected(rightButton));
  p.setBrush(QColor(0xff, 0x80, 0x40));
  p.drawRoundedRect(QRectF(116.5, 260.5, 5, 12.5), 2.5, 2.5);
  DrawWaves(p, QPointF(150, 280), true);
  DrawReceiver(p, QRectF(196, 272, 28, 16));
  DrawBattery(p, QRectF(300, 286, 52, 24), true);
  return image;
}

QImage KeyboardPairBackground() {
  QImage image = PageFrame();
  QPainter p(&image);
  p.setClipPath(PageOutline());
  DrawPanel(p, QRectF(14, 52, 398, 150));
  p.setRenderHint(QPainter::Antialiasing);
  // Under "take the battery out" (95,210) and "put it back" (265,210), with the keyboard
  // between them.
  DrawBattery(p, QRectF(111, 262, 48, 22), false);
  DrawKeyboard(p, QRectF(172, 256, 100, 42));
  DrawBattery(p, QRectF(286, 262, 48, 22), true);
  return image;
}

QImage FormBackground() {
  QImage image = PageFrame();
  QPainter p(&image);
  p.setClipPath(PageOutline());
  // The message panel ends above the answer buttons at y 216.
  DrawPanel(p, QRectF(14, 52, 398, 156));
  p.setRenderHint(QPainter::Antialiasing);
  // A large, faint tick: the page where the pairing is confirmed and finished.
  QColor ring = kAccentTeal;
  ring.setAlpha(60);
  p.setPen(QPen(ring, 6));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(340, 268), 44, 44);
  QPainterPath tick;
  tick.moveTo(318, 268);
  tick.lineTo(334, 284);
  tick.lineTo(364, 252);
  p.setPen(QPen(ring, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(tick);
  return image;
}

// A four-frame strip: normal, hot, down, disabled, each `w` x `h`, drawn on `ground` so
// the rounded corners blend with the page under the button.
QImage ButtonStrip(int w, int h, const QColor& base, const QColor& ground) {
  QImage strip(4 * w, h, QImage::Format_RGB32);
  strip.fill(ground);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor tops[4] = {base.lighter(112), base.lighter(135), base.darker(135),
                          QColor(0x4a, 0x51, 0x5e)};
  const QColor bottoms[4] = {base.darker(115), base.lighter(110), base.darker(165),
                             QColor(0x3c, 0x42, 0x4d)};
  for (int k = 0; k < 4; ++k) {
    const QRectF r = QRectF(k * w, 0, w, h).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, tops[k]);
    fill.setColorAt(1, bottoms[k]);
    p.setBrush(fill);
    p.setPen(QPen(k == 1 ? QColor(0xff, 0xff, 0xff, 150) : base.darker(170), 1));
    if (k == 3) p.setPen(QPen(QColor(0x33, 0x38, 0x42), 1));
    p.drawRoundedRect(r, h / 2.0 - 1, h / 2.0 - 1);
    if (k == 0 || k == 1) {
      // A soft highlight along the top edge; the pressed frame has none, so it sinks.
      p.setPen(QPen(QColor(255, 255, 255, k == 1 ? 90 : 55), 1));
      p.drawLine(QPointF(k * w + h / 2.0, 1.5), QPointF((k + 1) * w - h / 2.0, 1.5));
    }
  }
  return strip;
}

QImage CloseStrip() {
  const int w = 23, h = 22;
  QImage strip(4 * w, h, QImage::Format_RGB32);
  strip.fill(kTitleBand);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor discs[4] = {QColor(0x2d, 0x35, 0x45), QColor(0xe0, 0x44, 0x3e),
                           QColor(0xa8, 0x2c, 0x28), kTitleBand};
  const QColor crosses[4] = {QColor(0xc8, 0xcf, 0xda), Qt::white, QColor(0xf0, 0xd0, 0xd0),
                             QColor(0x55, 0x5d, 0x6b)};
  for (int k = 0; k < 4; ++k) {
    const QPointF c(k * w + w / 2.0, h / 2.0 + (k == 2 ? 0.5 : 0));
    p.setPen(Qt::NoPen);
    p.setBrush(discs[k]);
    p.drawEllipse(c, 9.5, 9.5);
    p.setPen(QPen(crosses[k], 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
    p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
  }
  return strip;
}

// Radio frames 18 x 18: unchecked, unchecked hot, checked, disabled. The mark is drawn on
// the body colour so its soft edge matches the page; only what lies clearly outside the
// mark becomes the key colour, which the skin cuts away (starting at each top-left pixel).
QImage RadioStrip() {
  const int s = 18;
  QImage strip(4 * s, s, QImage::Format_RGB32);
  strip.fill(kBody);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  for (int k = 0; k < 4; ++k) {
    const QPointF c(k * s + s / 2.0, s / 2.0);
    const QColor ringColor = k == 3 ? QColor(0x45, 0x4c, 0x5a) : k == 0 ? kMuted : kAccent;
    if (k == 1) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x3d, 0x8b, 0xf0, 70));
      p.drawEllipse(c, 8.5, 8.5);
    }
    p.setPen(QPen(ringColor, 1.6));
    p.setBrush(k == 3 ? QColor(0x22, 0x27, 0x31) : QColor(0x12, 0x16, 0x1e));
    p.drawEllipse(c, 6.6, 6.6);
    if (k == 2) {
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawEllipse(c, 3.6, 3.6);
      p.setBrush(QColor(255, 255, 255, 120));
      p.drawEllipse(c + QPointF(-1, -1), 1.2, 1.2);
    }
  }
  p.end();
  for (int y = 0; y < s; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(strip.scanLine(y));
    for (int x = 0; x < 4 * s; ++x) {
      const qreal dx = (x % s) + 0.5 - s / 2.0, dy = y + 0.5 - s / 2.0;
      if (std::sqrt(dx * dx + dy * dy) > 9.0) row[x] = kRadioKey;
    }
  }
  return strip;
}

struct Model {
  const char* name;
  int series;  // 1..4
  QColor body;
  QColor accent;
};

// Top view of a mouse, one family shape per series, drawn into 170 x 190 with its name
// below. The picture is transparent around the mouse so it sits on any page.
QImage ModelPicture(const Model& model, int indexInSeries) {
  QImage image(170, 190, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  const qreal cx = 85;
  QPainterPath shell;
  QRectF bounds;
  switch (model.series) {
    case 1: {  // classic symmetric
      bounds = QRectF(cx - 40, 14, 80, 128);
      shell.addRoundedRect(bounds, 40, 46);
      break;
    }
    case 2: {  // ergonomic: wider thumb side, leaning right
      bounds = QRectF(cx - 44, 14, 88, 130);
      shell.moveTo(cx - 6, 14);
      shell.cubicTo(cx + 30, 12, cx + 44, 40, cx + 40, 80);
      shell.cubicTo(cx + 38, 120, cx + 22, 144, cx - 4, 144);
      shell.cubicTo(cx - 34, 144, cx - 46, 118, cx - 44, 90);
      shell.cubicTo(cx - 42, 60, cx - 40, 16, cx - 6, 14);
      break;
    }
    case 3: {  // compact travel mouse
      bounds = QRectF(cx - 32, 30, 64, 104);
      shell.addRoundedRect(bounds, 32, 34);
      break;
    }
    default: {  // angular performance mouse
      bounds = QRectF(cx - 42, 12, 84, 132);
      shell.moveTo(cx, 12);
      shell.cubicTo(cx + 36, 12, cx + 42, 40, cx + 40, 64);
      shell.lineTo(cx + 44, 108);
      shell.cubicTo(cx + 44, 136, cx + 22, 144, cx, 144);
      shell.cubicTo(cx - 22, 144, cx - 44, 136, cx - 44, 108);
      shell.lineTo(cx - 40, 64);
      shell.cubicTo(cx - 42, 40, cx - 36, 12, cx, 12);
      break;
    }
  }

  // Soft shadow, then the shell with a light from the top left.
  p.setPen(Qt::NoPen);
  for (int i = 6; i >= 1; --i) {
    p.setBrush(QColor(0, 0, 0, 14));
    p.drawPath(shell.translated(2, 2 + i * 0.8));
  }
  QLinearGradient shade(bounds.topLeft(), bounds.bottomRight());
  shade.setColorAt(0, model.body.lighter(150));
  shade.setColorAt(0.55, model.body);
  shade.setColorAt(1, model.body.darker(160));
  p.setBrush(shade);
  p.setPen(QPen(model.body.darker(220), 1.4));
  p.drawPath(shell);

  // Buttons: a split line down to the wheel and across.
  const qreal splitY = bounds.top() + bounds.height() * 0.40;
  p.save();
  p.setClipPath(shell);
  p.setPen(QPen(model.body.darker(230), 1.4));
  p.drawLine(QPointF(cx, bounds.top()), QPointF(cx, splitY));
  QPainterPath split;
  split.moveTo(bounds.left(), splitY + 6);
  split.quadTo(cx, splitY - 6, bounds.right(), splitY + 6);
  p.setBrush(Qt::NoBrush);
  p.drawPath(split);
  // A gloss on the left button.
  QLinearGradient gloss(bounds.topLeft(), QPointF(cx, splitY));
  gloss.setColorAt(0, QColor(255, 255, 255, 70));
  gloss.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(gloss);
  p.drawRect(QRectF(bounds.left(), bounds.top(), cx - bounds.left() - 1, splitY - bounds.top()));
  // Series accents: side grips on the ergonomic and performance shells.
  if (model.series == 2 || model.series == 4) {
    p.setBrush(model.accent);
    p.drawRect(QRectF(bounds.left(), splitY + 24, 6, 36));
    if (model.series == 4) p.drawRect(QRectF(bounds.right() - 6, splitY + 24, 6, 36));
  }
  p.restore();

  // Wheel.
  const QRectF wheel(cx - 4.5, bounds.top() + bounds.height() * 0.13, 9, bounds.height() * 0.19);
  p.setPen(QPen(QColor(0x10, 0x12, 0x16), 1));
  QLinearGradient wheelShade(wheel.topLeft(), wheel.bottomLeft());
  wheelShade.setColorAt(0, QColor(0x50, 0x56, 0x60));
  wheelShade.setColorAt(0.5, QColor(0x20, 0x23, 0x28));
  wheelShade.setColorAt(1, QColor(0x50, 0x56, 0x60));
  p.setBrush(wheelShade);
  p.drawRoundedRect(wheel, 4, 4);
  p.setPen(QPen(model.accent, 1.2));
  for (int i = 1; i < 4; ++i) {
    const qreal y = wheel.top() + i * wheel.height() / 4;
    p.drawLine(QPointF(wheel.left() + 2, y), QPointF(wheel.right() - 2, y));
  }
  // The model's mark on the palm: one to nine dots in the accent colour tell the
  // models of a series apart at a glance.
  p.setPen(Qt::NoPen);
  p.setBrush(model.accent);
  const int dots = indexInSeries + 1;
  const qreal dotsY = bounds.bottom() - bounds.height() * 0.22;
  for (int i = 0; i < dots; ++i) {
    const qreal x = cx + (i - (dots - 1) / 2.0) * 6;
    p.drawEllipse(QPointF(x, dotsY), 1.8, 1.8);
  }

  // Name plate.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(17);
  font.setBold(true);
  p.setFont(font);
  const QRectF plate(25, 156, 120, 26);
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  p.setBrush(QColor(0x10, 0x14, 0x1b, 200));
  p.drawRoundedRect(plate, 13, 13);
  p.setPen(Qt::white);
  p.drawText(plate, Qt::AlignCenter, QString::fromLatin1(model.name));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin-art OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("English")) || !out.mkpath(QStringLiteral("Model"))) {
    std::fprintf(stderr, "skin-art: cannot create folders under %s\n", argv[1]);
    return 1;
  }
  const QString english = out.filePath(QStringLiteral("English")) + QLatin1Char('/');
  bool ok = true;
  ok &= Save(MainBackground(), english + "MultiPairMain_Background.png");
  ok &= Save(MousePairBackground(), english + "MousePair_Background.png");
  ok &= Save(KeyboardPairBackground(), english + "KeyboardPair_Background.png");
  ok &= Save(FormBackground(), english + "MultiPairForm_Background.png");
  ok &= Save(RadioStrip(), english + "Radio.png");
  ok &= Save(CloseStrip(), english + "WindowClose.png");
  ok &= Save(ButtonStrip(52, 22, kAccent, kFooter), english + "Button.png");
  ok &= Save(ButtonStrip(84, 22, QColor(0x25, 0xa8, 0x7a), kFooter), english + "LengthButton.png");

  // The series' number picks the body shape: "Q1" draws as series 1.
#define DUET_MOUSE_MODEL(series, name, angle, choosable, body, accent) \
  {name, (series)[1] - '0', QColor(QRgb(body)), QColor(QRgb(accent))},
  const Model models[] = {
#include "MouseModels.def"
  };
#undef DUET_MOUSE_MODEL
  const QString modelFolder = out.filePath(QStringLiteral("Model")) + QLatin1Char('/');
  int previousSeries = 0, indexInSeries = 0;
  for (const Model& model : models) {
    indexInSeries = model.series == previousSeries ? indexInSeries + 1 : 0;
    previousSeries = model.series;
    ok &= Save(ModelPicture(model, indexInSeries), modelFolder + model.name + ".png");
  }
  return ok ? 0 : 1;
}
