// duetctl status: the receiver's pairing state.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"
#include "PairingStep.h"

namespace {

// Pairing breaks out of the switch to the shared return below it, so any value other than Idle or
// Paired also reads "pairing".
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

// First-generation receivers give a 16-bit pairing value and, only when that value was read, a
// mouse ID. Other receivers give one status byte. A field left empty marks a read that failed, and
// trouble holds only the status read's failure.
StatusRead ReadStatusOf(const QString& path, uint16_t page) {
  StatusRead read;
  if (ReceiverFamilyOf(page) == ReceiverFamily::FirstGeneration) {
    uint16_t value = 0;
    if (GetV1PairStatus(path, &value, &read.trouble)) {
      read.v1Value = value;
      uint32_t id = 0;
      // The value is what the status needs; the ID's trouble is not the status's.
      if (ReadMouseId(path, &id)) read.mouseId = id;
    }
  } else {
    uint8_t status = 0;
    if (GetPairStatus(path, &status, &read.trouble)) read.status = status;
  }
  return read;
}

// Returns false when the status could not be read, leaving only node and usagePage in object. For
// first-generation receivers a nonzero value means open: 3 prints "pairing: open (3)", and 0
// prints "closed".
bool DescribeStatus(const QString& path, uint16_t page, const StatusRead& read, QStringList& lines,
                    QJsonObject& object) {
  object.insert("node", path);
  object.insert("usagePage", Hex4(page));
  if (ReceiverFamilyOf(page) == ReceiverFamily::FirstGeneration) {
    if (!read.v1Value) return false;
    const uint16_t value = *read.v1Value;
    lines << QStringLiteral("pairing: %1")
                 .arg(value != 0 ? QStringLiteral("open (%1)").arg(value) : "closed");
    object.insert("pairing", value != 0 ? "open" : "closed");
    object.insert("statusValue", value);
    if (read.mouseId) {
      lines << QStringLiteral("mouse ID: ") + IdText(*read.mouseId);
      object.insert("mouseId", qint64(*read.mouseId));
    }
    return true;
  }
  if (!read.status) return false;
  const uint8_t status = *read.status;
  const QString mouse = StateName(DecodePairState(status, DeviceKind::Mouse));
  const QString keyboard = StateName(DecodePairState(status, DeviceKind::Keyboard));
  lines << "mouse: " + mouse << "keyboard: " + keyboard
        << "status byte: 0x" + QStringLiteral("%1").arg(status, 2, 16, QLatin1Char('0')).toUpper();
  object.insert("mouse", mouse);
  object.insert("keyboard", keyboard);
  object.insert("statusValue", status);
  return true;
}

int StatusCommand(Tool& tool) {
  QStringList lines{tool.path + QStringLiteral("  usage page ") + Hex4(tool.usagePage)};
  QJsonObject object;
  const StatusRead read =
      tool.Exchange([path = tool.path, page = tool.usagePage] { return ReadStatusOf(path, page); });
  // Only the status read's trouble is reported; a failed mouse-ID read never makes the command
  // fail.
  if (!DescribeStatus(tool.path, tool.usagePage, read, lines, object)) {
    return tool.TransferFailed(QStringLiteral("read status"), read.trouble);
  }
  tool.print.Result(lines.join(u'\n'), object);
  return kExitSuccess;
}
