// What tells one version of a file from another without reading it, for the caches that
// keep what they read from a file only while the file stays the same.
#pragma once

#include <sys/stat.h>

#include <QString>

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  // The stamp of the file at `path` now; `exists` false when it cannot be stat'ed.
  // Timestamps alone are coarse (the kernel stamps files from a clock that ticks every few
  // milliseconds), so the identity and the size of the file take part too.
  static FileStamp Of(const QString& path);

  bool operator==(const FileStamp& other) const;
};
