// duetctl pair: one device paired, with a count-down while the receiver listens.
#include <algorithm>
#include <memory>

#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"
#include "PairingSession.h"
#include "ReceiverModel.h"

namespace {

// With --simulate the device is switched on this long after pairing starts.
constexpr int64_t kSimulatedArrivalMs = 3000;

int Paired(Tool& tool, const std::optional<uint32_t>& id) {
  tool.print.Result(QStringLiteral("Paired: %1 ID %2")
                        .arg(tool.Kind(), id ? IdText(*id) : QStringLiteral("not read")),
                    QJsonObject{{"node", tool.path},
                                {"kind", tool.Kind()},
                                {"result", "paired"},
                                {"id", id ? QJsonValue(qint64(*id)) : QJsonValue()}});
  return kExitSuccess;
}

}  // namespace

int PairCommand(Tool& tool) {
  const QString path = tool.path;
  const ReceiverFamily family = ReceiverFamilyOf(tool.usagePage);
  const uint8_t kind = tool.Mouse() ? kDeviceKindMouse : kDeviceKindKeyboard;
  const auto session = std::make_shared<PairingSession>(kCommandLinePairPolicy);
  const PairingSession::StartResult start =
      tool.Exchange([=] { return session->Start(path, family, kind); });
  if (!start.started) return tool.TransferFailed(QStringLiteral("start pairing"), start.trouble);
  tool.print.Progress(QStringLiteral("Pairing a %1 on %2: switch the %1 on near the receiver.")
                          .arg(tool.Kind(), path));
  // A pairing that ended without a device, with its outcome in the station's words.
  const auto ended = [&](const char* result, const QString& message) {
    return tool.print.Error(kExitFailure, message, {{"result", result}});
  };
  // Time is the clock's, not the number of polls: a receiver that hangs makes a poll last
  // 5 s, and the user was promised the seconds given.
  const int64_t begin = tool.clock.nowMs();
  const int64_t deadline = begin + int64_t{tool.options.timeoutSeconds} * 1000;
  for (int64_t left; (left = deadline - tool.clock.nowMs()) > 0;) {
    tool.print.CountDown(static_cast<int>((left + 999) / 1000));
    tool.Wait(static_cast<int>(std::min<int64_t>(left, 1000)));
    if (tool.Gone(path)) return ended("receiver removed", "receiver unplugged");
    if (tool.Cancelled()) {
      // What paired meanwhile is left as it is, and said.
      const PairingSession::EndResult end = tool.Exchange([=] { return session->End(true); });
      if (end.Of(kind).decision == PairDecision::Paired) return Paired(tool, end.Of(kind).pairedId);
      return ended("interrupted", "pairing cancelled; the receiver has left pairing mode");
    }
    if (tool.clock.nowMs() - begin >= kSimulatedArrivalMs) tool.BringSimulatedDevice(kind);
    const PairingSession::TickResult tick = tool.Exchange([=] { return session->Tick(); });
    if (tick.trouble.timedOut) {
      std::lock_guard guard(tool.errorLock);
      tool.print.Warning(QStringLiteral("the receiver did not answer within 5 s; still trying"));
    }
    switch (tick.Of(kind).decision) {
      case PairDecision::Paired:
        return Paired(tool, tick.Of(kind).pairedId);
      case PairDecision::Failed:
        tool.Exchange([=] {
          session->Stop(path, family, kind);
          return 0;
        });
        return ended("failed", QStringLiteral("pairing failed: the receiver stopped pairing "
                                              "before a %1 paired")
                                   .arg(tool.Kind()));
      case PairDecision::KeepPolling:
      case PairDecision::Reopen:
        break;
    }
  }
  if (tool.Gone(path)) return ended("receiver removed", "receiver unplugged");
  const PairingSession::EndResult end = tool.Exchange([=] { return session->End(true); });
  if (end.Of(kind).decision == PairDecision::Paired) return Paired(tool, end.Of(kind).pairedId);
  return ended("timed out", QStringLiteral("pairing failed: no %1 paired within %2 s")
                                .arg(tool.Kind())
                                .arg(tool.options.timeoutSeconds));
}
