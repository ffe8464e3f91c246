#include "PairSession.h"

#include "Hid_par2402.h"

namespace {

bool SetPairFlag(const PairSession& session, bool on) {
  return session.deviceKind == kDeviceKindMouse ? SetMousePairFlag(session.devicePath, on)
                                                : SetKeyboardPairFlag(session.devicePath, on);
}

}  // namespace

bool StartPairSession(PairSession& session) {
  if (session.firstGeneration) {
    if (session.deviceKind != kDeviceKindMouse) return false;
    uint32_t id = 0;
    if (ReadMouseId(session.devicePath, &id)) session.baselineMouseId = id;
    return StartV1Pairing(session.devicePath);
  }
  return SetPairFlag(session, true) && StartPairing(session.devicePath, session.deviceKind);
}

PairTickResult TickPairSession(PairSession& session) {
  if (session.firstGeneration) {
    uint16_t value = 0;
    const bool statusRead = GetV1PairStatus(session.devicePath, &value);
    uint32_t id = 0;
    if (!ReadMouseId(session.devicePath, &id)) return PairTickResult::Pairing;
    if (!session.baselineMouseId) {
      session.baselineMouseId = id;
    } else if (id != *session.baselineMouseId) {
      StopV1Pairing(session.devicePath);
      session.pairedId = id;
      return PairTickResult::Paired;
    }
    if (statusRead && value == 0) {
      // The receiver's own window closed without a new mouse: open it again.
      StopV1Pairing(session.devicePath);
      StartV1Pairing(session.devicePath);
    }
    return PairTickResult::Pairing;
  }

  uint8_t status = 0;
  if (!GetPairStatus(session.devicePath, &status)) return PairTickResult::Pairing;
  const int state = (session.deviceKind == kDeviceKindMouse ? status >> 4 : status) & 3;
  if (state == 2) {
    uint32_t id = 0;
    const bool read = session.deviceKind == kDeviceKindMouse
                          ? ReadMouseId(session.devicePath, &id)
                          : ReadKeyboardId(session.devicePath, &id);
    if (read) session.pairedId = id;
    return PairTickResult::Paired;
  }
  // A set low bit means pairing is still under way; 0 means the receiver gave up.
  return (state & 1) ? PairTickResult::Pairing : PairTickResult::Failed;
}

void AbortPairSession(PairSession& session) {
  if (session.firstGeneration) {
    StopV1Pairing(session.devicePath);
    return;
  }
  StopPairing(session.devicePath, session.deviceKind);
  SetPairFlag(session, false);
}
