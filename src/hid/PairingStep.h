// One pairing step, as the wizard's pairing pages, the service console and duetctl take it:
// each tick reads the receiver, a pure function turns what was read into a decision, and the
// front end carries it out. The places where the front ends deliberately differ are the
// fields of PairPolicy, and the three front ends' policies stand side by side below.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "DeviceKind.h"
#include "HidPlatform.h"
#include "ReceiverFamily.h"

// The pairing state of one device kind in a current receiver's status byte: bits 4-5 for
// the mouse, bits 0-1 for the keyboard. A set low bit means pairing is under way, 2 means
// paired, 0 that the receiver is not pairing that kind.
enum class PairState { Idle, Pairing, Paired };
PairState DecodePairState(uint8_t statusByte, DeviceKind kind);
// Whether `kind` may still be pairing by `status`, the status byte read (empty when the read
// failed): true unless it reads paired, so that a stop is sent whenever one may be owed, and
// a device that paired since the last poll is left as it is.
bool MayStillBePairing(std::optional<uint8_t> status, DeviceKind kind);

enum class PairDecision {
  KeepPolling,  // nothing decided: poll again next tick
  Paired,
  Failed,
  Reopen,  // first generation: the receiver closed its pairing window; open it again
};

struct PairPolicy {
  // Current receivers: a kind whose state reads idle (the receiver left pairing mode without
  // a device) ends the pairing as failed. Otherwise polling goes on until the user leaves.
  bool idleIsFailure;
  // First generation: a closed window (value 0) with the mouse ID unchanged reopens the
  // window. Otherwise it ends the pairing as failed.
  bool reopenClosedWindow;
  // The kind's pair flag is switched on before its pairing starts. The console's device
  // list switched both on when it chose the receiver.
  bool flagWithStart;
  // First generation: the mouse ID a paired mouse is told apart by is read when pairing
  // starts. The wizard's is the one its main page read when it found the receiver.
  bool baselineAtStart;
  // The paired device's ID is read as soon as it paired, to be shown.
  bool readIdOnPaired;
  // Stopping takes the receiver out of pairing for both kinds, as the wizard's Back does;
  // otherwise only the kind that was pairing.
  bool stopBothKinds;
  // Stopping a kind also switches its pair flag off.
  bool flagOffWithStop;
  // A current-family pairing ends this long after the first start while none ran (the
  // console's stop timer); 0: the front end ends it.
  int timeLimitMs;
};

// The wizard's pages have no time limit: the user ends them with Back or Close, and the
// instructions ask the user to try again until the device pairs.
inline constexpr PairPolicy kWizardPairPolicy{.idleIsFailure = false,
                                              .reopenClosedWindow = true,
                                              .flagWithStart = true,
                                              .baselineAtStart = false,
                                              .readIdOnPaired = false,
                                              .stopBothKinds = true,
                                              .flagOffWithStop = true,
                                              .timeLimitMs = 0};
// The console pairs once per click and says how that attempt ended; its own stop timer
// ends a current-family pairing after 15 s.
inline constexpr PairPolicy kConsolePairPolicy{.idleIsFailure = true,
                                               .reopenClosedWindow = false,
                                               .flagWithStart = false,
                                               .baselineAtStart = true,
                                               .readIdOnPaired = true,
                                               .stopBothKinds = false,
                                               .flagOffWithStop = false,
                                               .timeLimitMs = 15000};
// duetctl waits up to its time limit, so a closed first-generation window is reopened; a
// current receiver that gave up is reported at once rather than waited out.
inline constexpr PairPolicy kCommandLinePairPolicy{.idleIsFailure = true,
                                                   .reopenClosedWindow = true,
                                                   .flagWithStart = true,
                                                   .baselineAtStart = true,
                                                   .readIdOnPaired = true,
                                                   .stopBothKinds = false,
                                                   .flagOffWithStop = true,
                                                   .timeLimitMs = 0};

// The front ends that pair, each through a session of its own on a receiver's channel.
enum class PairFront { Wizard, Console, CommandLine };
inline constexpr size_t kPairFrontCount = 3;
const PairPolicy& PolicyOf(PairFront front);

// A current receiver's tick: `status` is the status byte read, empty when the read failed.
// A failed read decides nothing.
PairDecision DecideCurrentTick(std::optional<uint8_t> status, DeviceKind kind,
                               const PairPolicy& policy);

// What a first-generation tick read: the status value, and the mouse ID (read only when the
// value was). Empty where a read failed.
struct FirstGenerationReading {
  std::optional<uint16_t> value;
  std::optional<uint32_t> mouseId;
};

struct FirstGenerationStep {
  PairDecision decision;
  // The mouse ID to compare the next tick with: the one before pairing, learnt from this
  // tick when it was unknown, or the paired mouse's.
  std::optional<uint32_t> baseline;
};

// A changed mouse ID is the only proof of a paired mouse, whatever the value says; the value
// only tells whether the receiver's own window is still open. An unknown baseline (its read
// failed before pairing) is learnt from the first ID read instead of counting as a change.
// A tick whose reads failed decides nothing.
FirstGenerationStep DecideFirstGenerationTick(const FirstGenerationReading& reading,
                                              std::optional<uint32_t> baseline,
                                              const PairPolicy& policy);

// The reads of one tick, as the decisions above take them; `why` as Hid_par2402 takes it.
std::optional<uint8_t> ReadCurrentTick(const QString& devicePath, TransferTrouble* why = nullptr);
FirstGenerationReading ReadFirstGenerationTick(const QString& devicePath,
                                               TransferTrouble* why = nullptr);

// What a first-generation decision sends: Reopen stops and starts pairing; Paired and Failed
// stop it. KeepPolling sends nothing.
void CarryOutFirstGenerationDecision(const QString& devicePath, PairDecision decision);
