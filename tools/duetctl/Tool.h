// What every duetctl command works with: the checked options, the printer, the clock, the
// device changes seen so far and, for commands on one receiver, the receiver chosen.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "DeviceWatch.h"
#include "DuetctlClock.h"
#include "ExitStatus.h"
#include "Options.h"
#include "Printer.h"
#include "ReceiverLink.h"

class ReceiverModel;
struct TransferTrouble;
class SimulatedLine;

struct Tool {
  Tool(const Options& options, Printer& print, const DuetctlClock& clock, ReceiverLink& link,
       std::mutex& errorLock, ReceiverModel* simulated, SimulatedLine* line)
      : options(options),
        print(print),
        clock(clock),
        link(link),
        errorLock(errorLock),
        simulated(simulated),
        line(line) {}

  // Waiting looks at signals, device changes and the simulated line this often.
  static constexpr int kWaitSliceMs = 100;

  // True once the user asked to stop or the output can no longer be written.
  bool Cancelled() const;
  // Sleeps, a slice at a time, while device changes arrive and the simulated line moves;
  // returns early when the user asks to stop.
  void Wait(int ms);
  // Whether the interface at `node` went away.
  bool Gone(const QString& node);

  // Runs `work` (transfers) on the link's worker and waits for its result here. Meanwhile
  // device changes are taken and the simulated line moves on; a stop the user asks for
  // while a receiver takes its time is said at once and left to the caller, which sees
  // Cancelled() once the transfer in flight is over.
  template <typename Work>
  auto Exchange(Work work) {
    return link.Call(
        std::move(work), [this] { WhileWaiting(); }, std::chrono::milliseconds(kWaitSliceMs));
  }
  void WhileWaiting();
  // The simulated receiver's device comes into range (pair --simulate).
  void BringSimulatedDevice(uint8_t kind);

  // Chooses the receiver for a command on one receiver: --device, or the only one
  // plugged in. Sets `path` and `usagePage`; returns an exit status, 0 when one was chosen.
  int SelectReceiver();
  // The error for a transfer to `path` that failed while trying to do `what`: no
  // permission, unplugged, or no answer.
  int TransferFailed(const QString& what, const TransferTrouble& trouble);
  int Busy() const;

  // The kind a command on one receiver names ("mouse" or "keyboard").
  QString Kind() const { return options.words.at(1); }
  bool Mouse() const { return Kind() == QLatin1String("mouse"); }

  const Options& options;
  Printer& print;
  const DuetctlClock& clock;
  ReceiverLink& link;
  // Standard error is shared with the frame trace, which writes from the link's worker.
  std::mutex& errorLock;
  bool waitingSaid = false;
  // --simulate for a command on one receiver: its receiver, which pair brings a device to.
  ReceiverModel* simulated;
  // --simulate for station and monitor.
  SimulatedLine* line;
  DeviceWatch watch;
  QString path;
  uint16_t usagePage = 0;
};
