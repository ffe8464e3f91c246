#include "ReceiverDescriptors.h"

#include <algorithm>
#include <cstddef>

namespace {

using Bytes = std::vector<uint8_t>;

// Grows the vector first and copies into it: g++ 12 at -O3 misreads the bounds of an
// insert from a short vector (a false -Warray-bounds).
void Append(Bytes& to, const Bytes& from) {
  const size_t at = to.size();
  to.resize(at + from.size());
  std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

// A feature report of `count` bytes with its own ID and its own logical range.
Bytes FeatureReport(uint8_t reportId, uint8_t count, uint8_t usage) {
  return {
      0x85, reportId,    // Report ID
      0x15, 0x00,        // Logical Minimum 0
      0x26, 0xFF, 0x00,  // Logical Maximum 255
      0x75, 0x08,        // Report Size 8
      0x95, count,       // Report Count
      0x09, usage,       // Usage
      0xB1, 0x02,        // Feature (Data, Variable, Absolute)
  };
}

// The receiver's own collection: feature report 3 of 71 bytes (72 with its ID) and a
// 7-byte input report 3. `before` and `after` are further reports inside the collection.
Bytes VendorCollection(uint16_t usagePage, const Bytes& before = {}, const Bytes& after = {}) {
  Bytes bytes = {
      0x06, static_cast<uint8_t>(usagePage), static_cast<uint8_t>(usagePage >> 8),  // Usage Page
      0x0A, 0x02, 0x24,  // Usage 0x2402
      0xA1, 0x01,        // Collection (Application)
  };
  Append(bytes, before);
  Append(bytes, {
                    0x85, 0x03,        //   Report ID 3
                    0x15, 0x00,        //   Logical Minimum 0
                    0x26, 0xFF, 0x00,  //   Logical Maximum 255
                    0x75, 0x08,        //   Report Size 8
                    0x95, 0x47,        //   Report Count 71
                    0x09, 0x01,        //   Usage 1
                    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
                    0x95, 0x07,        //   Report Count 7
                    0x09, 0x02,        //   Usage 2
                    0x81, 0x02,        //   Input (Data, Variable, Absolute)
                });
  Append(bytes, after);
  bytes.push_back(0xC0);  // End Collection
  return bytes;
}

// Media keys, the collection many receivers put first on their interface.
Bytes ConsumerControlCollection() {
  return {
      0x05, 0x0C,              // Usage Page (Consumer)
      0x09, 0x01,              // Usage (Consumer Control)
      0xA1, 0x01,              // Collection (Application)
      0x85, 0x01,              //   Report ID 1
      0x15, 0x00,              //   Logical Minimum 0
      0x26, 0xFF, 0x03,        //   Logical Maximum 1023
      0x19, 0x00,              //   Usage Minimum 0
      0x2A, 0xFF, 0x03,        //   Usage Maximum 1023
      0x75, 0x10, 0x95, 0x01,  //   one 16-bit field
      0x81, 0x00,              //   Input (Data, Array)
      0xC0,                    // End Collection
  };
}

// Power, sleep and wake keys.
Bytes SystemControlCollection() {
  return {
      0x05, 0x01,              // Usage Page (Generic Desktop)
      0x09, 0x80,              // Usage (System Control)
      0xA1, 0x01,              // Collection (Application)
      0x85, 0x02,              //   Report ID 2
      0x15, 0x00, 0x25, 0x01,  //   Logical 0..1
      0x09, 0x81, 0x09, 0x82, 0x09, 0x83,
      0x75, 0x01, 0x95, 0x03,  //   three 1-bit fields
      0x81, 0x02,              //   Input (Data, Variable, Absolute)
      0x95, 0x05, 0x81, 0x03,  //   padding
      0xC0,                    // End Collection
  };
}

// Another vendor function on the same interface (a firmware channel, say), with a feature
// report of its own that is smaller than report 3.
Bytes OtherVendorCollection() {
  Bytes bytes = {
      0x06, 0x00, 0xFF,        // Usage Page (0xFF00)
      0x09, 0x01,              // Usage 1
      0xA1, 0x01,              // Collection (Application)
  };
  Append(bytes, FeatureReport(0x10, 0x3F, 0x01));
  bytes.push_back(0xC0);
  return bytes;
}

const std::vector<std::string_view> kShapeNames = {
    "plain", "vendor-second", "vendor-third", "big-report", "small-report", "two-vendor",
};

}  // namespace

std::vector<uint8_t> ReceiverDescriptor(uint16_t usagePage, std::string_view shape) {
  if (shape == "plain") return VendorCollection(usagePage);
  if (shape == "vendor-second") {
    Bytes bytes = ConsumerControlCollection();
    Append(bytes, VendorCollection(usagePage));
    return bytes;
  }
  if (shape == "vendor-third") {
    Bytes bytes = ConsumerControlCollection();
    Append(bytes, SystemControlCollection());
    Append(bytes, VendorCollection(usagePage));
    return bytes;
  }
  // Report 4 of 128 bytes follows report 3: the largest feature report is not report 3.
  if (shape == "big-report") return VendorCollection(usagePage, {}, FeatureReport(4, 0x7F, 0x03));
  // Report 2 of 16 bytes comes first: the first feature report is not report 3 either.
  if (shape == "small-report") return VendorCollection(usagePage, FeatureReport(2, 0x0F, 0x03));
  if (shape == "two-vendor") {
    Bytes bytes = OtherVendorCollection();
    Append(bytes, VendorCollection(usagePage));
    return bytes;
  }
  return {};
}

const std::vector<std::string_view>& ReceiverShapeNames() {
  return kShapeNames;
}

std::vector<uint8_t> KeyboardDescriptor() {
  return {
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,                    // Generic Desktop, Keyboard
      0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,  // modifiers
      0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,              //
      0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                    // reserved byte
      0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,  // LEDs
      0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                                      // padding
      0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00,
      0x29, 0x65, 0x81, 0x00,  // key array
      0xC0,
  };
}
