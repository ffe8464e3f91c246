/*
 * Two benches offer the same operations on a test receiver: plugging, unplugging, listing,
 * describing, bringing a device into range and injecting or clearing faults. SimBench passes each
 * one to the simulated HID platform and reaches a receiver's model through WithReceiver. UhidBench
 * owns ServedReceiver objects in receivers_, keyed by node path, and drives them with text command
 * lines. A path that UhidBench does not hold yields false, an empty effect, or the bare path.
 */
#include "ReceiverBench.h"

#include "ReceiverDescriptors.h"
#include "ServedReceiver.h"
#include "SimHidPlatform.h"

namespace {

// Gives four zero-padded uppercase hex digits, so 0xff01 becomes "FF01" and 0x1 becomes "0001".
QString PageText(uint16_t usagePage) {
  return QStringLiteral("%1").arg(usagePage, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

SimBench::SimBench(SimHidPlatform& platform, std::function<int64_t()> clockMs)
    : platform_(platform), clock_(std::move(clockMs)) {}

QString SimBench::Plug(uint16_t usagePage, QString*) {
  QString path = platform_.PlugReceiver(usagePage);
  // When a clock was given, it is handed to the new receiver's model.
  if (clock_)
    platform_.WithReceiver(path, [this](ReceiverModel& model) { model.UseClock(clock_); });
  return path;
}

void SimBench::Unplug(const QString& path) {
  platform_.Unplug(path);
}

QStringList SimBench::Paths() const {
  return platform_.Paths();
}

QString SimBench::Describe(const QString& path) const {
  HidInterfaceIdentity identity;
  // Falls back to the bare path when the platform cannot read the identity.
  if (!platform_.ReadIdentity(path, identity)) return path;
  return path + QStringLiteral("  usage page %1").arg(PageText(identity.usagePage));
}

bool SimBench::BringIntoRange(const QString& path, DeviceKind kind) {
  // Stays false unless the callback runs and the model reports a pairing.
  bool paired = false;
  platform_.WithReceiver(path, [&](ReceiverModel& model) { paired = model.BringIntoRange(kind); });
  return paired;
}

void SimBench::InjectFault(const QString& path, uint8_t command, ReceiverFault fault, int times) {
  platform_.WithReceiver(path,
                         [&](ReceiverModel& model) { model.InjectFault(command, fault, times); });
}

void SimBench::ClearFaults(const QString& path) {
  platform_.WithReceiver(path, [](ReceiverModel& model) { model.ClearFaults(); });
}

UhidBench::UhidBench() = default;
UhidBench::~UhidBench() = default;

QString UhidBench::Plug(uint16_t usagePage, QString* error) {
  auto receiver = std::make_unique<ServedReceiver>(usagePage, ReceiverDescriptor(usagePage));
  std::string why;
  // On a failed start the receiver is destroyed, error gets the reason when given, and an empty
  // path comes back.
  if (!receiver->Start(&why)) {
    if (error) *error = QString::fromStdString(why);
    return QString();
  }
  QString path = QString::fromStdString(receiver->Node());
  // Replaces any entry already held at the same node path.
  receivers_[path] = Entry{usagePage, std::move(receiver)};
  return path;
}

void UhidBench::Unplug(const QString& path) {
  // Erasing destroys the ServedReceiver; an unknown path erases nothing.
  receivers_.erase(path);
}

QStringList UhidBench::Paths() const {
  QStringList paths;
  for (const auto& [path, entry] : receivers_) paths << path;
  return paths;
}

QString UhidBench::Describe(const QString& path) const {
  const auto it = receivers_.find(path);
  if (it == receivers_.end()) return path;
  return path + QStringLiteral("  usage page %1 (uhid)").arg(PageText(it->second.usagePage));
}

ServedReceiver* UhidBench::Find(const QString& path) const {
  const auto it = receivers_.find(path);
  return it == receivers_.end() ? nullptr : it->second.receiver.get();
}

bool UhidBench::BringIntoRange(const QString& path, DeviceKind kind) {
  ServedReceiver* receiver = Find(path);
  if (!receiver) return false;
  // True only when the reply starts with "paired", because rfind at position 0 tests a prefix.
  return receiver->Command(DeviceKindName(kind)).rfind("paired", 0) == 0;
}

void UhidBench::InjectFault(const QString& path, uint8_t command, ReceiverFault fault, int times) {
  ServedReceiver* receiver = Find(path);
  if (!receiver) return;
  // None clears all faults rather than injecting one.
  if (fault == ReceiverFault::None) {
    receiver->Command("clear-faults");
    return;
  }
  // Built by appending: g++ 12 at -O3 takes "x" + std::string for an overlapping copy.
  std::string line = "fault ";
  line += std::to_string(command);
  line += ' ';
  line += ReceiverFaultName(fault);
  // Command 5 with times 3 gives "fault 5 <name> 3"; times of zero or less leaves the count out.
  if (times > 0) {
    line += ' ';
    line += std::to_string(times);
  }
  receiver->Command(line);
}

void UhidBench::ClearFaults(const QString& path) {
  if (ServedReceiver* receiver = Find(path)) receiver->Command("clear-faults");
}
