/*
 * Keeps the station's CSV log. Open notes whether the file starts empty, so the header is written
 * only before the first row of a new log. Append sends the header and row in one write, syncs
 * them, and on failure truncates back to the size before. Row lists one receiver's cells in the
 * header's order.
 */
#include "StationLog.h"

#include <unistd.h>

#include "Format.h"

QStringList StationLog::Header() {
  return {"time",
          "node",
          "vendor",
          "product",
          "usage_page",
          "mouse_id_before",
          "keyboard_id_before",
          "mouse_id_after",
          "keyboard_id_after",
          "angle",
          "mouse",
          "keyboard"};
}

bool StationLog::Open(const QString& path, QString* error) {
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
    *error = QStringLiteral("cannot open the log %1: %2").arg(path, file_.errorString());
    return false;
  }
  // An existing, non-empty log gets no second header.
  headerNeeded_ = file_.size() == 0;
  return true;
}

bool StationLog::Append(const QStringList& fields, QString* error) {
  QByteArray bytes;
  const auto line = [](const QStringList& row) { return CsvLine(row).toUtf8(); };
  if (headerNeeded_) bytes = line(Header());
  bytes += line(fields);
  // A sequential device has no size to cut back to, so it is left as written.
  const qint64 before = file_.isSequential() ? 0 : file_.size();
  const bool written = file_.write(bytes) == bytes.size() && ::fsync(file_.handle()) == 0;
  if (!written) {
    *error =
        QStringLiteral("cannot write to the log %1: %2").arg(file_.fileName(), file_.errorString());
    // Cut a partly written row off again: the next reader sees whole rows only.
    if (!file_.isSequential()) file_.resize(before);
    return false;
  }
  // Cleared only on success, so a failed first write retries the header next time.
  headerNeeded_ = false;
  return true;
}

// Each cell here must stay at the same index as its name in Header.
QStringList StationLog::Row(const StationReceiver& r, const QString& angle) {
  return {LocalTimestamp(r.time),
          r.path,
          Hex4(r.identity.vendorId),
          Hex4(r.identity.productId),
          Hex4(r.identity.usagePage),
          IdCell(r.mouseBefore),
          IdCell(r.keyboardBefore),
          IdCell(r.mouseAfter),
          IdCell(r.keyboardAfter),
          angle,
          r.mouse.outcome,
          r.keyboard.outcome};
}
