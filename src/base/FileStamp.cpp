/*
 * Captures a file's stat identity, size and both timestamps, and compares two captures field by
 * field, nanoseconds included.
 */
#include "FileStamp.h"

#include <QFile>

FileStamp FileStamp::Of(const QString& path) {
  FileStamp stamp;
  struct stat info {};
  // When stat fails, every field keeps its zero default, so two stamps of missing files compare
  // equal.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
         changed.tv_nsec == other.changed.tv_nsec;
}
