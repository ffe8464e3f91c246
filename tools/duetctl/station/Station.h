// duetctl station: every receiver plugged in is paired in turn (mouse, then keyboard),
// shown, and logged; Ctrl-C ends it, stopping a pairing under way on the receiver.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

#include "ReceiverFamily.h"
#include "StationReceiver.h"
#include "Tool.h"

class PairingSession;

class Station {
 public:
  explicit Station(Tool& tool) : tool_(tool) {}

  // Serves receivers until stopped; returns the exit status.
  int Run();

 private:
  // Pairs one kind on the receiver at `path` through `session`; returns its outcome.
  QString PairKind(const std::shared_ptr<PairingSession>& session, const QString& path,
                   ReceiverFamily family, uint8_t kind);
  // One receiver, from its arrival to its record.
  StationReceiver Serve(const QString& path, bool wantMouse, bool wantKeyboard);
  void PrintResult(const StationReceiver& r);
  // Takes the arrivals and removals seen so far into the queue of receivers to serve.
  void TakeChanges(std::deque<QString>& waiting);

  Tool& tool_;
};

inline int StationCommand(Tool& tool) {
  return Station(tool).Run();
}
