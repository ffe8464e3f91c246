/*
 * Carries out one front end's pairing on one receiver: Reset, Start, Tick, Stop, End and Expire
 * each send the family's commands and return a result value. open_ records which kinds are pairing
 * and baseline_ holds the first-generation mouse ID. Every change to open_ goes through OpenKind
 * or CloseAll, which release the lock once no kind is open, so each Hold in Start is matched by a
 * release. A tick reads, lets PairingStep decide under policy_, then sends what the decision
 * needs.
 */
#include "PairingSession.h"

#include "Hid_par2402.h"
#include "ReceiverLock.h"

namespace {

// Empty when the read failed, so a failed read is not mistaken for ID 0.
std::optional<uint32_t> ReadId(const QString& path, DeviceKind kind,
                               TransferTrouble* why = nullptr) {
  uint32_t id = 0;
  return ReadDeviceId(path, kind, &id, why) ? std::optional<uint32_t>(id) : std::nullopt;
}

}  // namespace

PairingSession::PairingSession(QString path, ReceiverFamily family, const PairPolicy& policy,
                               ReceiverLock& lock)
    : path_(std::move(path)), family_(family), policy_(policy), lock_(lock) {}

PairingSession::~PairingSession() {
  lock_.Release(this);
}

// Closing the last open kind is what lets go of the receiver's lock.
void PairingSession::OpenKind(DeviceKind kind, bool open) {
  open_[DeviceKindIndex(kind)] = open;
  if (!AnyOpen()) lock_.Release(this);
}

void PairingSession::CloseAll() {
  open_ = {};
  lock_.Release(this);
}

PairingSession::ResetResult PairingSession::Reset() {
  // Everything is closed first, so the lock is released even when nothing is sent afterwards.
  CloseAll();
  ResetResult result;
  if (path_.isEmpty() || family_ == ReceiverFamily::None) return result;
  result.sent = true;
  if (family_ == ReceiverFamily::Current) {
    StopPairing(path_, DeviceKind::Mouse);
    StopPairing(path_, DeviceKind::Keyboard);
    SetMousePairFlag(path_, false);
    SetKeyboardPairFlag(path_, false);
  }
  // Any known family reads the mouse ID, and an empty result becomes the baseline too, leaving it
  // unknown for the first-generation tick to learn.
  result.mouseId = ReadId(path_, DeviceKind::Mouse, &result.trouble);
  baseline_ = result.mouseId;
  return result;
}

PairingSession::StartResult PairingSession::Start(DeviceKind kind, int angleCode) {
  StartResult result;
  // Refused before Hold, so a refused start never takes the lock.
  if (family_ == ReceiverFamily::FirstGeneration && kind != DeviceKind::Mouse) {
    result.refused = true;
    return result;
  }
  // A receiver of no known family neither holds the lock nor opens a kind below.
  if (family_ != ReceiverFamily::None) result.busy = lock_.Hold(this);
  switch (family_) {
    case ReceiverFamily::FirstGeneration:
      if (policy_.baselineAtStart) {
        baseline_ = ReadId(path_, DeviceKind::Mouse);
        result.baseline = baseline_;
      }
      result.started = StartV1Pairing(path_, &result.trouble);
      // The kind counts as open even when the start failed, so ticks poll it and End or Stop can
      // close it.
      OpenKind(kind, true);
      break;
    case ReceiverFamily::Current: {
      // Both go out even when the flag did not: the receiver may pair all the same. The
      // start's trouble is the flag's when that failed first.
      const bool flagged =
          !policy_.flagWithStart || SetPairFlag(path_, kind, true, &result.trouble);
      // With flagWithStart false, `flagged` is true and SetPairFlag is never called.
      const bool sent = ::StartPairing(path_, kind, &result.trouble);
      result.started = flagged && sent;
      OpenKind(kind, true);
      break;
    }
    case ReceiverFamily::None:
      break;
  }
  // Sent after the pairing commands, for any family, including one with no known family.
  if (kind == DeviceKind::Mouse && angleCode >= 0) SetSensorAngle(path_, angleCode);
  return result;
}

PairingSession::TickResult PairingSession::Tick() {
  TickResult result;
  // With nothing open no transfer is made and `polled` stays false.
  if (!AnyOpen() || path_.isEmpty()) return result;
  result.polled = true;
  if (family_ == ReceiverFamily::FirstGeneration) {
    KindResult& mouse = result.kinds[DeviceKindIndex(DeviceKind::Mouse)];
    mouse.open = true;
    result.reading = ReadFirstGenerationTick(path_, &result.trouble);
    // For example, baseline 5 and a read ID of 7 give Paired with baseline 7; ID 5 with value 0
    // gives Reopen or Failed by the policy.
    const FirstGenerationStep step = DecideFirstGenerationTick(result.reading, baseline_, policy_);
    CarryOutFirstGenerationDecision(path_, step.decision);
    // Stored every tick, so a baseline learnt from this tick's ID is kept for the next.
    baseline_ = step.baseline;
    result.baseline = baseline_;
    mouse.decision = step.decision;
    if (step.decision == PairDecision::Paired) mouse.pairedId = step.baseline;
    if (step.decision == PairDecision::Paired || step.decision == PairDecision::Failed) {
      OpenKind(DeviceKind::Mouse, false);
    }
    return result;
  }
  // One status read serves both kinds; when it fails, each kind's decision is KeepPolling and both
  // stay open.
  result.status = ReadCurrentTick(path_, &result.trouble);
  for (const DeviceKind kind : kDeviceKinds) {
    if (!Open(kind)) continue;
    KindResult& outcome = result.kinds[DeviceKindIndex(kind)];
    outcome.open = true;
    outcome.decision = DecideCurrentTick(result.status, kind, policy_);
    if (outcome.decision == PairDecision::KeepPolling) continue;
    // Only Paired or Failed reach here; the kind is closed before its ID is read.
    OpenKind(kind, false);
    if (outcome.decision == PairDecision::Paired && policy_.readIdOnPaired) {
      outcome.pairedId = ReadId(path_, kind);
    }
  }
  return result;
}

void PairingSession::StopKind(DeviceKind kind) {
  if (path_.isEmpty()) return;
  if (kind == DeviceKind::Mouse && family_ == ReceiverFamily::FirstGeneration) {
    StopV1Pairing(path_);
    return;
  }
  // A mouse on a receiver of no known family is sent nothing; a keyboard's stops go out
  // whatever the family: a receiver that has no such commands ignores them.
  if (kind == DeviceKind::Mouse && family_ != ReceiverFamily::Current) return;
  if (policy_.stopBothKinds) {
    StopPairing(path_, DeviceKind::Mouse);
    StopPairing(path_, DeviceKind::Keyboard);
  } else {
    StopPairing(path_, kind);
  }
  // Only `kind`'s flag goes off, even when both kinds were stopped.
  if (policy_.flagOffWithStop) SetPairFlag(path_, kind, false);
}

void PairingSession::Stop(DeviceKind kind) {
  StopKind(kind);
  if (policy_.stopBothKinds) {
    CloseAll();
  } else {
    OpenKind(kind, false);
  }
}

PairingSession::EndResult PairingSession::End(bool readIds) {
  EndResult result;
  // Nothing open: no reads and no stops, and every kind reads not open.
  if (!AnyOpen() || path_.isEmpty()) return result;
  if (family_ == ReceiverFamily::FirstGeneration) {
    KindResult& mouse = result.kinds[DeviceKindIndex(DeviceKind::Mouse)];
    mouse.open = true;
    const std::optional<uint32_t> id =
        readIds ? ReadId(path_, DeviceKind::Mouse) : std::optional<uint32_t>();
    // Paired only when both IDs are known and differ; without `readIds` a first-generation mouse
    // is never reported paired.
    if (id && baseline_ && *id != *baseline_) {
      mouse.decision = PairDecision::Paired;
      mouse.pairedId = id;
      baseline_ = id;
    }
    // Paired or not, the receiver's window is closed: the mouse page does as much on success.
    StopV1Pairing(path_);
    OpenKind(DeviceKind::Mouse, false);
    return result;
  }
  // A failed read leaves `status` empty, so MayStillBePairing is true and each open kind gets its
  // stop.
  const std::optional<uint8_t> status = ReadCurrentTick(path_);
  for (const DeviceKind kind : kDeviceKinds) {
    if (!Open(kind)) continue;
    KindResult& outcome = result.kinds[DeviceKindIndex(kind)];
    outcome.open = true;
    if (MayStillBePairing(status, kind)) {
      // Only this kind: what another program paired meanwhile is not ours to stop.
      StopPairing(path_, kind);
      if (policy_.flagOffWithStop) SetPairFlag(path_, kind, false);
    } else {
      outcome.decision = PairDecision::Paired;
      if (readIds) outcome.pairedId = ReadId(path_, kind);
    }
    // Every open kind is closed, paired or stopped.
    OpenKind(kind, false);
  }
  return result;
}

std::array<bool, 2> PairingSession::Expire() {
  std::array<bool, 2> stopped{};
  // Other families return all false and leave their open kinds open.
  if (family_ != ReceiverFamily::Current) return stopped;
  for (const DeviceKind kind : kDeviceKinds) {
    if (!Open(kind)) continue;
    if (!path_.isEmpty()) StopPairing(path_, kind);
    stopped[DeviceKindIndex(kind)] = true;
    OpenKind(kind, false);
  }
  return stopped;
}
