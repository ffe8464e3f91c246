#include "UsbHidInterface.h"

#include <gtest/gtest.h>

namespace {

using usbhid::ControlAction;
using usbhid::ControlRequest;

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

TEST(UsbHidInterface, RequestsUsbhidSendsAreServedAndTheRestStalled) {
  struct Case {
    ControlRequest request;
    ControlAction::Kind kind;
    ReportType type = ReportType::Input;
    uint8_t number = 0;
  };
  const Case cases[] = {
      // At binding: SET_IDLE, then the report descriptor.
      {{0x21, 0x0A, 0x0000, 0, 0}, ControlAction::SetIdle},
      {{0x81, 0x06, 0x2200, 0, 24}, ControlAction::ReportDescriptor},
      {{0x81, 0x06, 0x2100, 0, 9}, ControlAction::ClassDescriptor},
      // Feature transfers of hidraw, and other reports, which the handler decides on.
      {{0xA1, 0x01, 0x0303, 0, 72}, ControlAction::GetReport, ReportType::Feature, 3},
      {{0x21, 0x09, 0x0303, 0, 72}, ControlAction::SetReport, ReportType::Feature, 3},
      {{0xA1, 0x01, 0x0105, 0, 8}, ControlAction::GetReport, ReportType::Input, 5},
      {{0x21, 0x09, 0x0200, 0, 2}, ControlAction::SetReport, ReportType::Output, 0},
      // Not served: a second descriptor, a device-wide one, no report type, no data
      // stage where one is needed or one where none is, GET_IDLE, SET_PROTOCOL (not a
      // boot device), a request to an endpoint, a vendor request.
      {{0x81, 0x06, 0x2201, 0, 24}, ControlAction::Stall},
      {{0x80, 0x06, 0x2200, 0, 24}, ControlAction::Stall},
      {{0xA1, 0x01, 0x0403, 0, 72}, ControlAction::Stall},
      {{0xA1, 0x01, 0x0303, 0, 0}, ControlAction::Stall},
      {{0x21, 0x09, 0x0303, 0, 0}, ControlAction::Stall},
      {{0x21, 0x0A, 0x0000, 0, 1}, ControlAction::Stall},
      {{0xA1, 0x02, 0x0000, 0, 1}, ControlAction::Stall},
      {{0x21, 0x0B, 0x0001, 0, 0}, ControlAction::Stall},
      {{0xA2, 0x01, 0x0303, 0, 72}, ControlAction::Stall},
      {{0xC1, 0x01, 0x0303, 0, 72}, ControlAction::Stall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "type " << int(c.request.requestType)
                                    << " request " << int(c.request.request) << " value "
                                    << c.request.value << " length " << c.request.length);
    const ControlAction action = usbhid::Classify(c.request);
    EXPECT_EQ(action.kind, c.kind);
    if (c.kind == ControlAction::GetReport || c.kind == ControlAction::SetReport) {
      EXPECT_EQ(action.reportType, c.type);
      EXPECT_EQ(action.reportNumber, c.number);
    }
  }
}

TEST(UsbHidInterface, DescriptorsCarryTheReportLengthAtBothSpeeds) {
  // Longer than a byte, so that a length cut to 8 bits shows.
  const std::vector<uint8_t> blob = usbhid::FunctionFsDescriptors(300, 7);
  constexpr size_t kHeader = 24, kPerSpeed = 9 + 9 + 7;
  ASSERT_EQ(blob.size(), kHeader + 2 * kPerSpeed);
  EXPECT_EQ(Le32(blob, 0), 3u);  // v2 format
  EXPECT_EQ(Le32(blob, 4), blob.size());
  EXPECT_EQ(Le32(blob, 8), 1u | 2u | 32u);  // full speed, high speed, an eventfd
  EXPECT_EQ(Le32(blob, 12), 7u);
  EXPECT_EQ(Le32(blob, 16), 3u);
  EXPECT_EQ(Le32(blob, 20), 3u);
  for (size_t speed = 0; speed < 2; ++speed) {
    const auto at = blob.begin() + static_cast<long>(kHeader + speed * kPerSpeed);
    // One interface of class HID, not a boot device, with one endpoint.
    EXPECT_EQ(std::vector<uint8_t>(at, at + 9), (std::vector<uint8_t>{9, 4, 0, 0, 1, 3, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(at + 9, at + 18),
              (std::vector<uint8_t>{9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x2C, 0x01}));
    // Interrupt IN 1, 64 bytes; every millisecond (1 frame, 2^(4-1) microframes).
    EXPECT_EQ(std::vector<uint8_t>(at + 18, at + 25),
              (std::vector<uint8_t>{7, 5, 0x81, 3, 64, 0, speed == 0 ? uint8_t{1} : uint8_t{4}}));
  }
}

TEST(UsbHidInterface, StringsHoldTheInterfaceNameInUsEnglish) {
  const std::vector<uint8_t> blob = usbhid::FunctionFsStrings("Receiver");
  ASSERT_EQ(blob.size(), 16u + 2 + 9);
  EXPECT_EQ(Le32(blob, 0), 2u);
  EXPECT_EQ(Le32(blob, 4), blob.size());
  EXPECT_EQ(Le32(blob, 8), 1u);
  EXPECT_EQ(Le32(blob, 12), 1u);
  EXPECT_EQ(blob[16], 0x09);
  EXPECT_EQ(blob[17], 0x04);
  // NUL-terminated.
  EXPECT_EQ(std::string(blob.begin() + 18, blob.end()), std::string("Receiver") + '\0');
}

}  // namespace
