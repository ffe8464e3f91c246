// duetctl --simulate for station and monitor: receivers plugged one after another, whose
// devices come into range once their pairing is open, taken away again once done.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "ReceiverModel.h"

class SimHidPlatform;

class SimulatedLine {
 public:
  // A receiver is plugged this long after the previous one left, its devices come into
  // range this long after their pairing opened, and it is taken away this long after its
  // result (monitor, where nobody pairs: after it arrived).
  static constexpr int64_t kPlugDelayMs = 2000;
  static constexpr int64_t kInRangeMs = 2000;
  static constexpr int64_t kUnplugDelayMs = 1000;
  static constexpr int64_t kMonitorStayMs = 3000;

  SimulatedLine(SimHidPlatform& platform, uint16_t page, std::function<int64_t()> nowMs,
                bool monitor);

  // Moves the line on to the present time.
  void Advance();

  // The station is done with the receiver: the operator takes it away.
  void Done(const QString& path);

 private:
  SimHidPlatform& platform_;
  uint16_t page_;
  std::function<int64_t()> nowMs_;
  bool monitor_;
  QString plugged_;
  int64_t nextPlugAt_ = 0;
  int64_t unplugAt_ = -1;
  DeviceInRangeAfter inRange_{kInRangeMs};
};
