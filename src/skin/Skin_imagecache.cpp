#include "Skin_imagecache.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QStringList>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "FileStamp.h"

namespace {

struct Entry {
  QString path;
  QByteArray format;
  QImage::Format wanted;
  FileStamp stamp;
  QImage image;
  // Valid while a worker still decodes the file; a null picture from it means the file
  // did not decode.
  std::shared_future<QImage> pending;
};

// A skin is a handful of files; the bound only keeps a program that walks many skin
// folders from holding every picture it ever saw.
constexpr size_t kMaxEntries = 32;

std::mutex cacheMutex;
std::list<Entry> entries;  // most recently used first
int decodeCount = 0;
// Workers decoding ahead; waited for before the cache is cleared and before the
// application object goes, so no decode outlives the image plugins.
std::vector<std::future<void>> workers;
bool waitRegistered = false;

// The remembered picture of `path` read as `format` and converted to `wanted`, moved to
// the front; null when there is none for this version of the file. An older version met
// on the way is dropped.
Entry* Find(const QString& path, const QByteArray& format, QImage::Format wanted,
            const FileStamp& stamp) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->path != path || it->format != format || it->wanted != wanted) continue;
    if (!(it->stamp == stamp)) {
      entries.erase(it);
      return nullptr;
    }
    entries.splice(entries.begin(), entries, it);
    return &entries.front();
  }
  return nullptr;
}

Entry& Remember(const QString& path, const QByteArray& format, QImage::Format wanted,
                const FileStamp& stamp, const QImage& image) {
  // Pictures of an older version of the file are of no use any more.
  entries.remove_if([&](const Entry& e) { return e.path == path && !(e.stamp == stamp); });
  entries.push_front(Entry{path, format, wanted, stamp, image, {}});
  while (entries.size() > kMaxEntries) entries.pop_back();
  return entries.front();
}

// Waits for the decode of `path` a worker started, if any, and settles its entry. Returns
// the picture, or a null one when there was nothing to wait for or the decode failed (the
// entry is then gone, so the caller decodes once more and reports it). Called and returns
// with `lock` held.
QImage AwaitPending(std::unique_lock<std::mutex>& lock, const QString& path,
                    const QByteArray& format, const FileStamp& stamp) {
  Entry* entry = Find(path, format, QImage::Format_Invalid, stamp);
  if (!entry) return QImage();
  if (!entry->pending.valid()) return entry->image;
  std::shared_future<QImage> pending = entry->pending;
  lock.unlock();
  QImage decoded;
  try {
    decoded = pending.get();
  } catch (const std::future_error&) {
    // The worker never started (no thread to be had): the caller decodes it itself.
  }
  lock.lock();
  entry = Find(path, format, QImage::Format_Invalid, stamp);
  if (!entry) return decoded;
  if (entry->pending.valid()) {
    entry->pending = {};
    entry->image = decoded;
  }
  if (entry->image.isNull()) entries.pop_front();
  return decoded;
}

void WaitForWorkers() {
  std::vector<std::future<void>> running;
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    running.swap(workers);
  }
  for (std::future<void>& worker : running) worker.wait();
}

// Post routines run once per application object; the next one registers again.
void WaitBeforeApplicationEnds() {
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    waitRegistered = false;
  }
  WaitForWorkers();
}

}  // namespace

bool DecodeImageFile(const QString& path, const char* format, QImage& image) {
  const QByteArray name(format ? format : "");
  QImageReader reader(path, name);
  if (!name.isEmpty()) reader.setAutoDetectImageFormat(false);
  QImage decoded;
  if (!reader.read(&decoded)) return false;
  image = decoded;
  return true;
}

bool LoadSkinImage(const QString& path, const char* format, QImage& image, QImage::Format wanted) {
  const QByteArray formatName(format ? format : "");
  const FileStamp stamp = FileStamp::Of(path);
  const bool stamped = stamp.exists;

  std::unique_lock<std::mutex> lock(cacheMutex);
  QImage decoded;
  if (stamped) {
    if (wanted != QImage::Format_Invalid) {
      if (const Entry* converted = Find(path, formatName, wanted, stamp)) {
        image = converted->image;
        return true;
      }
    }
    // One decode serves every format asked for: a page shows the background as decoded
    // while its radio buttons compose on an RGB32 copy of the same file.
    decoded = AwaitPending(lock, path, formatName, stamp);
  }
  if (decoded.isNull()) {
    ++decodeCount;
    if (!DecodeImageFile(path, format, decoded)) return false;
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

void PrefetchSkinImages(const QStringList& paths, const char* format) {
  const QByteArray formatName(format ? format : "");
  std::vector<std::pair<QString, std::promise<QImage>>> jobs;
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const QString& path : paths) {
      const FileStamp stamp = FileStamp::Of(path);
      if (!stamp.exists) continue;
      if (Find(path, formatName, QImage::Format_Invalid, stamp)) continue;
      std::promise<QImage> promise;
      Remember(path, formatName, QImage::Format_Invalid, stamp, QImage()).pending =
          promise.get_future().share();
      ++decodeCount;
      jobs.emplace_back(path, std::move(promise));
    }
    if (jobs.empty()) return;
    if (!waitRegistered && QCoreApplication::instance()) {
      waitRegistered = true;
      qAddPostRoutine(WaitBeforeApplicationEnds);
    }
  }
  std::future<void> worker;
  try {
    worker = std::async(std::launch::async, [jobs = std::move(jobs), formatName]() mutable {
      for (auto& [path, promise] : jobs) {
        QImage decoded;
        DecodeImageFile(path, formatName.constData(), decoded);
        promise.set_value(decoded);
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the promises are broken and each file is decoded when asked for.
    return;
  }
  std::lock_guard<std::mutex> lock(cacheMutex);
  workers.push_back(std::move(worker));
}

void ClearSkinImageCache() {
  WaitForWorkers();
  std::lock_guard<std::mutex> lock(cacheMutex);
  entries.clear();
  decodeCount = 0;
}

int SkinImageDecodeCount() {
  std::lock_guard<std::mutex> lock(cacheMutex);
  return decodeCount;
}
