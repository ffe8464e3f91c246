/*
 * Each maker copies its arguments into a closure that makes one transfer when the worker calls it;
 * the transfer's out-parameter fills the result's trouble.
 */
#include "ReceiverExchanges.h"

#include "Hid_par2402.h"

std::function<IdRead()> ReadIdOf(const QString& path, DeviceKind kind) {
  return [path, kind] {
    IdRead read;
    uint32_t id = 0;
    // `id` stays empty on failure, so an IdRead without an ID is the failed case.
    if (ReadDeviceId(path, kind, &id, &read.trouble)) read.id = id;
    return read;
  };
}

std::function<Sent()> WriteIdOf(const QString& path, DeviceKind kind, uint32_t id) {
  return [path, kind, id] {
    Sent sent;
    sent.ok = WriteDeviceId(path, kind, id, &sent.trouble);
    return sent;
  };
}

std::function<Sent()> SetAngleOf(const QString& path, int angleCode) {
  return [path, angleCode] {
    Sent sent;
    sent.ok = SetSensorAngle(path, angleCode, &sent.trouble);
    return sent;
  };
}
