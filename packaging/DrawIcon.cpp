// Paints the application icon: a mouse and a receiver joined by a radio link, on the dark
// rounded tile of the wizard's pages. Drawn as vectors at every size asked for, so the
// small sizes are rendered rather than scaled down.
//
//   duet_icon_painter OUTDIR NAME SIZE...   writes OUTDIR/<S>x<S>/apps/NAME.png per size

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

constexpr double kCanvas = 256.0;  // the drawing's own units

void Paint(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);

  // Tile: the pages' dark grey with a lighter rim.
  QLinearGradient tile(0, 0, 0, kCanvas);
  tile.setColorAt(0, QColor(0x3a, 0x40, 0x4a));
  tile.setColorAt(1, QColor(0x1e, 0x22, 0x28));
  p.setPen(QPen(QColor(0x5c, 0x66, 0x75), 4));
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(12, 12, 232, 232), 44, 44);

  // Mouse: a body with a button split and a wheel.
  QLinearGradient body(60, 70, 140, 210);
  body.setColorAt(0, QColor(0xf4, 0xf6, 0xf8));
  body.setColorAt(1, QColor(0xb8, 0xc0, 0xcc));
  p.setPen(QPen(QColor(0x10, 0x12, 0x16), 5));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(44, 78, 92, 140), 46, 46);
  p.drawLine(QPointF(90, 80), QPointF(90, 128));
  p.drawLine(QPointF(46, 128), QPointF(134, 128));
  p.setBrush(QColor(0x2d, 0x9c, 0xdb));
  p.drawRoundedRect(QRectF(84, 92, 12, 26), 6, 6);

  // Receiver: a small USB plug.
  p.setBrush(QColor(0x2d, 0x9c, 0xdb));
  p.drawRoundedRect(QRectF(176, 150, 40, 62), 8, 8);
  p.setBrush(QColor(0xc8, 0xce, 0xd6));
  p.drawRect(QRectF(184, 122, 24, 28));

  // Link: arcs from the receiver towards the mouse.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x6f, 0xd0, 0x8c), 9, Qt::SolidLine, Qt::RoundCap));
  const QPointF centre(176, 96);
  for (int ring = 0; ring < 3; ++ring) {
    const double r = 18 + ring * 20;
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 100 * 16, 70 * 16);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTDIR NAME SIZE...\n", argv[0]);
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
    if (!ok || size < 16 || size > 1024) {
      std::fprintf(stderr, "%s: size \"%s\" is not a number from 16 to 1024\n", argv[0], argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.scale(size / kCanvas, size / kCanvas);
      Paint(p);
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QDir().mkpath(dir) || !image.save(file, "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
      return 1;
    }
  }
  return 0;
}
