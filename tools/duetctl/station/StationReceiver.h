// What the station did with one receiver, from its arrival to its result: the record that
// its log row and its JSON event are written from.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

#include "HidPlatform.h"

// What happened to one kind on one receiver.
struct KindOutcome {
  bool attempted = false;
  QString outcome;  // paired, failed, timed out, receiver removed, interrupted
};

struct StationReceiver {
  QDateTime time;
  QString path;
  HidInterfaceIdentity identity;
  std::optional<uint32_t> mouseBefore, keyboardBefore, mouseAfter, keyboardAfter;
  KindOutcome mouse, keyboard;
  bool removed = false;
  bool interrupted = false;
  bool Paired() const {
    return (mouse.attempted || keyboard.attempted) &&
           (!mouse.attempted || mouse.outcome == QLatin1String("paired")) &&
           (!keyboard.attempted || keyboard.outcome == QLatin1String("paired"));
  }
};
