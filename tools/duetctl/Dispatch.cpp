#include "Dispatch.h"

#include "Hid_par2402.h"
#include "ReceiverId.h"
#include "commands/Commands.h"
#include "commands/Station.h"

int RunCommand(Tool& tool) {
  const QStringList& words = tool.options.words;
  const QString& command = words.first();
  if (command == QLatin1String("list")) return ListCommand(tool);
  if (command == QLatin1String("station")) return StationCommand(tool);
  if (command == QLatin1String("monitor")) return MonitorCommand(tool);
  if (command == QLatin1String("report")) return ReportCommand(tool);
  if (command == QLatin1String("send")) return SendCommand(tool);
  // Check what the user typed before touching any receiver.
  uint32_t id = 0;
  int angleCode = 0;
  // An ID as read-id shows it, in either of its forms, can be written back as it is.
  if (command == QLatin1String("write-id") && !ParseShownReceiverId(words.at(2), &id)) {
    return tool.print.Error(kExitUsage,
                            QStringLiteral("\"%1\" is not a receiver ID: give a whole number "
                                           "from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF), or "
                                           "from -2147483648 to -1")
                                .arg(words.at(2)));
  }
  if (command == QLatin1String("angle") && !AngleCode(words.at(1), &angleCode)) {
    return tool.print.Error(
        kExitUsage, QStringLiteral("the angle is one of 0, 90, 180 or 270 degrees, not \"%1\"")
                        .arg(words.at(1)));
  }
  if (const int selected = tool.SelectReceiver(); selected != kExitSuccess) return selected;
  // A first-generation receiver serves a mouse only: say so before a frame goes out.
  if (ReceiverFamilyOf(tool.usagePage) == ReceiverFamily::FirstGeneration && words.size() > 1 &&
      words.at(1) == QLatin1String("keyboard")) {
    return tool.print.Error(kExitFailure,
                            QStringLiteral("a first-generation receiver (FF01) pairs mice only: "
                                           "it has no keyboard to %1")
                                .arg(command == QLatin1String("pair") ? "pair" : "hold an ID for"));
  }
  // Every transfer to the receiver goes through its channel, which holds its lock for the
  // whole command: the pairing the command may start takes no second one.
  tool.channel = std::make_shared<ReceiverChannel>(tool.path, ReceiverFamilyOf(tool.usagePage));
  if (tool.Claim(*tool.channel)) return tool.Busy();
  CurrentHidPlatform().RegisterArrivalNotification(&tool.watch);
  if (command == QLatin1String("read-id")) return ReadIdCommand(tool);
  if (command == QLatin1String("write-id")) return WriteIdCommand(tool, id);
  if (command == QLatin1String("angle")) return AngleCommand(tool, angleCode);
  if (command == QLatin1String("status")) return StatusCommand(tool);
  return PairCommand(tool);
}
