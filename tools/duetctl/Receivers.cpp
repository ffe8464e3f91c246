/*
 * Recognises receiver HID interfaces by vendor, usage and usage page. It lists the ones present by
 * querying the HID layer with filter lists, and can add the FFA0 interface, which is matched by
 * vendor, product and page instead of usage.
 */
#include "Receivers.h"

#include <algorithm>

#include "Format.h"
#include "Hid_par2402.h"
#include "IO_HID.h"
#include "ReceiverFamily.h"

bool IsPairableReceiver(const HidInterfaceIdentity& identity) {
  return identity.vendorId == ReceiverVendorId && identity.usage == kReceiverUsage &&
         ReceiverFamilyOf(identity.usagePage) != ReceiverFamily::None;
}

bool IsAnyReceiver(const HidInterfaceIdentity& identity) {
  // The FFA0 interface is matched on its product ID, and its usage is not checked.
  return IsPairableReceiver(identity) ||
         (identity.vendorId == ReceiverVendorId && identity.productId == FfaReceiverProductId &&
          identity.usagePage == 0xFFA0);
}

QStringList PresentReceivers(bool ffaToo) {
  QStringList paths;
  // Each filter list ends with -1.
  const int32_t vendors[] = {ReceiverVendorId, -1};
  const int32_t usages[] = {kReceiverUsage, -1};
  FindHidDevicesByLists(&paths, vendors, nullptr, kReceiverUsagePages, usages);
  if (ffaToo) {
    const int32_t ffaProducts[] = {FfaReceiverProductId, -1};
    const int32_t ffaPages[] = {0xFFA0, -1};
    FindHidDevicesByLists(&paths, vendors, ffaProducts, ffaPages, nullptr);
  }
  // Paths that NaturalLess counts as equal keep the order in which they were found.
  std::stable_sort(paths.begin(), paths.end(), NaturalLess);
  return paths;
}

bool Identify(const QString& path, HidInterfaceIdentity& identity) {
  return GetHidDeviceInfo(path, &identity.vendorId, &identity.productId, &identity.usagePage,
                          &identity.usage, &identity.versionNumber);
}
