#include "DeviceWatch.h"

bool DeviceWatch::event(QEvent* e) {
  if (e->type() != DeviceChangeEvent::EventType()) return QObject::event(e);
  const auto* change = static_cast<DeviceChangeEvent*>(e);
  changes.push_back({change->kind(), change->path()});
  // Nodes are reused: a new arrival on a removed path is a new interface.
  if (change->kind() == DeviceChangeEvent::RemoveComplete) {
    removed.insert(change->path());
  } else {
    removed.remove(change->path());
  }
  return true;
}
