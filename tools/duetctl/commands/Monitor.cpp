// duetctl monitor: receivers arriving and leaving, and their pairing state now and then,
// until stopped.
#include <QMap>

#include "Commands.h"
#include "Format.h"
#include "Json.h"
#include "Receivers.h"

namespace {

// An interface arrived, left, or was there when the monitor started.
void PrintDevice(Tool& tool, const QString& event, const QString& path,
                 const HidInterfaceIdentity& id) {
  // The event object, stamped with the current time, is joined to the interface's fields.
  tool.print.Result(
      QStringLiteral("%1 %2  vendor %3  product %4  usage page %5")
          .arg(event, path, Hex4(id.vendorId), Hex4(id.productId), Hex4(id.usagePage)),
      Joined(EventObject(event, QDateTime::currentDateTime()), InterfaceObject(path, id)));
}

void PrintStatuses(Tool& tool, const QMap<QString, HidInterfaceIdentity>& present) {
  for (auto it = present.cbegin(); it != present.cend(); ++it) {
    // Only pairable receivers are asked for a status.
    if (!IsPairableReceiver(it.value())) continue;
    QStringList lines;
    QJsonObject object = EventObject("status", QDateTime::currentDateTime());
    object.insert("node", it.key());
    object.insert("usagePage", Hex4(it.value().usagePage));
    const QString& path = it.key();
    const uint16_t page = it.value().usagePage;
    // Another program's pairing owns the receiver: our frames would mix with its replies.
    ReceiverChannel channel(path, ReceiverFamilyOf(page));
    // Claim returns true when another program holds the receiver; no status is read then.
    if (tool.Claim(channel)) {
      object.insert("error", "receiver busy: another program is pairing");
      tool.print.Result(
          QStringLiteral("status %1  receiver busy: another program is pairing").arg(it.key()),
          object);
      continue;
    }
    const StatusRead read =
        tool.Exchange(channel, [path, page] { return ReadStatusOf(path, page); });
    // A false result means no answer, and the object still carries the node and usage page.
    if (!DescribeStatus(path, page, read, lines, object)) {
      object.insert("error", "did not answer");
      tool.print.Result(QStringLiteral("status %1  did not answer").arg(path), object);
    } else {
      tool.print.Result(QStringLiteral("status %1  %2").arg(path, lines.join(QStringLiteral("  "))),
                        object);
    }
  }
}

}  // namespace

int MonitorCommand(Tool& tool) {
  // Arrival notifications are registered before the present receivers are listed.
  CurrentHidPlatform().RegisterArrivalNotification(&tool.watch);
  QMap<QString, HidInterfaceIdentity> present;
  for (const QString& path : PresentReceivers(true)) {
    HidInterfaceIdentity identity;
    if (!Identify(path, identity)) continue;
    present.insert(path, identity);
    PrintDevice(tool, "present", path, identity);
  }
  // The first status is due at once.
  int64_t nextStatus = tool.clock.nowMs();
  while (!tool.Cancelled()) {
    if (tool.options.statusGiven && tool.clock.nowMs() >= nextStatus) {
      PrintStatuses(tool, present);
      // The next due time steps on from the last one, not from now. With --status 5, statuses fall
      // due at 0, 5000 and 10000 ms, and a round that overruns is followed by the next one at
      // once.
      nextStatus += int64_t{tool.options.statusSeconds} * 1000;
    }
    // This wait is where device changes are added to watch.changes.
    tool.Wait(Tool::kWaitSliceMs);
    while (!tool.watch.changes.empty()) {
      const DeviceWatch::Change change = tool.watch.changes.front();
      tool.watch.changes.pop_front();
      if (change.kind == DeviceChangeEvent::RemoveComplete) {
        // The identity can no longer be read: report the one seen on arrival.
        if (const auto it = present.constFind(change.path); it != present.cend()) {
          PrintDevice(tool, "removed", change.path, it.value());
          present.remove(change.path);
        }
        continue;
      }
      HidInterfaceIdentity identity;
      // Arrivals that are not receivers are ignored, and an arrival at a known path replaces the
      // identity stored for it.
      if (Identify(change.path, identity) && IsAnyReceiver(identity)) {
        present.insert(change.path, identity);
        PrintDevice(tool, "arrived", change.path, identity);
      }
    }
  }
  return kExitSuccess;
}
