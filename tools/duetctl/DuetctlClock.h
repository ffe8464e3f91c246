// Time for duetctl's waits: the tool sleeps for real, tests move a fake clock.
#pragma once

#include <cstdint>
#include <functional>

struct DuetctlClock {
  std::function<int64_t()> nowMs;
  std::function<void(int)> sleepMs;  // may return early once `cancelled` says so
  // True once the user asked to stop (Ctrl-C): a pairing under way is then stopped on
  // the receiver instead of being left open. May be empty.
  std::function<bool()> cancelled;
  // The signal that asked to stop, 0 when none did. May be empty.
  std::function<int()> stopSignal;
};

// The real clock: a monotonic timer and a thread sleep, cancelled by SIGINT, SIGTERM,
// SIGHUP or SIGPIPE (the handlers are installed by this call; the first signal counts).
DuetctlClock SystemClock();
