// What every duetctl command works with: the checked options, the printer, the clock, the
// device changes seen so far and, for commands on one receiver, the receiver chosen.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "DeviceKind.h"
#include "DeviceWatch.h"
#include "DuetctlClock.h"
#include "ExitStatus.h"
#include "Options.h"
#include "PairOutcome.h"
#include "Printer.h"
#include "ReceiverChannel.h"

class ReceiverModel;
struct TransferTrouble;
class SimulatedLine;

// How a wait for a device to pair ended.
struct PairWait {
  PairOutcome outcome = PairOutcome::TimedOut;
  std::optional<uint32_t> pairedId;  // Paired: the device's ID, when it was read
};

struct Tool {
  Tool(const Options& options, Printer& print, const DuetctlClock& clock, std::mutex& errorLock,
       ReceiverModel* simulated, SimulatedLine* line)
      : options(options),
        print(print),
        clock(clock),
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
  // The same after a transfer to `node` failed. A receiver pulled out in the middle of a
  // transfer fails it a moment before the system takes its node away (on USB, once the hub
  // has looked at the port), so the removal is given up to kRemovalSettleMs to show.
  bool GoneAfterFailure(const QString& node);
  static constexpr int kRemovalSettleMs = 2000;

  // Runs `work` (transfers) on the worker of `on`, a receiver's channel, and waits for its
  // result here; without `on`, on the channel of the receiver chosen. Meanwhile device
  // changes are taken and the simulated line moves on; a stop the user asks for while a
  // receiver takes its time is said at once and left to the caller, which sees Cancelled()
  // once the transfer in flight is over.
  template <typename Work>
  auto Exchange(ReceiverChannel& on, Work work) {
    return on.Call(
        std::move(work), [this] { WhileWaiting(); }, std::chrono::milliseconds(kWaitSliceMs));
  }
  template <typename Work>
  auto Exchange(Work work) {
    return Exchange(*channel, std::move(work));
  }
  // The same for duetctl's pairing session on `on`: `work` gets the session.
  template <typename Work>
  auto ExchangePairing(ReceiverChannel& on, Work work) {
    return on.CallPairing(
        PairFront::CommandLine, std::move(work), [this] { WhileWaiting(); },
        std::chrono::milliseconds(kWaitSliceMs));
  }
  // Takes the lock of the receiver of `on` for as long as the channel lives; says whether
  // another program holds it.
  bool Claim(ReceiverChannel& on) {
    return on.Claim([this] { WhileWaiting(); }, std::chrono::milliseconds(kWaitSliceMs));
  }
  void WhileWaiting();
  // The simulated receiver's device comes into range (pair --simulate).
  void BringSimulatedDevice(DeviceKind kind);

  // Polls the pairing of `kind` that duetctl's session on `channel` opened, once a second
  // with the count-down, until a device paired, the receiver stopped pairing (its pairing is
  // then stopped) or went, the user stopped, or --timeout ran out. Time is the clock's, not the
  // number of polls: a receiver that hangs makes a poll last 5 s, and the user was promised
  // the seconds given. Whatever ends the wait, the receiver is asked before its pairing is
  // stopped, so a kind that paired meanwhile ends as paired and is left as it is.
  // `beforePoll` gets the ms since the wait began; `noAnswer` hears of a poll the receiver
  // did not answer within 5 s.
  PairWait WaitForPairing(ReceiverChannel& channel, DeviceKind kind,
                          const std::function<void(int64_t)>& beforePoll,
                          const std::function<void()>& noAnswer);

  // Chooses the receiver for a command on one receiver: --device, or the only one
  // plugged in. Sets `path` and `usagePage`; returns an exit status, 0 when one was chosen.
  int SelectReceiver();
  // The error for a transfer to `path` that failed while trying to do `what`: no
  // permission, unplugged, or no answer.
  int TransferFailed(const QString& what, const TransferTrouble& trouble);
  int Busy() const;

  // The kind a command on one receiver names ("mouse" or "keyboard"), and its name.
  DeviceKind Kind() const;
  QString KindName() const { return QLatin1String(DeviceKindName(Kind())); }

  const Options& options;
  Printer& print;
  const DuetctlClock& clock;
  // Standard error is shared with the frame trace, which writes from the channels' workers.
  std::mutex& errorLock;
  bool waitingSaid = false;
  // --simulate for a command on one receiver: its receiver, which pair brings a device to.
  ReceiverModel* simulated;
  // --simulate for station and monitor.
  SimulatedLine* line;
  DeviceWatch watch;
  QString path;
  uint16_t usagePage = 0;
  // The channel of the receiver chosen, made and locked by the dispatch: every transfer to
  // it goes through its worker.
  std::shared_ptr<ReceiverChannel> channel;
};
