// duetctl station: every receiver plugged in is paired in turn (mouse, then keyboard),
// shown, logged and kept as a record in the station's journal (and with --db, on the
// line's server); Ctrl-C ends it, stopping a pairing under way on the receiver.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

#include "DeviceKind.h"
#include "PairOutcome.h"
#include "ReceiverFamily.h"
#include "RecordStore.h"
#include "StationLog.h"
#include "Tool.h"

class ReceiverChannel;

// How pairing one kind ended, and why where the outcome does not say it all.
struct KindOutcome {
  PairOutcome outcome = PairOutcome::Failed;
  QString reason;
};

class Station {
 public:
  explicit Station(Tool& tool) : tool_(tool) {}

  // Serves receivers until stopped; returns the exit status: 0 when it ended as asked, 1
  // when it stopped because a record could not be kept, 2 when its server's setting can
  // never work.
  int Run();

 private:
  // Pairs one kind on the receiver of `channel`.
  KindOutcome PairKind(ReceiverChannel& channel, DeviceKind kind);
  // One receiver, from its arrival to its record.
  StationRecord Serve(const QString& path, bool wantMouse, bool wantKeyboard);
  // Looks the record's new IDs up, commits it to the journal, appends it to the log and
  // prints it. False when it could not be kept in one of them, which has been said: the
  // station must not take another receiver.
  bool Keep(StationRecord& record);
  // Takes the arrivals and removals seen so far into the queue of receivers to serve.
  void TakeChanges(std::deque<QString>& waiting);
  // Waits a slice, and says what the forwarder has to say now and then.
  void Idle();
  void TellForwarding();

  Tool& tool_;
  RecordStore store_;
  StationLog log_;
  // Why the last duplicate check could not ask the server, as said.
  QString uncheckedSaid_;
  int64_t forwardingToldAtMs_ = 0;
};

// A served receiver's line in text: its result word first (ResultWord), so that a bench
// reads it at a glance, then its node, usage page and each kind's outcome:
// "PASS  /dev/hidraw4  usage page FF02  mouse paired ID 3472593785 (0xCEFB9379)  ...".
QString ReceiverLine(const StationRecord& record);

inline int StationCommand(Tool& tool) {
  return Station(tool).Run();
}
