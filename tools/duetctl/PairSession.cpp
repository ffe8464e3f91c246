/*
 * Drives one pairing run over the receiver's HID commands and branches on the receiver family. A
 * first-generation receiver uses its own start and stop commands and tracks a baseline mouse ID
 * between ticks. Other receivers set the pair flag and start pairing for the device kind. Each
 * tick hands one poll to the shared decision functions with the command-line policy and records
 * the paired ID once paired.
 */
#include "PairSession.h"

#include "Hid_par2402.h"

bool StartPairSession(PairSession& session) {
  if (session.family == ReceiverFamily::FirstGeneration) {
    // A first-generation receiver pairs only a mouse, so a keyboard session fails to start.
    if (session.deviceKind != kDeviceKindMouse) return false;
    uint32_t id = 0;
    if (ReadMouseId(session.devicePath, &id)) session.baselineMouseId = id;
    return StartV1Pairing(session.devicePath);
  }
  // The && short-circuits, so pairing is not started when setting the flag fails.
  return SetPairFlag(session.devicePath, session.deviceKind, true) &&
         StartPairing(session.devicePath, session.deviceKind);
}

PairDecision TickPairSession(PairSession& session) {
  if (session.family == ReceiverFamily::FirstGeneration) {
    const FirstGenerationStep step =
        DecideFirstGenerationTick(ReadFirstGenerationTick(session.devicePath),
                                  session.baselineMouseId, kCommandLinePairPolicy);
    CarryOutFirstGenerationDecision(session.devicePath, step.decision);
    session.baselineMouseId = step.baseline;
    if (step.decision == PairDecision::Paired) session.pairedId = *step.baseline;
    // Callers never see Reopen; it is returned as KeepPolling.
    return step.decision == PairDecision::Reopen ? PairDecision::KeepPolling : step.decision;
  }

  const PairDecision decision = DecideCurrentTick(ReadCurrentTick(session.devicePath),
                                                  session.deviceKind, kCommandLinePairPolicy);
  if (decision == PairDecision::Paired) {
    uint32_t id = 0;
    const bool read = session.deviceKind == kDeviceKindMouse
                          ? ReadMouseId(session.devicePath, &id)
                          : ReadKeyboardId(session.devicePath, &id);
    if (read) session.pairedId = id;
  }
  return decision;
}

void AbortPairSession(PairSession& session) {
  if (session.family == ReceiverFamily::FirstGeneration) {
    StopV1Pairing(session.devicePath);
    return;
  }
  StopPairing(session.devicePath, session.deviceKind);
  SetPairFlag(session.devicePath, session.deviceKind, false);
}
