// One pairing run of duetctl, as plain steps that tests drive without waiting: Start,
// then Tick once a second until it says Paired or Failed or time runs out, then Abort
// unless it paired. The decisions are the shared pairing step's, with duetctl's policy.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "PairingStep.h"

struct PairSession {
  QString devicePath;
  ReceiverFamily family = ReceiverFamily::Current;
  uint8_t deviceKind = 1;  // 1 mouse, 2 keyboard
  // First generation: the mouse ID before pairing; unknown until one read succeeds.
  std::optional<uint32_t> baselineMouseId;
  uint32_t pairedId = 0;  // the paired device's ID once Paired
};

// Opens pairing: the pair flag and command 27 for a current receiver, command 9 for a
// first-generation one (mouse only). False when the receiver did not take it.
bool StartPairSession(PairSession& session);

// One poll: KeepPolling, Paired or Failed. A closed first-generation window is reopened
// here and counts as still pairing.
PairDecision TickPairSession(PairSession& session);

// Ends a pairing that did not succeed: stop command, and the pair flag off again.
void AbortPairSession(PairSession& session);
