/*
 * Simulates the HID platform with a list of interfaces guarded by a recursive mutex. Plug and
 * Unplug change the list and post DeviceChangeEvents to registered windows. Each feature transfer
 * goes through Transfer, which resolves the path with OpenForTransfer and runs the model's side
 * under the lock. For a hung receiver, Transfer then waits on a condition variable that Unplug
 * signals. Interface locks live in a separately locked LockedPaths that is shared with every
 * handed-out SimLock.
 */
#include "SimHidPlatform.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <chrono>

// The tag is drawn once per platform; PlugReceiver combines it with a per-platform counter.
SimHidPlatform::SimHidPlatform() : serialTag_(QRandomGenerator::global()->generate()) {}

QString SimHidPlatform::Plug(SimInterface interface) {
  std::lock_guard guard(mutex_);
  // nextNumber_ only grows, so a path is never reused.
  QString path = QStringLiteral("sim:hidraw%1").arg(nextNumber_++);
  entries_.push_back(Entry{path, std::move(interface)});
  // Events are posted, not delivered, so no window code runs while the mutex is held.
  Announce(DeviceChangeEvent::Arrival, path);
  return path;
}

QString SimHidPlatform::PlugReceiver(uint16_t usagePage) {
  SimInterface interface;
  interface.identity.vendorId = DUET_RECEIVER_VENDOR_ID;
  interface.identity.productId = ReceiverModel::ProductIdOfPage(usagePage);
  interface.identity.versionNumber = 0x0100;
  interface.identity.usagePage = usagePage;
  interface.identity.usage = kReceiverUsage;
  interface.identity.featureReportLength = kReceiverFrameLength;
  interface.receiver = std::make_shared<ReceiverModel>(ReceiverModel::FamilyOfPage(usagePage));
  // Eight hex digits of the tag, then four of the counter, uppercased. Example: tag 0xABC and
  // counter 2 give "00000ABC0002".
  interface.identity.serial = QStringLiteral("%1%2")
                                  .arg(serialTag_, 8, 16, QLatin1Char('0'))
                                  .arg(nextSerial_++, 4, 16, QLatin1Char('0'))
                                  .toUpper();
  return Plug(std::move(interface));
}

bool SimHidPlatform::Unplug(const QString& path) {
  std::lock_guard guard(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& entry) { return entry.path == path; });
  if (it == entries_.end()) return false;
  // The model is marked unplugged before the entry drops its reference, so holders of the shared
  // model see every later transfer fail. notify_all then wakes transfers waiting on a hang, whose
  // predicate checks Unplugged.
  if (it->interface.receiver) it->interface.receiver->SetUnplugged(true);
  entries_.erase(it);
  unplugged_.notify_all();
  Announce(DeviceChangeEvent::RemoveComplete, path);
  return true;
}

// The raw pointer is protected only while the lock is held; Unplug releases the platform's
// reference.
ReceiverModel* SimHidPlatform::Receiver(const QString& path) const {
  std::lock_guard guard(mutex_);
  const Entry* entry = Find(path);
  return entry ? entry->interface.receiver.get() : nullptr;
}

std::shared_ptr<ReceiverModel> SimHidPlatform::SharedReceiver(const QString& path) const {
  std::lock_guard guard(mutex_);
  const Entry* entry = Find(path);
  return entry ? entry->interface.receiver : nullptr;
}

bool SimHidPlatform::WithReceiver(const QString& path,
                                  const std::function<void(ReceiverModel&)>& f) {
  std::lock_guard guard(mutex_);
  const Entry* entry = Find(path);
  if (entry == nullptr || !entry->interface.receiver) return false;
  f(*entry->interface.receiver);
  return true;
}

SimInterface* SimHidPlatform::Interface(const QString& path) {
  std::lock_guard guard(mutex_);
  Entry* entry = Find(path);
  return entry ? &entry->interface : nullptr;
}

QStringList SimHidPlatform::Paths() const {
  std::lock_guard guard(mutex_);
  QStringList paths;
  for (const Entry& entry : entries_) paths.append(entry.path);
  return paths;
}

QStringList SimHidPlatform::EnumerateInterfacePaths() {
  std::lock_guard guard(mutex_);
  QStringList paths;
  for (const Entry& entry : entries_) {
    // An unreadable path keeps its position as an empty string instead of being skipped.
    paths.append(entry.interface.pathReadable ? entry.path : QString());
  }
  return paths;
}

bool SimHidPlatform::ReadIdentity(const QString& path, HidInterfaceIdentity& identity) {
  std::lock_guard guard(mutex_);
  const Entry* entry = Find(path);
  if (entry == nullptr || !entry->interface.identityReadable) return false;
  identity = entry->interface.identity;
  return true;
}

// ENOENT is checked before EACCES. A bad length, or an interface without a model, returns nullptr
// with open error 0. Example: feature length 72 with a 64-byte buffer fails here.
std::shared_ptr<ReceiverModel> SimHidPlatform::OpenForTransfer(const QString& path,
                                                               size_t bufferSize, size_t* length,
                                                               int* openError) {
  Entry* entry = Find(path);
  if (entry == nullptr) {
    *openError = ENOENT;
    return nullptr;
  }
  if (entry->interface.permissionDenied) {
    *openError = EACCES;
    return nullptr;
  }
  *openError = 0;
  *length = entry->interface.identity.featureReportLength;
  if (*length == 0 || *length > bufferSize) return nullptr;
  return entry->interface.receiver;
}

bool SimHidPlatform::Transfer(const QString& path, size_t bufferSize,
                              const std::function<bool(ReceiverModel&, size_t)>& transfer,
                              TransferTrouble* why) {
  // A unique_lock, because the hang wait must release and retake it. The shared copy keeps the
  // model alive through the wait even if Unplug erases its entry.
  std::unique_lock guard(mutex_);
  size_t length = 0;
  int openError = 0;
  const std::shared_ptr<ReceiverModel> receiver =
      OpenForTransfer(path, bufferSize, &length, &openError);
  if (!receiver) {
    NoteTrouble(why, {true, false, openError});
    return false;
  }
  if (transfer(*receiver, length)) return true;
  bool timedOut = false;
  if (receiver->HangsNow()) {
    // Nobody answers: the caller waits as long as the kernel would, unless the receiver is
    // taken away first. The lock is let go meanwhile, so that the receivers can be driven.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangMs_.load());
    // The predicate is true once the receiver is unplugged, which counts as no time-out. Reaching
    // the deadline with it still false counts as a time-out.
    timedOut = !unplugged_.wait_until(guard, until, [&] { return receiver->Unplugged(); });
  }
  NoteTrouble(why, {true, timedOut, 0});
  return false;
}

bool SimHidPlatform::SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize,
                                TransferTrouble* why) {
  // Counted before any check, so calls with a null buffer or an absent path count too.
  ++setCalls_;
  if (buffer == nullptr) {
    NoteTrouble(why, {true, false, 0});
    return false;
  }
  return Transfer(
      path, bufferSize,
      [buffer](ReceiverModel& receiver, size_t length) {
        return receiver.SetFeature(buffer, length);
      },
      why);
}

bool SimHidPlatform::GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize,
                                TransferTrouble* why) {
  ++getCalls_;
  if (buffer == nullptr) {
    NoteTrouble(why, {true, false, 0});
    return false;
  }
  return Transfer(
      path, bufferSize,
      [buffer](ReceiverModel& receiver, size_t length) {
        return receiver.GetFeature(buffer, length);
      },
      why);
}

namespace {

// Holds its own reference to LockedPaths, so the destructor can release the path even after the
// platform is gone.
class SimLock final : public HidInterfaceLock {
 public:
  SimLock(std::shared_ptr<SimHidPlatform::LockedPaths> locked, QString path)
      : locked_(std::move(locked)), path_(std::move(path)) {}
  ~SimLock() override {
    std::lock_guard guard(locked_->mutex);
    locked_->paths.remove(path_);
  }
  SimLock(const SimLock&) = delete;
  SimLock& operator=(const SimLock&) = delete;

 private:
  std::shared_ptr<SimHidPlatform::LockedPaths> locked_;
  QString path_;
};

}  // namespace

HidLockAttempt SimHidPlatform::TryLockInterface(const QString& path) {
  {
    std::lock_guard guard(mutex_);
    // Checks presence under the platform mutex and releases it before taking the locks' mutex, so
    // the two are never held together. An unknown path gets an empty attempt.
    if (Find(path) == nullptr) return {};
  }
  std::lock_guard guard(locked_->mutex);
  // The second form reports a path that is already held.
  if (locked_->paths.contains(path)) return {nullptr, true};
  locked_->paths.insert(path);
  return {std::make_unique<SimLock>(locked_, path), false};
}

bool SimHidPlatform::Locked(const QString& path) const {
  std::lock_guard guard(locked_->mutex);
  return locked_->paths.contains(path);
}

void SimHidPlatform::RegisterArrivalNotification(QObject* window) {
  if (window == nullptr) return;
  std::lock_guard guard(mutex_);
  // Destroyed windows are pruned first, and a window registered twice is kept once.
  std::erase_if(windows_, [](const QPointer<QObject>& w) { return w.isNull(); });
  for (const QPointer<QObject>& w : windows_) {
    if (w == window) return;
  }
  windows_.emplace_back(window);
}

// Plug and Unplug call this with the platform mutex held, which guards windows_.
void SimHidPlatform::Announce(DeviceChangeEvent::Kind kind, const QString& path) {
  for (const QPointer<QObject>& window : windows_) {
    if (!window.isNull()) QCoreApplication::postEvent(window, new DeviceChangeEvent(kind, path));
  }
}

SimHidPlatform::Entry* SimHidPlatform::Find(const QString& path) {
  for (Entry& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

const SimHidPlatform::Entry* SimHidPlatform::Find(const QString& path) const {
  for (const Entry& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}
