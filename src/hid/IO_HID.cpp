#include "IO_HID.h"

#include <QtGlobal>

#include "HidPlatform.h"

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
    if (!platform.ReadIdentity(path, identity)) continue;
    if (matches(identity)) {
      pList->append(path);
      ++count;
    }
  }
  return count;
}

}  // namespace

bool HidSetFeatureReport(const QString& devicePath, const uint8_t* buffer, size_t bufferSize) {
  if (devicePath.isEmpty() || buffer == nullptr || bufferSize == 0) return false;
  return CurrentHidPlatform().SetFeature(devicePath, buffer, bufferSize);
}

bool HidGetFeatureReport(const QString& devicePath, uint8_t* buffer, size_t bufferSize) {
  if (devicePath.isEmpty() || buffer == nullptr || bufferSize == 0) return false;
  return CurrentHidPlatform().GetFeature(devicePath, buffer, bufferSize);
}

void RegisterHidArrivalNotification(QObject* window) {
  if (window != nullptr) CurrentHidPlatform().RegisterArrivalNotification(window);
}

int FindHidDevices(QStringList* pList, int32_t vendorId, int32_t productId, int32_t usagePage,
                   int32_t usage) {
  return Search(pList, "FindHidDevices", [&](const HidInterfaceIdentity& id) {
    return MatchesValue(vendorId, id.vendorId) && MatchesValue(productId, id.productId) &&
           MatchesValue(usagePage, id.usagePage) && MatchesValue(usage, id.usage);
  });
}

int FindHidDevicesByLists(QStringList* pList, const int32_t* vendorIds, const int32_t* productIds,
                          const int32_t* usagePages, const int32_t* usages) {
  return Search(pList, "FindHidDevicesByLists", [&](const HidInterfaceIdentity& id) {
    return MatchesList(vendorIds, id.vendorId) && MatchesList(productIds, id.productId) &&
           MatchesList(usagePages, id.usagePage) && MatchesList(usages, id.usage);
  });
}

bool GetHidDeviceInfo(const QString& devicePath, uint16_t* vendorId, uint16_t* productId,
                      uint16_t* usagePage, uint16_t* usage, uint16_t* versionNumber) {
  if (devicePath.isEmpty()) return false;
  HidInterfaceIdentity identity;
  if (!CurrentHidPlatform().ReadIdentity(devicePath, identity)) return false;
  if (vendorId) *vendorId = identity.vendorId;
  if (productId) *productId = identity.productId;
  if (usagePage) *usagePage = identity.usagePage;
  if (usage) *usage = identity.usage;
  if (versionNumber) *versionNumber = identity.versionNumber;
  return true;
}
