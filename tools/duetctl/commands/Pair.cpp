// duetctl pair: one device paired, with a count-down while the receiver listens.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"
#include "PairSession.h"
#include "ReceiverModel.h"

namespace {

// With --simulate the device is switched on this long after pairing starts.
constexpr int64_t kSimulatedArrivalMs = 3000;

}  // namespace

int PairCommand(Tool& tool) {
  PairSession session;
  session.devicePath = tool.path;
  session.family = ReceiverFamilyOf(tool.usagePage);
  session.deviceKind = tool.Mouse() ? kDeviceKindMouse : kDeviceKindKeyboard;
  if (!StartPairSession(session)) return tool.TransferFailed(QStringLiteral("start pairing"));
  tool.print.Progress(QStringLiteral("Pairing a %1 on %2: switch the %1 on near the receiver.")
                          .arg(tool.Kind(), tool.path));
  const int64_t start = tool.clock.nowMs();
  for (int left = tool.options.timeoutSeconds; left > 0; --left) {
    tool.print.Progress(QStringLiteral("%1 s").arg(left));
    tool.Wait(1000);
    if (tool.Gone(tool.path))
      return tool.print.Error(kExitFailure, QStringLiteral("receiver unplugged"));
    if (tool.Cancelled()) {
      AbortPairSession(session);
      return tool.print.Error(kExitFailure,
                              QStringLiteral("pairing cancelled; the receiver has left pairing "
                                             "mode"));
    }
    if (tool.simulated != nullptr && tool.clock.nowMs() - start >= kSimulatedArrivalMs) {
      tool.simulated->BringIntoRange(session.deviceKind);
    }
    switch (TickPairSession(session)) {
      case PairDecision::Paired:
        tool.print.Result(
            QStringLiteral("Paired: %1 ID %2").arg(tool.Kind(), IdText(session.pairedId)),
            QJsonObject{{"node", tool.path},
                        {"kind", tool.Kind()},
                        {"result", "paired"},
                        {"id", qint64(session.pairedId)}});
        return kExitSuccess;
      case PairDecision::Failed:
        AbortPairSession(session);
        return tool.print.Error(kExitFailure,
                                QStringLiteral("pairing failed: the receiver stopped pairing "
                                               "before a %1 paired")
                                    .arg(tool.Kind()));
      case PairDecision::KeepPolling:
      case PairDecision::Reopen:
        break;
    }
  }
  if (tool.Gone(tool.path))
    return tool.print.Error(kExitFailure, QStringLiteral("receiver unplugged"));
  AbortPairSession(session);
  return tool.print.Error(kExitFailure, QStringLiteral("pairing failed: no %1 paired within %2 s")
                                            .arg(tool.Kind())
                                            .arg(tool.options.timeoutSeconds));
}
