// What the udev helper does with bytes it did not choose: a devpath, a uevent file and a
// report descriptor. The input is the devpath as text, and also, split at its first byte's
// count, a uevent and a descriptor.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HidId.h"
#include "ReceiverInterface.h"
#include "ReportDescriptor.h"
#include "UdevAccess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string folder = udev_access::HidDeviceFolder(text);
  // Whatever the path, the helper reads under /sys/devices and never climbs out of it.
  if (!folder.empty() &&
      (!folder.starts_with("/sys/devices/") || folder.find("/../") != std::string::npos ||
       folder.ends_with("/..") || folder.find("//") != std::string::npos)) {
    __builtin_trap();
  }

  if (size == 0) return 0;
  const size_t ueventSize = data[0] < size - 1 ? data[0] : size - 1;
  const std::string_view uevent = text.substr(1, ueventSize);
  const uint8_t* descriptor = data + 1 + ueventSize;
  const size_t descriptorSize = size - 1 - ueventSize;
  if (!IsReceiverHidDevice(uevent, descriptor, descriptorSize)) return 0;
  // A receiver only with the receiver vendor's HID_ID and a descriptor the parser takes.
  uint16_t vendor = 0, product = 0;
  if (!ParseHidIdFromUevent(uevent, vendor, product) || vendor != DUET_RECEIVER_VENDOR_ID) {
    __builtin_trap();
  }
  if (!ParseReportDescriptor(descriptor, descriptorSize).ok()) __builtin_trap();
  return 0;
}
