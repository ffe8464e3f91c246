// The advisory lock Duet's programs hold on a receiver while they drive it, so that two of
// them never interleave their frames (HidPlatform::TryLockInterface). One per receiver
// channel, taken once for everyone who works on the receiver through it: a second
// descriptor of this program's own would find the first one holding the lock, and take this
// program for another.
//
// Held while anyone of this program holds it, let go when the last one lets go. Not
// thread-safe: its channel uses it on its worker only.
#pragma once

#include <QString>
#include <memory>
#include <set>

class HidInterfaceLock;

class ReceiverLock {
 public:
  explicit ReceiverLock(QString path);
  ~ReceiverLock();
  ReceiverLock(const ReceiverLock&) = delete;
  ReceiverLock& operator=(const ReceiverLock&) = delete;

  // `holder` needs the lock. It is tried, without waiting, only while this program does not
  // hold it; true when another program holds it (busy). A node that cannot even be tried
  // (gone, say) is not busy: whatever the holder does next fails on its own.
  bool Hold(const void* holder);
  // `holder` needs it no more; the lock goes with the last holder.
  void Release(const void* holder);
  // This program holds the lock.
  bool Held() const { return lock_ != nullptr; }

 private:
  QString path_;
  std::set<const void*> holders_;
  std::unique_ptr<HidInterfaceLock> lock_;
};
