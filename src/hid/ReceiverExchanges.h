// Small exchanges as values, for a ReceiverLink's worker: what a transfer did, and what a
// failure there left to say about why (which only the worker's thread can ask).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "HidPlatform.h"

struct Sent {
  bool ok = false;
  TransferTrouble trouble;  // when not ok
};
Sent SentOrWhy(bool ok);
struct IdRead {
  std::optional<uint32_t> id;
  TransferTrouble trouble;  // when no ID
};
// Reads the mouse's or the keyboard's ID on `path`.
std::function<IdRead()> ReadIdOf(const QString& path, bool mouse);
