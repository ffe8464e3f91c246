// The identity a "hid" device gives in sysfs: its HID_ID property, "BUS:VENDOR:PRODUCT" in
// hexadecimal. Plain text in, numbers out: no Qt, no I/O, so the udev helper that runs as
// root links it without the rest of the HID layer, and it is tested and fuzzed on literals.
#pragma once

#include <cstdint>
#include <string_view>

// Parses one hexadecimal field of 1 to 8 digits, either case. False (and `value` untouched)
// for anything else, signs and spaces included.
bool ParseHexField(std::string_view field, uint32_t& value);

// Parses the HID_ID property of a "hid" device, "BUS:VENDOR:PRODUCT" in hexadecimal
// (the kernel writes "0003:00001209:00000001"). True and both IDs stored when the text
// has exactly three non-empty hexadecimal fields of at most 8 digits and vendor and product
// fit in 16 bits; otherwise false and both left untouched.
bool ParseHidId(std::string_view text, uint16_t& vendorId, uint16_t& productId);

// The same from the device's whole uevent file ("KEY=value" lines): its HID_ID line is
// parsed as above. False, and both left untouched, when there is no such line or it does
// not parse.
bool ParseHidIdFromUevent(std::string_view uevent, uint16_t& vendorId, uint16_t& productId);
