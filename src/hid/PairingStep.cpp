#include "PairingStep.h"

#include "Hid_par2402.h"

PairState DecodePairState(uint8_t statusByte, uint8_t deviceKind) {
  const int state = (deviceKind == kDeviceKindMouse ? statusByte >> 4 : statusByte) & 3;
  if (state & 1) return PairState::Pairing;
  return state == 2 ? PairState::Paired : PairState::Idle;
}

bool MayStillBePairing(std::optional<uint8_t> status, uint8_t deviceKind) {
  return !status || DecodePairState(*status, deviceKind) != PairState::Paired;
}

PairDecision DecideCurrentTick(std::optional<uint8_t> status, uint8_t deviceKind,
                               const PairPolicy& policy) {
  if (!status) return PairDecision::KeepPolling;
  switch (DecodePairState(*status, deviceKind)) {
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
  if (!reading.value || !reading.mouseId) return {PairDecision::KeepPolling, baseline};
  const uint32_t id = *reading.mouseId;
  if (!baseline) baseline = id;
  if (id != *baseline) return {PairDecision::Paired, id};
  if (*reading.value != 0) return {PairDecision::KeepPolling, baseline};
  return {policy.reopenClosedWindow ? PairDecision::Reopen : PairDecision::Failed, baseline};
}

std::optional<uint8_t> ReadCurrentTick(const QString& devicePath) {
  uint8_t status = 0;
  if (!GetPairStatus(devicePath, &status)) return std::nullopt;
  return status;
}

FirstGenerationReading ReadFirstGenerationTick(const QString& devicePath) {
  FirstGenerationReading reading;
  uint16_t value = 0;
  if (!GetV1PairStatus(devicePath, &value)) return reading;
  reading.value = value;
  uint32_t id = 0;
  if (ReadMouseId(devicePath, &id)) reading.mouseId = id;
  return reading;
}

void CarryOutFirstGenerationDecision(const QString& devicePath, PairDecision decision) {
  switch (decision) {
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
