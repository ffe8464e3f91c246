// duetctl: command-line access to a receiver for engineers and scripts.
#pragma once

#include <QStringList>
#include <QTextStream>
#include <cstdint>
#include <functional>

class HidPlatform;

enum DuetctlExit { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// Time for the pairing loop: the tool sleeps for real, tests move a fake clock.
struct DuetctlClock {
  std::function<int64_t()> nowMs;
  std::function<void(int)> sleepMs;  // may return early once `cancelled` says so
  // True once the user asked to stop (Ctrl-C): a pairing under way is then stopped on
  // the receiver instead of being left open. May be empty.
  std::function<bool()> cancelled;
};

// Runs one duetctl command line (without the program name). `hardware` is the platform
// used without --simulate; --simulate builds its own. The current HID platform is
// restored before returning.
int RunDuetctl(const QStringList& arguments, HidPlatform& hardware, QTextStream& out,
               QTextStream& err, const DuetctlClock& clock);

// The real clock: a monotonic timer and a thread sleep, cancelled by SIGINT, SIGTERM,
// SIGHUP or SIGPIPE (the handlers are installed by this call).
DuetctlClock SystemClock();
