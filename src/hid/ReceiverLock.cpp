/*
 * Ties one platform lock to a set of holders: Hold tries it while none is held, and the last
 * Release drops it.
 */
#include "ReceiverLock.h"

#include "HidPlatform.h"

ReceiverLock::ReceiverLock(QString path) : path_(std::move(path)) {}

ReceiverLock::~ReceiverLock() = default;

bool ReceiverLock::Hold(const void* holder) {
  holders_.insert(holder);
  if (lock_ || path_.isEmpty()) return false;
  HidLockAttempt attempt = CurrentHidPlatform().TryLockInterface(path_);
  lock_ = std::move(attempt.lock);
  return attempt.busy;
}

void ReceiverLock::Release(const void* holder) {
  holders_.erase(holder);
  if (holders_.empty()) lock_.reset();
}
