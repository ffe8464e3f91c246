// Small fixtures for the skin tests: synthetic strips and pages, and a place in the build
// tree for rendered pictures.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTemporaryDir>
#include <vector>

namespace skintest {

// A strip of `colors.size()` frames of w x h; each frame is `key` with a filled square of
// its own colour in the middle, so a frame is told by its centre pixel and the key colour
// sits at every frame's top-left.
inline QImage Strip(int w, int h, const std::vector<QColor>& colors, QColor key = Qt::magenta,
                    int extraColumns = 0) {
  QImage strip(w * static_cast<int>(colors.size()) + extraColumns, h, QImage::Format_RGB32);
  strip.fill(Qt::yellow);  // the remainder columns, never to be shown
  QPainter p(&strip);
  for (size_t k = 0; k < colors.size(); ++k) {
    const int left = static_cast<int>(k) * w;
    p.fillRect(left, 0, w, h, key);
    p.fillRect(left + w / 4, h / 4, w - 2 * (w / 4), h - 2 * (h / 4), colors[k]);
  }
  return strip;
}

inline bool WritePng(const QImage& image, const QString& path) {
  return image.save(path, "PNG");
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Where rendered pictures go, for people to look at: <build>/tests/skin-renders.
inline QString RenderFolder() {
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/skin-renders");
  QDir().mkpath(folder);
  return folder + QLatin1Char('/');
}

}  // namespace skintest
