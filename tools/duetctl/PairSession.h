// One pairing run of duetctl, as plain steps that tests drive without waiting: Start,
// then Tick once a second until it says Paired or Failed or time runs out, then Abort
// unless it paired.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

enum class PairTickResult { Pairing, Paired, Failed };

struct PairSession {
  QString devicePath;
  bool firstGeneration = false;  // usage page "FF01"
  uint8_t deviceKind = 1;        // 1 mouse, 2 keyboard
  // First generation: the mouse ID before pairing; unknown until one read succeeds.
  std::optional<uint32_t> baselineMouseId;
  uint32_t pairedId = 0;  // the paired device's ID once Paired
};

// Opens pairing: the pair flag and command 27 for a current receiver, command 9 for a
// first-generation one (mouse only). False when the receiver did not take it.
bool StartPairSession(PairSession& session);

// One poll. A tick whose reads fail counts as still pairing. A current receiver pairs
// when the kind's state reads 2 and fails when it reads 0 (the receiver gave up); a
// first-generation receiver pairs when the mouse ID changes, and its window is reopened
// when it closed without a change.
PairTickResult TickPairSession(PairSession& session);

// Ends a pairing that did not succeed: stop command, and the pair flag off again.
void AbortPairSession(PairSession& session);
