#include "IO_HID.h"

#include <QtGlobal>

#include "ReceiverFamily.h"

namespace {

// The path of member `index` of the enumeration, or the empty text past its end or where
// a member's path could not be read.
QString GetHidInterfacePath(const QStringList& interfaces, qsizetype index) {
  if (index < 0 || index >= interfaces.size()) return QString();
  return interfaces.at(index);
}

bool MatchesValue(int32_t filter, uint16_t field) {
  return filter == -1 || filter == static_cast<int32_t>(field);
}

bool MatchesList(const int32_t* list, uint16_t field) {
  if (list == nullptr) return true;
  for (const int32_t* entry = list; *entry != -1; ++entry) {
    if ((static_cast<uint32_t>(*entry) & 0xFFFF) == field) return true;
  }
  return false;
}

// Whether any top-level collection passes `matches`; the first that does, in descriptor
// order, goes to `found` when given.
template <typename Match>
bool AnyCollection(const HidInterfaceIdentity& id, Match matches,
                   HidCollectionUsage* found = nullptr) {
  const HidCollectionUsage first{id.usagePage, id.usage};
  if (matches(first)) {
    if (found) *found = first;
    return true;
  }
  for (const HidCollectionUsage& collection : id.moreCollections) {
    if (matches(collection)) {
      if (found) *found = collection;
      return true;
    }
  }
  return false;
}

constexpr uint16_t kFfaReceiverUsagePage = 0xFFA0;

// How well a collection names a receiver: 2 for what the receiver counts match (usage
// 0x2402 on a receiver page, or page 0xFFA0), 1 for another usage on a receiver page
// (the main page searches by page alone), 0 for anything else.
int ReceiverRank(HidCollectionUsage c) {
  if (c.usagePage == kFfaReceiverUsagePage) return 2;
  if (!MatchesList(kReceiverUsagePages, c.usagePage)) return 0;
  return c.usage == kReceiverUsage ? 2 : 1;
}

template <typename Match>
int Search(QStringList* pList, const char* caller, Match matches) {
  if (pList == nullptr) {
    // Every caller owns a list; reaching here is a programming error, in release builds too.
    qFatal("ASSERT: \"pList != NULL\" in %s", caller);
  }
  HidPlatform& platform = CurrentHidPlatform();
  const QStringList interfaces = platform.EnumerateInterfacePaths();
  int count = 0;
  for (qsizetype index = 0;; ++index) {
    const QString path = GetHidInterfacePath(interfaces, index);
    if (path.isEmpty()) break;
    HidInterfaceIdentity identity;
    if (!platform.ReadSearchIdentity(path, identity)) continue;
    if (matches(identity)) {
      pList->append(path);
      ++count;
    }
  }
  return count;
}

}  // namespace

bool HidSetFeatureReport(const QString& devicePath, const uint8_t* buffer, size_t bufferSize,
                         TransferTrouble* why) {
  if (devicePath.isEmpty() || buffer == nullptr || bufferSize == 0) {
    NoteTrouble(why, {true, false, 0});
    return false;
  }
  return CurrentHidPlatform().SetFeature(devicePath, buffer, bufferSize, why);
}

bool HidGetFeatureReport(const QString& devicePath, uint8_t* buffer, size_t bufferSize,
                         TransferTrouble* why) {
  if (devicePath.isEmpty() || buffer == nullptr || bufferSize == 0) {
    NoteTrouble(why, {true, false, 0});
    return false;
  }
  return CurrentHidPlatform().GetFeature(devicePath, buffer, bufferSize, why);
}

void RegisterHidArrivalNotification(QObject* window) {
  if (window != nullptr) CurrentHidPlatform().RegisterArrivalNotification(window);
}

int FindHidDevices(QStringList* pList, int32_t vendorId, int32_t productId, int32_t usagePage,
                   int32_t usage) {
  return Search(pList, "FindHidDevices", [&](const HidInterfaceIdentity& id) {
    return MatchesValue(vendorId, id.vendorId) && MatchesValue(productId, id.productId) &&
           AnyCollection(id, [&](HidCollectionUsage c) {
             return MatchesValue(usagePage, c.usagePage) && MatchesValue(usage, c.usage);
           });
  });
}

int FindHidDevicesByLists(QStringList* pList, const int32_t* vendorIds, const int32_t* productIds,
                          const int32_t* usagePages, const int32_t* usages) {
  return Search(pList, "FindHidDevicesByLists", [&](const HidInterfaceIdentity& id) {
    return MatchesList(vendorIds, id.vendorId) && MatchesList(productIds, id.productId) &&
           AnyCollection(id, [&](HidCollectionUsage c) {
             return MatchesList(usagePages, c.usagePage) && MatchesList(usages, c.usage);
           });
  });
}

bool GetHidDeviceInfo(const QString& devicePath, uint16_t* vendorId, uint16_t* productId,
                      uint16_t* usagePage, uint16_t* usage, uint16_t* versionNumber) {
  if (devicePath.isEmpty()) return false;
  HidInterfaceIdentity identity;
  if (!CurrentHidPlatform().ReadIdentity(devicePath, identity)) return false;
  // Several collections share one path here; the callers read an identity to learn which
  // receiver the path is, so the receiver's collection names it.
  HidCollectionUsage named{identity.usagePage, identity.usage};
  AnyCollection(
      identity, [](HidCollectionUsage c) { return ReceiverRank(c) == 2; }, &named) ||
      AnyCollection(
          identity, [](HidCollectionUsage c) { return ReceiverRank(c) == 1; }, &named);
  if (vendorId) *vendorId = identity.vendorId;
  if (productId) *productId = identity.productId;
  if (usagePage) *usagePage = named.usagePage;
  if (usage) *usage = named.usage;
  if (versionNumber) *versionNumber = identity.versionNumber;
  return true;
}

bool GetHidSerialNumber(const QString& devicePath, QString* serial) {
  HidInterfaceIdentity identity;
  if (devicePath.isEmpty() || !CurrentHidPlatform().ReadIdentity(devicePath, identity)) {
    return false;
  }
  *serial = identity.serial;
  return true;
}

bool GetHidDeviceCollections(const QString& devicePath,
                             std::vector<HidCollectionUsage>* collections) {
  if (devicePath.isEmpty()) return false;
  HidInterfaceIdentity identity;
  if (!CurrentHidPlatform().ReadIdentity(devicePath, identity)) return false;
  if (collections) {
    collections->clear();
    collections->push_back({identity.usagePage, identity.usage});
    collections->insert(collections->end(), identity.moreCollections.begin(),
                        identity.moreCollections.end());
  }
  return true;
}
