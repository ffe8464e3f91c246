// What duet-udev-access decides, apart from its main(): the hidraw node's "hid" device in
// sysfs, and the verdict from that device's files. Kept apart so that tests reach it on
// literals and on a test bed's sysfs.
#pragma once

#include <string>
#include <string_view>

namespace udev_access {

// The longest uevent file read: the kernel's uevent buffer is smaller.
inline constexpr size_t kMaxUeventBytes = 4096;
// The longest report descriptor read: the kernel refuses longer ones (HID_MAX_DESCRIPTOR_SIZE),
// and the hidraw platform does not identify an interface whose descriptor reads longer.
inline constexpr size_t kMaxDescriptorBytes = 4096;

// The sysfs folder of the "hid" device that a hidraw node belongs to, from the node's
// devpath as udev passes it (%p): "/devices/.../0003:1209:2402.0001/hidraw/hidraw0" gives
// "/sys/devices/.../0003:1209:2402.0001". The "hidraw" class folder between the two is
// optional. Empty for anything else: a path that is not absolute under /devices, that has
// empty, "." or ".." components, or does not end in a "hidrawN" component. The result
// therefore always lies under /sys/devices.
std::string HidDeviceFolder(std::string_view devpath);

// Reads a sysfs attribute whole, refusing more than `limit` bytes, a file that is not a
// regular file and a symbolic link in its last component. False on any failure.
bool ReadAttribute(const std::string& path, size_t limit, std::string& contents);

// The verdict for one hidraw node: true when its hid device is a receiver interface
// (ReceiverInterface.h). Any failure to read or parse what it needs is "no".
bool IsReceiverNode(std::string_view devpath);

}  // namespace udev_access
