// duetctl pair: one device paired, with a count-down while the receiver listens.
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
  tool.print.Result(
      QStringLiteral("Paired: %1 ID %2")
          .arg(tool.Kind(), id ? IdText(*id) : QStringLiteral("not read")),
      QJsonObject{
          {"node", tool.path}, {"kind", tool.Kind()}, {"result", "paired"}, {"id", IdValue(id)}});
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
  const PairWait wait = tool.WaitForPairing(
      session, path, family, kind,
      [&](int64_t elapsedMs) {
        if (elapsedMs >= kSimulatedArrivalMs) tool.BringSimulatedDevice(kind);
      },
      [&] {
        tool.print.Warning(QStringLiteral("the receiver did not answer within 5 s; still trying"));
      });
  switch (wait.end) {
    case PairWait::End::Paired:
      return Paired(tool, wait.pairedId);
    case PairWait::End::Failed:
      return ended("failed", QStringLiteral("pairing failed: the receiver stopped pairing "
                                            "before a %1 paired")
                                 .arg(tool.Kind()));
    case PairWait::End::Removed:
      return ended("receiver removed", "receiver unplugged");
    case PairWait::End::Interrupted:
      return ended("interrupted", "pairing cancelled; the receiver has left pairing mode");
    case PairWait::End::TimedOut:
      break;
  }
  return ended("timed out", QStringLiteral("pairing failed: no %1 paired within %2 s")
                                .arg(tool.Kind())
                                .arg(tool.options.timeoutSeconds));
}
