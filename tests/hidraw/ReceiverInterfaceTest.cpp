// Which interfaces the udev helper calls receivers, on descriptor, uevent and devpath
// literals. Its agreement with the searches on a test bed is in UdevAccessTest.cpp.
#include "ReceiverInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ReceiverDescriptors.h"
#include "TestBed.h"
#include "UdevAccess.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in the order given, so the result's length is the sum of theirs; an empty list
// gives an empty vector.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A top-level collection of `page` and `usage` holding one 8-byte feature report 3.
Bytes Collection(uint16_t page, uint16_t usage) {
  // Page and usage go in as two-byte item data, low byte first: for page 0xFF02 the two bytes
  // after 0x06 are 0x02 then 0xFF.
  return {0x06,
          static_cast<uint8_t>(page),
          static_cast<uint8_t>(page >> 8),
          0x0A,
          static_cast<uint8_t>(usage),
          static_cast<uint8_t>(usage >> 8),
          0xA1,
          0x01,
          0x85,
          0x03,
          0x75,
          0x08,
          0x95,
          0x08,
          0x09,
          0x01,
          0xB1,
          0x02,
          0xC0};
}

// The ids come from build-time macros, so the rows below follow whatever vendor and product the
// build sets.
constexpr uint16_t kVendor = DUET_RECEIVER_VENDOR_ID;
constexpr uint16_t kFfaProduct = DUET_FFA_RECEIVER_PRODUCT_ID;

// Each row hands IsReceiverInterface a vendor, product and descriptor and says whether it must
// count; accepted shapes sit next to near misses that differ in one respect.
TEST(ReceiverInterface, OnlyReceiverCollectionsOfTheVendorCount) {
  // The vendor collection inside the keyboard's: not a top-level collection, which is all
  // the searches look at.
  Bytes nested = TestBed::KeyboardDescriptor();
  // Dropping the keyboard descriptor's last byte puts the collection appended next inside the
  // keyboard's, and the added 0xC0 closes the keyboard's again.
  nested.pop_back();
  nested = Concat({nested, Collection(0xFF02, 0x2402), {0xC0}});
  // Usage 0xFF022402: a 4-byte usage names its own page, whatever the global page says.
  Bytes cut = ReceiverDescriptor(0xFF02);
  // With its last byte gone the receiver collection is never closed, and the "cut short" row
  // expects that to be rejected.
  cut.pop_back();
  // The row using this expects a receiver, so the page carried inside the four-byte usage must win
  // over the page set before it.
  const Bytes extendedUsage = {0x05, 0x01, 0x0B, 0x02, 0x24, 0x02, 0xFF, 0xA1, 0x01, 0xC0};
  struct Row {
    const char* name;
    Bytes descriptor;
    uint16_t vendor, product;
    bool receiver;
  };
  // The product matters only for page FFA0: FF01 to FF03 rows pass with products 0x7777 or 1,
  // while FFA0 passes only with kFfaProduct.
  const std::vector<Row> rows = {
      {"FF01 receiver", ReceiverDescriptor(0xFF01), kVendor, 0x2402, true},
      {"FF02 receiver", ReceiverDescriptor(0xFF02), kVendor, 0x2402, true},
      {"FF03 receiver, any product", ReceiverDescriptor(0xFF03), kVendor, 0x7777, true},
      {"FF02 receiver of another vendor", ReceiverDescriptor(0xFF02), 0x1234, 0x2402, false},
      {"FFA0 receiver", ReceiverDescriptor(0xFFA0), kVendor, kFfaProduct, true},
      {"FFA0, any usage", Collection(0xFFA0, 0x0001), kVendor, kFfaProduct, true},
      {"FFA0 on another product", ReceiverDescriptor(0xFFA0), kVendor, 0x2402, false},
      {"media keys first", ReceiverDescriptor(0xFF02, "vendor-second"), kVendor, 0x2402, true},
      {"vendor collection third", ReceiverDescriptor(0xFF03, "vendor-third"), kVendor, 1, true},
      {"another vendor collection first", ReceiverDescriptor(0xFF01, "two-vendor"), kVendor, 1,
       true},
      {"keyboard and receiver on one node",
       Concat({TestBed::KeyboardDescriptor(), ReceiverDescriptor(0xFF02)}), kVendor, 0x2402, true},
      {"extended usage", extendedUsage, kVendor, 0x2402, true},
      {"boot keyboard", TestBed::KeyboardDescriptor(), kVendor, 0x2402, false},
      {"boot keyboard on the FFA0 product", TestBed::KeyboardDescriptor(), kVendor, kFfaProduct,
       false},
      {"boot mouse", TestBed::MouseDescriptor(), kVendor, 0x2402, false},
      {"receiver page, other usage", Collection(0xFF02, 0x0001), kVendor, 0x2402, false},
      {"usage 2402 on another page", Collection(0xFF00, 0x2402), kVendor, 0x2402, false},
      {"receiver collection not top-level", nested, kVendor, 0x2402, false},
      {"receiver descriptor cut short", cut, kVendor, 0x2402, false},
      {"malformed after the receiver collection",
       Concat({ReceiverDescriptor(0xFF02), {0x05, 0x0C, 0xA1, 0x01}}), kVendor, 0x2402, false},
      {"empty", {}, kVendor, 0x2402, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        IsReceiverInterface(row.vendor, row.product, row.descriptor.data(), row.descriptor.size()),
        row.receiver);
  }
  // A null descriptor with a nonzero length must give false instead of being read.
  EXPECT_FALSE(IsReceiverInterface(kVendor, 0x2402, nullptr, 40));
}

// Vendor and product are taken only from a HID_ID line that starts a line; a HID_NAME holding the
// same text, or an "XHID_ID" prefix, gives false.
TEST(ReceiverInterface, IdsComeFromTheUeventsHidIdLine) {
  const Bytes receiver = ReceiverDescriptor(0xFF02);
  const Bytes ffa = ReceiverDescriptor(0xFFA0);
  char id[64];
  // %08X pads each id to eight hex digits, the width the HID_ID field has; the buffer is reused
  // below, so each result is copied into a string first.
  std::snprintf(id, sizeof id, "HID_ID=0003:%08X:%08X\n", kVendor, kFfaProduct);
  const std::string ffaId = id;
  std::snprintf(id, sizeof id, "HID_ID=0003:%08X:00002402\n", kVendor);
  const std::string receiverId = id;
  struct Row {
    const char* name;
    std::string uevent;
    const Bytes& descriptor;
    bool receiver;
  };
  // The second row strips the trailing newline, so a HID_ID line that ends the text must still be
  // parsed.
  const std::vector<Row> rows = {
      {"as the kernel writes it",
       "DRIVER=hid-generic\n" + receiverId + "HID_NAME=Receiver\nHID_UNIQ=\n", receiver, true},
      {"the only line, without a line end", receiverId.substr(0, receiverId.size() - 1), receiver,
       true},
      {"FFA0 product", "DRIVER=hid-generic\n" + ffaId, ffa, true},
      {"another vendor", "HID_ID=0003:00001234:00002402\n", receiver, false},
      {"no HID_ID", "DRIVER=hid-generic\nHID_NAME=0003:00001209:00002402\n", receiver, false},
      {"HID_ID broken", "HID_ID=0003:00001209\n", receiver, false},
      {"HID_ID not at a line start", "XHID_ID=0003:00001209:00002402\n", receiver, false},
      {"empty", "", receiver, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsReceiverHidDevice(row.uevent, row.descriptor.data(), row.descriptor.size()),
              row.receiver);
  }
}

// The helper opens files in the folder this gives and nowhere else: whatever udev passes,
// the folder lies under /sys/devices.
TEST(UdevAccess, HidDeviceFolderStaysUnderSysDevices) {
  const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:1209:2402.0004";
  const std::string uhid = "/devices/virtual/misc/uhid/0003:1209:2402.0001";
  struct Row {
    std::string devpath;
    std::string folder;
  };
  // Only a hidraw leaf of digits, directly under the device folder or under its hidraw class
  // folder, yields "/sys" plus the device folder; dot segments, doubled or trailing slashes, a
  // missing leading slash, a /sys prefix, paths outside /devices and the 5000-character path all
  // give an empty string.
  const std::vector<Row> rows = {
      {usb + "/hidraw/hidraw3", "/sys" + usb},
      {uhid + "/hidraw/hidraw0", "/sys" + uhid},
      {uhid + "/hidraw12", "/sys" + uhid},  // without the class folder, as a test bed has it
      {uhid + "/hidraw/hidraw", ""},
      {uhid + "/hidraw/hidraw1x", ""},
      {uhid + "/hidraw/input5", ""},
      {uhid + "/hidraw/hidraw0/", ""},
      {uhid + "/../../../../etc/hidraw/hidraw0", ""},
      {uhid + "/./hidraw/hidraw0", ""},
      {"/devices/virtual//misc/hidraw/hidraw0", ""},
      {"/devices/hidraw/hidraw0", ""},
      {"/devices/hidraw0", ""},
      {"devices/virtual/hidraw/hidraw0", ""},
      {"/sys/devices/virtual/hidraw/hidraw0", ""},
      {"/class/hidraw/hidraw0", ""},
      {"", ""},
      {"/devices/" + std::string(5000, 'a') + "/hidraw/hidraw0", ""},
  };
  // Cutting the trace to 120 characters keeps the 5000-character row's failure message short.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.devpath.substr(0, 120));
    EXPECT_EQ(udev_access::HidDeviceFolder(row.devpath), row.folder);
  }
}

}  // namespace
