// The station's CSV log. Every row is appended with one write and flushed to the disk; a
// row that could not be written whole is cut off again, so the file only ever holds whole
// rows. Stored logs rely on its columns: add new ones at the end, never rename or reorder.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include "StationReceiver.h"

class StationLog {
 public:
  static QStringList Header();
  // The row of one receiver; `angle` is the --angle given (empty: none).
  static QStringList Row(const StationReceiver& r, const QString& angle);

  bool Open(const QString& path, QString* error);
  bool IsOpen() const { return file_.isOpen(); }
  bool Append(const QStringList& fields, QString* error);

 private:
  QFile file_;
  bool headerNeeded_ = false;
};
