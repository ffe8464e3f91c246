// duetctl status: the receiver's pairing state.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"
#include "PairingStep.h"

namespace {

QString StateName(PairState state) {
  switch (state) {
    case PairState::Idle:
      return QStringLiteral("idle");
    case PairState::Paired:
      return QStringLiteral("paired");
    case PairState::Pairing:
      break;
  }
  return QStringLiteral("pairing");
}

}  // namespace

bool ReadStatus(const QString& path, uint16_t page, QStringList& lines, QJsonObject& object) {
  object.insert("node", path);
  object.insert("usagePage", Hex4(page));
  if (ReceiverFamilyOf(page) == ReceiverFamily::FirstGeneration) {
    uint16_t value = 0;
    if (!GetV1PairStatus(path, &value)) return false;
    lines << QStringLiteral("pairing: %1")
                 .arg(value != 0 ? QStringLiteral("open (%1)").arg(value) : "closed");
    object.insert("pairing", value != 0 ? "open" : "closed");
    object.insert("value", value);
    uint32_t id = 0;
    if (ReadMouseId(path, &id)) {
      lines << QStringLiteral("mouse ID: ") + IdText(id);
      object.insert("mouseId", qint64(id));
    }
    return true;
  }
  uint8_t status = 0;
  if (!GetPairStatus(path, &status)) return false;
  const QString mouse = StateName(DecodePairState(status, kDeviceKindMouse));
  const QString keyboard = StateName(DecodePairState(status, kDeviceKindKeyboard));
  lines << "mouse: " + mouse << "keyboard: " + keyboard
        << "status byte: 0x" + QStringLiteral("%1").arg(status, 2, 16, QLatin1Char('0')).toUpper();
  object.insert("mouse", mouse);
  object.insert("keyboard", keyboard);
  object.insert("statusByte", status);
  return true;
}

int StatusCommand(Tool& tool) {
  QStringList lines{tool.path + QStringLiteral("  usage page ") + Hex4(tool.usagePage)};
  QJsonObject object;
  if (!ReadStatus(tool.path, tool.usagePage, lines, object)) {
    return tool.TransferFailed(QStringLiteral("read status"));
  }
  tool.print.Result(lines.join(u'\n'), object);
  return kExitSuccess;
}
