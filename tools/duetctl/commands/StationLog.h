// The station's CSV log: the first columns of a record (time, node, vendor, product,
// usage_page, the four IDs, angle, mouse, keyboard). A new log's header is written and
// synced when it is opened, before any receiver is touched, so a log that cannot be
// written is found out before it could lose a row. Every row is appended with one write
// and synced to the disk; a row that could not be written whole is cut off again, so the
// file only ever holds whole rows. Pipes and devices (a FIFO, /dev/full) are written the
// same way, without the sync and the cut they do not have. Stored logs rely on the
// columns: add new ones at the end, never rename or reorder.
#pragma once

#include <QString>

#include "Record.h"

class StationLog {
 public:
  StationLog() = default;
  StationLog(const StationLog&) = delete;
  StationLog& operator=(const StationLog&) = delete;
  ~StationLog();

  // Opens `path` for appending (made when missing) and writes the header when it is
  // empty or not a regular file. A FIFO that nothing reads is refused rather than waited
  // for, and a symbolic link in the log's place is not followed. False with a message when
  // it cannot be opened or written.
  bool Open(const QString& path, QString* error);
  bool IsOpen() const { return fd_ >= 0; }
  bool Append(const StationRecord& record, QString* error);

 private:
  bool Write(const QStringList& fields, QString* error);

  QString path_;
  int fd_ = -1;
  bool regular_ = false;
};
