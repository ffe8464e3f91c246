// What every duetctl command works with: the checked options, the printer, the clock, the
// device changes seen so far and, for commands on one receiver, the receiver chosen.
#pragma once

#include <QString>
#include <cstdint>

#include "DeviceWatch.h"
#include "DuetctlClock.h"
#include "ExitStatus.h"
#include "Options.h"
#include "Printer.h"

class ReceiverModel;
class SimulatedLine;

struct Tool {
  Tool(const Options& options, Printer& print, const DuetctlClock& clock, ReceiverModel* simulated,
       SimulatedLine* line)
      : options(options), print(print), clock(clock), simulated(simulated), line(line) {}

  // Waiting looks at signals, device changes and the simulated line this often.
  static constexpr int kWaitSliceMs = 100;

  // True once the user asked to stop or the output can no longer be written.
  bool Cancelled() const;
  // Sleeps, a slice at a time, while device changes arrive and the simulated line moves;
  // returns early when the user asks to stop.
  void Wait(int ms);
  // Whether the interface at `node` went away.
  bool Gone(const QString& node);

  // Chooses the receiver for a command on one receiver: --device, or the only one
  // plugged in. Sets `path` and `usagePage`; returns an exit status, 0 when one was chosen.
  int SelectReceiver();
  // The error for a transfer to `path` that failed while trying to do `what`: no
  // permission, unplugged, or no answer.
  int TransferFailed(const QString& what);
  int Busy() const;

  // The kind a command on one receiver names ("mouse" or "keyboard").
  QString Kind() const { return options.words.at(1); }
  bool Mouse() const { return Kind() == QLatin1String("mouse"); }

  const Options& options;
  Printer& print;
  const DuetctlClock& clock;
  // --simulate for a command on one receiver: its receiver, which pair brings a device to.
  ReceiverModel* simulated;
  // --simulate for station and monitor.
  SimulatedLine* line;
  DeviceWatch watch;
  QString path;
  uint16_t usagePage = 0;
};
