#include "Skin_imagecache.h"

#include <sys/stat.h>

#include <QFile>
#include <list>
#include <mutex>

namespace {

// What tells one version of a file from another without reading it. Timestamps alone are
// coarse (the kernel stamps files from a clock that ticks every few milliseconds), so the
// identity and size of the file take part too.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

bool StampOf(const QString& path, FileStamp* stamp) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
  stamp->device = info.st_dev;
  stamp->inode = info.st_ino;
  stamp->size = info.st_size;
  stamp->modified = info.st_mtim;
  stamp->changed = info.st_ctim;
  return true;
}

struct Entry {
  QString path;
  QByteArray format;
  QImage::Format wanted;
  FileStamp stamp;
  QImage image;
};

// A skin is a handful of files; the bound only keeps a program that walks many skin
// folders from holding every picture it ever saw.
constexpr size_t kMaxEntries = 32;

std::mutex cacheMutex;
std::list<Entry> entries;  // most recently used first
int decodeCount = 0;

// The remembered picture of `path` read as `format` and converted to `wanted`, moved to
// the front; null when there is none for this version of the file. Older versions met on
// the way are dropped.
const QImage* Find(const QString& path, const QByteArray& format, QImage::Format wanted,
                   const FileStamp& stamp) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->path != path || it->format != format || it->wanted != wanted) continue;
    if (!(it->stamp == stamp)) {
      entries.erase(it);
      return nullptr;
    }
    entries.splice(entries.begin(), entries, it);
    return &entries.front().image;
  }
  return nullptr;
}

void Remember(const QString& path, const QByteArray& format, QImage::Format wanted,
              const FileStamp& stamp, const QImage& image) {
  // Pictures of an older version of the file are of no use any more.
  entries.remove_if([&](const Entry& e) { return e.path == path && !(e.stamp == stamp); });
  entries.push_front(Entry{path, format, wanted, stamp, image});
  while (entries.size() > kMaxEntries) entries.pop_back();
}

}  // namespace

bool LoadSkinImage(const QString& path, const char* format, QImage& image, QImage::Format wanted) {
  const QByteArray formatName(format ? format : "");
  FileStamp stamp;
  const bool stamped = StampOf(path, &stamp);

  std::lock_guard<std::mutex> lock(cacheMutex);
  if (stamped) {
    if (const QImage* converted = Find(path, formatName, wanted, stamp)) {
      image = *converted;
      return true;
    }
  }

  // One decode serves every format asked for: a page shows the background as decoded while
  // its radio buttons compose on an RGB32 copy of the same file.
  QImage decoded;
  const QImage* known = stamped && wanted != QImage::Format_Invalid
                            ? Find(path, formatName, QImage::Format_Invalid, stamp)
                            : nullptr;
  if (known) {
    decoded = *known;
  } else {
    ++decodeCount;
    if (!decoded.load(path, formatName.isEmpty() ? nullptr : formatName.constData())) return false;
    // A file that cannot be stamped (gone between the two looks) is shown but not kept.
    if (stamped) Remember(path, formatName, QImage::Format_Invalid, stamp, decoded);
  }
  if (wanted != QImage::Format_Invalid) {
    decoded = decoded.convertToFormat(wanted);
    if (stamped) Remember(path, formatName, wanted, stamp, decoded);
  }
  image = decoded;
  return true;
}

void ClearSkinImageCache() {
  std::lock_guard<std::mutex> lock(cacheMutex);
  entries.clear();
  decodeCount = 0;
}

int SkinImageDecodeCount() {
  std::lock_guard<std::mutex> lock(cacheMutex);
  return decodeCount;
}
