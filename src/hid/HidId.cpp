/*
 * Turns the text of a HID_ID property into a vendor ID and a product ID by splitting it on its
 * first two colons and parsing each field as hexadecimal.
 */
#include "HidId.h"

bool ParseHexField(std::string_view field, uint32_t& value) {
  // Eight hex digits are 32 bits, so the accumulation below cannot overflow uint32_t.
  if (field.empty() || field.size() > 8) return false;
  uint32_t result = 0;
  for (const char c : field) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // For "1209" the steps give 1, 18, 288 and then 4617, which is 0x1209.
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  value = result;
  return true;
}

bool ParseHidId(std::string_view text, uint16_t& vendorId, uint16_t& productId) {
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  const size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  uint32_t bus = 0, vendor = 0, product = 0;
  // The bus value is parsed only to reject a malformed field. The last field runs to the end of
  // the text, so "1:2:3:4" fails on its third colon.
  if (!ParseHexField(text.substr(0, first), bus) ||
      !ParseHexField(text.substr(first + 1, second - first - 1), vendor) ||
      !ParseHexField(text.substr(second + 1), product)) {
    return false;
  }
  // Fields of 8 digits may exceed 16 bits, so the range is checked before narrowing: "00001209"
  // passes, "00010000" fails.
  if (vendor > 0xFFFF || product > 0xFFFF) return false;
  vendorId = static_cast<uint16_t>(vendor);
  productId = static_cast<uint16_t>(product);
  return true;
}

bool ParseHidIdFromUevent(std::string_view uevent, uint16_t& vendorId, uint16_t& productId) {
  constexpr std::string_view kKey = "HID_ID=";
  while (!uevent.empty()) {
    const size_t end = uevent.find('\n');
    const std::string_view line = uevent.substr(0, end);
    // The first HID_ID line decides the result; a later HID_ID line is never tried, even when this
    // one fails to parse.
    if (line.starts_with(kKey)) return ParseHidId(line.substr(kKey.size()), vendorId, productId);
    // A last line without a newline is still checked above before the loop ends.
    if (end == std::string_view::npos) break;
    uevent.remove_prefix(end + 1);
  }
  return false;
}
