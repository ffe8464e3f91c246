/*
 * Checks the two ID parsers. ParseReceiverId takes decimal text from 0 to 4294967295, or from
 * -2147483648 up, with negative values mapped to their two's-complement bits. ParseShownReceiverId
 * also takes a 0x or 0X hex form holding at most 32 bits of value, leading zeros allowed. Both
 * refuse a plus sign, spaces, other bases, out-of-range values, non-ASCII text and a null out
 * pointer. On any failure they leave the out value as it was.
 */
#include <gtest/gtest.h>

#include "ReceiverId.h"

namespace {

TEST(ReceiverId, AcceptsUnsignedAndTwosComplementRanges) {
  const std::pair<const char*, uint32_t> good[] = {
      {"0", 0u},           {"4294967295", 0xFFFFFFFFu},  {"305419896", 0x12345678u},
      {"-1", 0xFFFFFFFFu}, {"-2147483648", 0x80000000u}, {"0007", 7u},
  };
  for (const auto& [text, value] : good) {
    uint32_t id = 0xABCDEF;
    EXPECT_TRUE(ParseReceiverId(text, &id)) << text;
    EXPECT_EQ(id, value) << text;
  }
}

// "-0" is refused although "0007" passes, and a digit string too long for any integer fails rather
// than wrapping.
TEST(ReceiverId, RefusesEverythingElseAndKeepsTheValue) {
  const char* bad[] = {"",
                       "-",
                       "+5",
                       " 5",
                       "5 ",
                       "0x10",
                       "4294967296",
                       "-2147483649",
                       "-0",
                       "1e3",
                       "12a",
                       "--1",
                       "99999999999999999999",
                       "\xd9\xa3"};
  for (const char* text : bad) {
    uint32_t id = 77;
    EXPECT_FALSE(ParseReceiverId(QString::fromUtf8(text), &id)) << text;
    EXPECT_EQ(id, 77u) << text;
  }
  EXPECT_FALSE(ParseReceiverId("5", nullptr));
}

// duetctl takes an ID back in the hex form it shows beside the decimal one, and what the
// console takes; nothing looser.
TEST(ReceiverId, ShownFormsIncludeHex) {
  const std::pair<const char*, uint32_t> good[] = {
      {"0xCEFB9379", 0xCEFB9379u},         {"0Xcefb9379", 0xCEFB9379u}, {"0x0", 0u},
      {"0x00000000FFFFFFFF", 0xFFFFFFFFu}, {"3472593785", 3472593785u}, {"-1", 0xFFFFFFFFu},
  };
  for (const auto& [text, value] : good) {
    uint32_t id = 0xABCDEF;
    EXPECT_TRUE(ParseShownReceiverId(text, &id)) << text;
    EXPECT_EQ(id, value) << text;
  }
  for (const char* text : {"0x", "0x100000000", "0xG1", "-0x1", "0x 1", " 0x1", "x10", "0x1.0",
                           "0x+1", "0b101", "0x\xd9\xa3"}) {
    uint32_t id = 77;
    EXPECT_FALSE(ParseShownReceiverId(QString::fromUtf8(text), &id)) << text;
    EXPECT_EQ(id, 77u) << text;
  }
  EXPECT_FALSE(ParseShownReceiverId("0x5", nullptr));
}

}  // namespace
