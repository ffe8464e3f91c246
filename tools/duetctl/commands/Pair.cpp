// duetctl pair: one device paired, with a count-down while the receiver listens.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"
#include "PairingSession.h"
#include "ReceiverModel.h"

namespace {

// With --simulate the device is switched on this long after pairing starts.
constexpr int64_t kSimulatedArrivalMs = 3000;

// The ID may be missing: the text then says "not read", and the JSON value comes from IdValue.
int Paired(Tool& tool, const std::optional<uint32_t>& id) {
  tool.print.Result(QStringLiteral("Paired: %1 ID %2")
                        .arg(tool.KindName(), id ? IdText(*id) : QStringLiteral("not read")),
                    QJsonObject{{"node", tool.path},
                                {"kind", tool.KindName()},
                                {"result", PairOutcomeWord(PairOutcome::Paired)},
                                {"id", IdValue(id)}});
  return kExitSuccess;
}

}  // namespace

int PairCommand(Tool& tool) {
  const DeviceKind kind = tool.Kind();
  const PairingSession::StartResult start = tool.ExchangePairing(
      *tool.channel, [kind](PairingSession& session) { return session.Start(kind); });
  // If the start fails, nothing is polled.
  if (!start.started) return tool.TransferFailed(QStringLiteral("start pairing"), start.trouble);
  tool.print.Progress(QStringLiteral("Pairing a %1 on %2: switch the %1 on near the receiver.")
                          .arg(tool.KindName(), tool.path));
  // A pairing that ended without a device, with its outcome in the station's words.
  const auto ended = [&](PairOutcome outcome, const QString& message) {
    // Every ending without a device is an error exit whose JSON carries the outcome's word.
    return tool.print.Error(kExitFailure, message, {{"result", PairOutcomeWord(outcome)}});
  };
  const PairWait wait = tool.WaitForPairing(
      *tool.channel, kind,
      [&](int64_t elapsedMs) {
        // From 3 s on, this runs before every poll. It does nothing without --simulate.
        if (elapsedMs >= kSimulatedArrivalMs) tool.BringSimulatedDevice(kind);
      },
      [&] {
        // The warning is printed for each poll that goes unanswered.
        tool.print.Warning(QStringLiteral("the receiver did not answer within 5 s; still trying"));
      });
  switch (wait.outcome) {
    case PairOutcome::Paired:
      return Paired(tool, wait.pairedId);
    case PairOutcome::Failed:
      return ended(PairOutcome::Failed, QStringLiteral("pairing failed: the receiver stopped "
                                                       "pairing before a %1 paired")
                                            .arg(tool.KindName()));
    case PairOutcome::ReceiverRemoved:
      return ended(PairOutcome::ReceiverRemoved, QStringLiteral("receiver unplugged"));
    case PairOutcome::Interrupted:
      return ended(PairOutcome::Interrupted,
                   QStringLiteral("pairing cancelled; the receiver has left pairing mode"));
    case PairOutcome::TimedOut:
      break;
  }
  // TimedOut leaves the switch and reaches this message, which names the --timeout seconds.
  return ended(PairOutcome::TimedOut, QStringLiteral("pairing failed: no %1 paired within %2 s")
                                          .arg(tool.KindName())
                                          .arg(tool.options.timeoutSeconds));
}
