/*
 * Decides whether a HID interface belongs to a receiver. The vendor ID must match first; then the
 * parsed report descriptor's collections are checked. A collection qualifies if it has usage
 * 0x2402 on a receiver usage page, or the 0xFFA0 page together with that receiver's product ID.
 * The sysfs entry point reads both IDs from the uevent text and applies the same test.
 */
#include "ReceiverInterface.h"

#include "HidId.h"
#include "ReceiverFamily.h"
#include "ReportDescriptor.h"

namespace {

constexpr uint16_t kReceiverVendorId = DUET_RECEIVER_VENDOR_ID;
constexpr uint16_t kFfaReceiverProductId = DUET_FFA_RECEIVER_PRODUCT_ID;
constexpr uint16_t kFfaReceiverUsagePage = 0xFFA0;

bool IsReceiverPage(uint16_t usagePage) {
  // The list ends at -1; the cast compares each page as the 16-bit value the descriptor carries.
  for (const int32_t* page = kReceiverUsagePages; *page != -1; ++page) {
    if (static_cast<uint16_t>(*page) == usagePage) return true;
  }
  return false;
}

}  // namespace

bool IsReceiverInterface(uint16_t vendorId, uint16_t productId, const uint8_t* descriptor,
                         size_t size) {
  if (vendorId != kReceiverVendorId) return false;
  // The same parse the hidraw platform identifies an interface by; report 3 is the one
  // every receiver frame travels in, though the verdict needs only the collections.
  InterfaceCaps caps;
  if (!InterfaceCapsFromReportDescriptor(descriptor, size, 3, caps)) return false;
  for (const HidCollectionUsage& collection : caps.collections) {
    if (IsReceiverPage(collection.usagePage) && collection.usage == kReceiverUsage) return true;
    // This case ignores the collection's usage and relies on the product ID instead.
    if (collection.usagePage == kFfaReceiverUsagePage && productId == kFfaReceiverProductId) {
      return true;
    }
  }
  return false;
}

bool IsReceiverHidDevice(std::string_view uevent, const uint8_t* descriptor, size_t size) {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // A uevent without a well-formed HID_ID gives false before the descriptor is parsed.
  if (!ParseHidIdFromUevent(uevent, vendorId, productId)) return false;
  return IsReceiverInterface(vendorId, productId, descriptor, size);
}
