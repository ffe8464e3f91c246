#include "PairingSession.h"

#include "Hid_par2402.h"

namespace {

std::optional<uint32_t> ReadId(const QString& path, uint8_t kind) {
  uint32_t id = 0;
  const bool read = kind == kDeviceKindMouse ? ReadMouseId(path, &id) : ReadKeyboardId(path, &id);
  return read ? std::optional<uint32_t>(id) : std::nullopt;
}

constexpr uint8_t kKinds[] = {kDeviceKindMouse, kDeviceKindKeyboard};

}  // namespace

PairingSession::PairingSession(const PairPolicy& policy) : policy_(policy) {}

PairingSession::~PairingSession() = default;

bool PairingSession::Open(uint8_t kind) const {
  return (kind == kDeviceKindMouse || kind == kDeviceKindKeyboard) && open_[kind - 1];
}

void PairingSession::OpenKind(uint8_t kind, bool open) {
  open_[kind - 1] = open;
  if (!open) ReleaseLockWhenIdle();
}

void PairingSession::ReleaseLockWhenIdle() {
  if (!AnyOpen()) lock_.reset();
}

void PairingSession::UseReceiver(const QString& path, ReceiverFamily family) {
  if (path == path_ && family == family_) return;
  // Another receiver: nothing this program knew of the last one holds for it.
  path_ = path;
  family_ = family;
  open_ = {};
  baseline_.reset();
  lock_.reset();
}

PairingSession::ResetResult PairingSession::Reset(const QString& path, ReceiverFamily family) {
  UseReceiver(path, family);
  open_ = {};
  lock_.reset();
  ResetResult result;
  if (path.isEmpty() || family == ReceiverFamily::None) return result;
  result.sent = true;
  if (family == ReceiverFamily::Current) {
    StopPairing(path, kDeviceKindMouse);
    StopPairing(path, kDeviceKindKeyboard);
    SetMousePairFlag(path, false);
    SetKeyboardPairFlag(path, false);
  }
  result.mouseId = ReadId(path, kDeviceKindMouse);
  if (!result.mouseId) result.trouble = LastTransferTrouble();
  baseline_ = result.mouseId;
  return result;
}

PairingSession::StartResult PairingSession::Start(const QString& path, ReceiverFamily family,
                                                  uint8_t kind, int angleCode) {
  UseReceiver(path, family);
  StartResult result;
  if (family == ReceiverFamily::FirstGeneration && kind != kDeviceKindMouse) {
    result.refused = true;
    return result;
  }
  if (!lock_ && family != ReceiverFamily::None) {
    HidLockAttempt attempt = CurrentHidPlatform().TryLockInterface(path);
    lock_ = std::move(attempt.lock);
    result.busy = attempt.busy;
  }
  switch (family) {
    case ReceiverFamily::FirstGeneration:
      if (policy_.baselineAtStart) {
        baseline_ = ReadId(path, kDeviceKindMouse);
        result.baseline = baseline_;
      }
      result.started = StartV1Pairing(path);
      OpenKind(kind, true);
      break;
    case ReceiverFamily::Current: {
      const bool flagged = !policy_.flagWithStart || SetPairFlag(path, kind, true);
      result.started = ::StartPairing(path, kind) && flagged;
      OpenKind(kind, true);
      break;
    }
    case ReceiverFamily::None:
      break;
  }
  if (!result.started && family != ReceiverFamily::None) result.trouble = LastTransferTrouble();
  if (kind == kDeviceKindMouse && angleCode >= 0) SetSensorAngle(path, angleCode);
  return result;
}

PairingSession::TickResult PairingSession::Tick() {
  TickResult result;
  if (!AnyOpen() || path_.isEmpty()) return result;
  result.polled = true;
  if (family_ == ReceiverFamily::FirstGeneration) {
    KindResult& mouse = result.kinds[0];
    mouse.open = true;
    result.reading = ReadFirstGenerationTick(path_);
    if (!result.reading.value || !result.reading.mouseId) result.trouble = LastTransferTrouble();
    const FirstGenerationStep step = DecideFirstGenerationTick(result.reading, baseline_, policy_);
    CarryOutFirstGenerationDecision(path_, step.decision);
    baseline_ = step.baseline;
    result.baseline = baseline_;
    mouse.decision = step.decision;
    if (step.decision == PairDecision::Paired) mouse.pairedId = step.baseline;
    if (step.decision == PairDecision::Paired || step.decision == PairDecision::Failed) {
      OpenKind(kDeviceKindMouse, false);
    }
    return result;
  }
  result.status = ReadCurrentTick(path_);
  if (!result.status) result.trouble = LastTransferTrouble();
  for (const uint8_t kind : kKinds) {
    if (!Open(kind)) continue;
    KindResult& outcome = result.kinds[kind - 1];
    outcome.open = true;
    outcome.decision = DecideCurrentTick(result.status, kind, policy_);
    if (outcome.decision == PairDecision::KeepPolling) continue;
    OpenKind(kind, false);
    if (outcome.decision == PairDecision::Paired && policy_.readIdOnPaired) {
      outcome.pairedId = ReadId(path_, kind);
    }
  }
  return result;
}

void PairingSession::StopKind(uint8_t kind) {
  if (path_.isEmpty()) return;
  if (kind == kDeviceKindMouse && family_ == ReceiverFamily::FirstGeneration) {
    StopV1Pairing(path_);
    return;
  }
  // A mouse on a receiver of no known family is sent nothing; a keyboard's stops go out
  // whatever the family: a receiver that has no such commands ignores them.
  if (kind == kDeviceKindMouse && family_ != ReceiverFamily::Current) return;
  if (policy_.stopBothKinds) {
    StopPairing(path_, kDeviceKindMouse);
    StopPairing(path_, kDeviceKindKeyboard);
  } else {
    StopPairing(path_, kind);
  }
  if (policy_.flagOffWithStop) SetPairFlag(path_, kind, false);
}

void PairingSession::Stop(const QString& path, ReceiverFamily family, uint8_t kind) {
  UseReceiver(path, family);
  StopKind(kind);
  if (policy_.stopBothKinds) {
    open_ = {};
  } else {
    open_[kind - 1] = false;
  }
  ReleaseLockWhenIdle();
}

PairingSession::EndResult PairingSession::End(bool readIds) {
  EndResult result;
  if (!AnyOpen() || path_.isEmpty()) return result;
  if (family_ == ReceiverFamily::FirstGeneration) {
    KindResult& mouse = result.kinds[0];
    mouse.open = true;
    const std::optional<uint32_t> id =
        readIds ? ReadId(path_, kDeviceKindMouse) : std::optional<uint32_t>();
    if (id && baseline_ && *id != *baseline_) {
      mouse.decision = PairDecision::Paired;
      mouse.pairedId = id;
      baseline_ = id;
    }
    // Paired or not, the receiver's window is closed: the mouse page does as much on success.
    StopV1Pairing(path_);
    OpenKind(kDeviceKindMouse, false);
    return result;
  }
  const std::optional<uint8_t> status = ReadCurrentTick(path_);
  for (const uint8_t kind : kKinds) {
    if (!Open(kind)) continue;
    KindResult& outcome = result.kinds[kind - 1];
    outcome.open = true;
    if (MayStillBePairing(status, kind)) {
      // Only this kind: what another program paired meanwhile is not ours to stop.
      StopPairing(path_, kind);
      if (policy_.flagOffWithStop) SetPairFlag(path_, kind, false);
    } else {
      outcome.decision = PairDecision::Paired;
      if (readIds) outcome.pairedId = ReadId(path_, kind);
    }
    OpenKind(kind, false);
  }
  return result;
}

std::array<bool, 2> PairingSession::Expire() {
  std::array<bool, 2> stopped{};
  if (family_ != ReceiverFamily::Current) return stopped;
  for (const uint8_t kind : kKinds) {
    if (!Open(kind)) continue;
    if (!path_.isEmpty()) StopPairing(path_, kind);
    stopped[kind - 1] = true;
    OpenKind(kind, false);
  }
  return stopped;
}
