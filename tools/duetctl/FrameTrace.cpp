/*
 * Passes each feature transfer to the wrapped platform and then writes it to the shared stream as
 * one line of hex. Each line is written under the lock and ended with Qt::endl, so lines from
 * different channel workers never run into each other.
 */
#include "FrameTrace.h"

QString FormatFrame(const uint8_t* bytes, size_t size) {
  // Trailing zero bytes are cut and stand as one "…": 03 1D 00 00 gives "03 1D …", and an all-zero
  // frame gives only "…".
  size_t used = size;
  while (used > 0 && bytes[used - 1] == 0) --used;
  QStringList parts;
  for (size_t i = 0; i < used; ++i) {
    parts.append(QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper());
  }
  if (used < size) parts.append(QStringLiteral("…"));
  return parts.join(u' ');
}

bool FrameTrace::SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize,
                            TransferTrouble* why) {
  // The transfer runs before the lock is taken, so a slow receiver does not hold the stream from
  // the other workers and the program's own messages.
  const bool sent = inner_.SetFeature(path, buffer, bufferSize, why);
  std::lock_guard guard(lock_);
  out_ << "> " << FormatFrame(buffer, bufferSize) << (sent ? "" : "  (not sent)") << Qt::endl;
  return sent;
}

bool FrameTrace::GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize,
                            TransferTrouble* why) {
  const bool read = inner_.GetFeature(path, buffer, bufferSize, why);
  std::lock_guard guard(lock_);
  if (read) {
    out_ << "< " << FormatFrame(buffer, bufferSize) << Qt::endl;
  } else {
    out_ << "< (no reply)" << Qt::endl;
  }
  return read;
}
