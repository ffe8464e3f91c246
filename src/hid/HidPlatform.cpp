/*
 * Supplies the fallback platform with no interfaces and the pointer to the current platform. It
 * also gives the base lock attempt and registers the event type of DeviceChangeEvent.
 */
#include "HidPlatform.h"

#include <cerrno>

namespace {

class EmptyHidPlatform final : public HidPlatform {
 public:
  QStringList EnumerateInterfacePaths() override { return {}; }
  bool ReadIdentity(const QString&, HidInterfaceIdentity&) override { return false; }
  bool SetFeature(const QString&, const uint8_t*, size_t, TransferTrouble* why) override {
    // Both transfers fail as if the node were absent (ENOENT), not as a permission problem or a
    // timeout.
    NoteTrouble(why, {true, false, ENOENT});
    return false;
  }
  bool GetFeature(const QString&, uint8_t*, size_t, TransferTrouble* why) override {
    NoteTrouble(why, {true, false, ENOENT});
    return false;
  }
  void RegisterArrivalNotification(QObject*) override {}
};

EmptyHidPlatform emptyPlatform;
HidPlatform* currentPlatform = &emptyPlatform;

}  // namespace

HidLockAttempt HidPlatform::TryLockInterface(const QString&) {
  // A non-null lock with busy false means the lock counts as taken on every call.
  return {std::make_unique<HidInterfaceLock>(), false};
}

HidPlatform& CurrentHidPlatform() {
  return *currentPlatform;
}

void SetHidPlatform(HidPlatform* platform) {
  currentPlatform = platform ? platform : &emptyPlatform;
}

DeviceChangeEvent::DeviceChangeEvent(Kind kind, QString path)
    : QEvent(EventType()), kind_(kind), path_(std::move(path)) {}

QEvent::Type DeviceChangeEvent::EventType() {
  // The function-local static registers the type once, so every DeviceChangeEvent carries the same
  // type and handlers can compare against it.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
