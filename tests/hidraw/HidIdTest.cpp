/*
 * Checks ParseHidId on bus:vendor:product texts. Accepted rows must yield their vendor and
 * product. Refused rows must leave both outputs at their starting values: empty text, missing or
 * extra fields, a vendor wider than 16 bits, more than eight digits, a bad digit, or whitespace
 * around the text.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "HidId.h"

namespace {

TEST(HidId, ParsesBusVendorProduct) {
  struct Row {
    std::string_view text;
    bool ok;
    uint16_t vendor = 0, product = 0;
  };
  const std::vector<Row> rows = {
      {"0003:00001209:00000001", true, 0x1209, 0x0001},
      {"0005:0000046D:0000B01A", true, 0x046D, 0xB01A},
      {"0018:0000abcd:0000ffff", true, 0xABCD, 0xFFFF},
      {"3:1209:1", true, 0x1209, 0x0001},
      {"", false},
      {"0003:00001209", false},
      {"0003::00000001", false},
      {"0003:00001209:", false},
      {"0003:00001209:00000001:7", false},
      {"0003:00011209:00000001", false},   // vendor wider than 16 bits
      {"0003:000001209:00000001", false},  // more than 8 digits
      {"0003:0000120G:00000001", false},
      {"0003:00001209:00000001\n", false},
      {" 0003:00001209:00000001", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    // These starting values reveal any write made by a refused parse.
    uint16_t vendor = 0x4242, product = 0x4343;
    EXPECT_EQ(ParseHidId(row.text, vendor, product), row.ok);
    EXPECT_EQ(vendor, row.ok ? row.vendor : 0x4242);
    EXPECT_EQ(product, row.ok ? row.product : 0x4343);
  }
}

}  // namespace
