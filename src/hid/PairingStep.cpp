/*
 * Decodes a current receiver's status byte and turns each tick's reading into a PairDecision under
 * a front end's PairPolicy. It also makes the reads a tick needs and sends what a first-generation
 * decision calls for. The Decide functions make no transfers, so reading, deciding and carrying
 * out stay separate steps that PairingSession runs in that order.
 */
#include "PairingStep.h"

#include "Hid_par2402.h"

PairState DecodePairState(uint8_t statusByte, DeviceKind kind) {
  // For example, status 0x21 gives the mouse (0x21 >> 4) & 3 = 2, Paired, and the keyboard 0x21 &
  // 3 = 1, Pairing; state 3 has its low bit set and reads Pairing.
  const int state = (kind == DeviceKind::Mouse ? statusByte >> 4 : statusByte) & 3;
  if (state & 1) return PairState::Pairing;
  return state == 2 ? PairState::Paired : PairState::Idle;
}

bool MayStillBePairing(std::optional<uint8_t> status, DeviceKind kind) {
  return !status || DecodePairState(*status, kind) != PairState::Paired;
}

// Any value outside the two listed cases falls through to the command-line policy.
const PairPolicy& PolicyOf(PairFront front) {
  switch (front) {
    case PairFront::Wizard:
      return kWizardPairPolicy;
    case PairFront::Console:
      return kConsolePairPolicy;
    case PairFront::CommandLine:
      break;
  }
  return kCommandLinePairPolicy;
}

PairDecision DecideCurrentTick(std::optional<uint8_t> status, DeviceKind kind,
                               const PairPolicy& policy) {
  // A failed read keeps polling whatever the policy says.
  if (!status) return PairDecision::KeepPolling;
  switch (DecodePairState(*status, kind)) {
    case PairState::Paired:
      return PairDecision::Paired;
    case PairState::Idle:
      return policy.idleIsFailure ? PairDecision::Failed : PairDecision::KeepPolling;
    case PairState::Pairing:
      break;
  }
  return PairDecision::KeepPolling;
}

FirstGenerationStep DecideFirstGenerationTick(const FirstGenerationReading& reading,
                                              std::optional<uint32_t> baseline,
                                              const PairPolicy& policy) {
  // Either read empty: the baseline goes back unchanged.
  if (!reading.value || !reading.mouseId) return {PairDecision::KeepPolling, baseline};
  const uint32_t id = *reading.mouseId;
  // A learnt baseline equals this tick's ID, so this tick never reports Paired; with ID 9 and
  // value 0 it decides Reopen or Failed with baseline 9.
  if (!baseline) baseline = id;
  if (id != *baseline) return {PairDecision::Paired, id};
  if (*reading.value != 0) return {PairDecision::KeepPolling, baseline};
  return {policy.reopenClosedWindow ? PairDecision::Reopen : PairDecision::Failed, baseline};
}

std::optional<uint8_t> ReadCurrentTick(const QString& devicePath, TransferTrouble* why) {
  uint8_t status = 0;
  if (!GetPairStatus(devicePath, &status, why)) return std::nullopt;
  return status;
}

FirstGenerationReading ReadFirstGenerationTick(const QString& devicePath, TransferTrouble* why) {
  FirstGenerationReading reading;
  uint16_t value = 0;
  // The mouse ID is read only when the value was, and either failure may write `why`.
  if (!GetV1PairStatus(devicePath, &value, why)) return reading;
  reading.value = value;
  uint32_t id = 0;
  if (ReadMouseId(devicePath, &id, why)) reading.mouseId = id;
  return reading;
}

void CarryOutFirstGenerationDecision(const QString& devicePath, PairDecision decision) {
  switch (decision) {
    // The window is stopped before it is started again.
    case PairDecision::Reopen:
      StopV1Pairing(devicePath);
      StartV1Pairing(devicePath);
      break;
    case PairDecision::Paired:
    case PairDecision::Failed:
      StopV1Pairing(devicePath);
      break;
    case PairDecision::KeepPolling:
      break;
  }
}
