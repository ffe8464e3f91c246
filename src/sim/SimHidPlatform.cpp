#include "SimHidPlatform.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>

QString SimHidPlatform::Plug(SimInterface interface) {
  QString path = QStringLiteral("sim:hidraw%1").arg(nextNumber_++);
  entries_.push_back(Entry{path, std::move(interface)});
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
  interface.identity.featureReportLength = ReceiverModel::kFrameLength;
  interface.receiver = std::make_shared<ReceiverModel>(ReceiverModel::FamilyOfPage(usagePage));
  return Plug(std::move(interface));
}

bool SimHidPlatform::Unplug(const QString& path) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& entry) { return entry.path == path; });
  if (it == entries_.end()) return false;
  if (it->interface.receiver) it->interface.receiver->SetUnplugged(true);
  entries_.erase(it);
  Announce(DeviceChangeEvent::RemoveComplete, path);
  return true;
}

ReceiverModel* SimHidPlatform::Receiver(const QString& path) const {
  const Entry* entry = Find(path);
  return entry ? entry->interface.receiver.get() : nullptr;
}

std::shared_ptr<ReceiverModel> SimHidPlatform::SharedReceiver(const QString& path) const {
  const Entry* entry = Find(path);
  return entry ? entry->interface.receiver : nullptr;
}

SimInterface* SimHidPlatform::Interface(const QString& path) {
  Entry* entry = Find(path);
  return entry ? &entry->interface : nullptr;
}

QStringList SimHidPlatform::Paths() const {
  QStringList paths;
  for (const Entry& entry : entries_) paths.append(entry.path);
  return paths;
}

QStringList SimHidPlatform::EnumerateInterfacePaths() {
  QStringList paths;
  for (const Entry& entry : entries_) {
    paths.append(entry.interface.pathReadable ? entry.path : QString());
  }
  return paths;
}

bool SimHidPlatform::ReadIdentity(const QString& path, HidInterfaceIdentity& identity) {
  const Entry* entry = Find(path);
  if (entry == nullptr || !entry->interface.identityReadable) return false;
  identity = entry->interface.identity;
  return true;
}

ReceiverModel* SimHidPlatform::OpenForTransfer(const QString& path, size_t bufferSize,
                                               size_t* length) {
  Entry* entry = Find(path);
  if (entry == nullptr) {
    lastOpenError_ = ENOENT;
    return nullptr;
  }
  if (entry->interface.permissionDenied) {
    lastOpenError_ = EACCES;
    return nullptr;
  }
  lastOpenError_ = 0;
  *length = entry->interface.identity.featureReportLength;
  if (*length == 0 || *length > bufferSize) return nullptr;
  return entry->interface.receiver.get();
}

bool SimHidPlatform::SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize) {
  ++setCalls_;
  size_t length = 0;
  ReceiverModel* receiver = OpenForTransfer(path, bufferSize, &length);
  return receiver != nullptr && buffer != nullptr && receiver->SetFeature(buffer, length);
}

bool SimHidPlatform::GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize) {
  ++getCalls_;
  size_t length = 0;
  ReceiverModel* receiver = OpenForTransfer(path, bufferSize, &length);
  return receiver != nullptr && buffer != nullptr && receiver->GetFeature(buffer, length);
}

namespace {

class SimLock final : public HidInterfaceLock {
 public:
  SimLock(std::shared_ptr<QSet<QString>> locked, QString path)
      : locked_(std::move(locked)), path_(std::move(path)) {
    locked_->insert(path_);
  }
  ~SimLock() override { locked_->remove(path_); }
  SimLock(const SimLock&) = delete;
  SimLock& operator=(const SimLock&) = delete;

 private:
  std::shared_ptr<QSet<QString>> locked_;
  QString path_;
};

}  // namespace

HidLockAttempt SimHidPlatform::TryLockInterface(const QString& path) {
  if (Find(path) == nullptr) return {};
  if (locked_->contains(path)) return {nullptr, true};
  return {std::make_unique<SimLock>(locked_, path), false};
}

void SimHidPlatform::RegisterArrivalNotification(QObject* window) {
  if (window == nullptr) return;
  std::erase_if(windows_, [](const QPointer<QObject>& w) { return w.isNull(); });
  for (const QPointer<QObject>& w : windows_) {
    if (w == window) return;
  }
  windows_.emplace_back(window);
}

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
