// Small exchanges as values, for a ReceiverChannel's worker: what a transfer did, with why
// it failed carried beside the result.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "DeviceKind.h"
#include "HidPlatform.h"

struct Sent {
  bool ok = false;
  TransferTrouble trouble;  // when not ok
};
struct IdRead {
  std::optional<uint32_t> id;
  TransferTrouble trouble;  // when no ID
};
// Reads the ID of `kind` on `path`.
std::function<IdRead()> ReadIdOf(const QString& path, DeviceKind kind);
// Writes `id` as the ID of `kind` on `path`.
std::function<Sent()> WriteIdOf(const QString& path, DeviceKind kind, uint32_t id);
// Sets the sensor angle of `angleCode` (0..3) on `path`.
std::function<Sent()> SetAngleOf(const QString& path, int angleCode);
