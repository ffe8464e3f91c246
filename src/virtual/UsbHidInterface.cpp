/*
 * Builds, as byte vectors, the FunctionFS descriptor and string blocks for one HID interface, and
 * sorts host control requests into the few actions the interface answers. FunctionFsDescriptors
 * writes a header and then the same three-descriptor interface twice, once per speed, through
 * PutInterface; PutInterface embeds the block HidDescriptor returns. Multi-byte fields are written
 * little-endian by Put16 and Put32, and each block's total length is patched in by Set32 once the
 * block is complete. Classify only reads the SETUP fields and returns a ControlAction; it does no
 * I/O.
 */
#include "UsbHidInterface.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

namespace usbhid {

namespace {

constexpr uint8_t kHidClass = 0x03;
constexpr uint8_t kHidDescriptorType = 0x21;
constexpr uint8_t kReportDescriptorType = 0x22;
constexpr uint8_t kGetReport = 0x01;
constexpr uint8_t kSetReport = 0x09;
constexpr uint8_t kSetIdle = 0x0A;
// Endpoint address 1 with the direction bit set, so it is an IN endpoint toward the host.
constexpr uint8_t kEndpointIn1 = 0x81;
constexpr uint16_t kMaxPacket = 64;
// Polling every millisecond on both speeds, as a receiver does: 1 frame at full speed,
// 2^(4-1) microframes at high speed.
constexpr uint8_t kFullSpeedInterval = 1;
constexpr uint8_t kHighSpeedInterval = 4;

// Writes the low 16 bits low byte first; any higher bits of `value` are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
// Lengths are filled in once the whole block is there.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  // Overwrites four bytes that must already exist, low byte first; `at` + 3 must be below
  // out.size().
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends exactly three descriptors (interface, HID, endpoint), which is the per-speed count
// FunctionFsDescriptors declares; adding one here means raising kDescriptorsPerSpeed too.
void PutInterface(std::vector<uint8_t>& out, size_t reportDescriptorLength, uint8_t interval) {
  // Interface 0, alternate setting 0, one endpoint, class HID with subclass and protocol 0, and
  // string index 1, the only string FunctionFsStrings supplies.
  const uint8_t interface[USB_DT_INTERFACE_SIZE] = {
      USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 1, kHidClass, 0, 0, 1};
  out.insert(out.end(), interface, interface + sizeof interface);
  const std::vector<uint8_t> hid = HidDescriptor(reportDescriptorLength);
  out.insert(out.end(), hid.begin(), hid.end());
  out.insert(out.end(),
             {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, kEndpointIn1, USB_ENDPOINT_XFER_INT});
  Put16(out, kMaxPacket);
  out.push_back(interval);
}

// Maps the high byte of wValue to a report type: 1 Input, 2 Output, 3 Feature; any other code also
// returns Input, but with *known false so callers stall.
ReportType ReportTypeOf(uint8_t code, bool* known) {
  *known = code >= 1 && code <= 3;
  switch (code) {
    case 2:
      return ReportType::Output;
    case 3:
      return ReportType::Feature;
    default:
      return ReportType::Input;
  }
}

}  // namespace

std::vector<uint8_t> HidDescriptor(size_t reportDescriptorLength) {
  std::vector<uint8_t> out = {9, kHidDescriptorType, 0x11, 0x01, 0, 1, kReportDescriptorType};
  Put16(out, static_cast<uint32_t>(reportDescriptorLength));
  return out;
}

std::vector<uint8_t> FunctionFsDescriptors(size_t reportDescriptorLength, int eventFd) {
  constexpr uint32_t kDescriptorsPerSpeed = 3;
  std::vector<uint8_t> out;
  Put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  // Length placeholder, patched at offset 4 by Set32 once both speeds are appended.
  Put32(out, 0);
  Put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_EVENTFD);
  Put32(out, static_cast<uint32_t>(eventFd));
  Put32(out, kDescriptorsPerSpeed);
  Put32(out, kDescriptorsPerSpeed);
  PutInterface(out, reportDescriptorLength, kFullSpeedInterval);
  PutInterface(out, reportDescriptorLength, kHighSpeedInterval);
  // The length counts the whole block, header included.
  Set32(out, 4, static_cast<uint32_t>(out.size()));
  return out;
}

std::vector<uint8_t> FunctionFsStrings(const std::string& interfaceName) {
  std::vector<uint8_t> out;
  Put32(out, FUNCTIONFS_STRINGS_MAGIC);
  Put32(out, 0);
  Put32(out, 1);  // strings per language
  Put32(out, 1);  // languages
  Put16(out, 0x0409);
  out.insert(out.end(), interfaceName.begin(), interfaceName.end());
  out.push_back(0);
  Set32(out, 4, static_cast<uint32_t>(out.size()));
  return out;
}

// Anything not matched below keeps the default Stall kind.
ControlAction Classify(const ControlRequest& request) {
  ControlAction action;
  const bool in = (request.requestType & USB_DIR_IN) != 0;
  const uint8_t kind = request.requestType & USB_TYPE_MASK;
  // Only requests addressed to the interface are served, including GET_DESCRIPTOR, so a
  // device-level descriptor request stalls here.
  if ((request.requestType & USB_RECIP_MASK) != USB_RECIP_INTERFACE) return action;
  if (kind == USB_TYPE_STANDARD && in && request.request == USB_REQ_GET_DESCRIPTOR) {
    // One report descriptor and one class descriptor, both of index 0.
    if (request.value == kReportDescriptorType << 8) action.kind = ControlAction::ReportDescriptor;
    if (request.value == kHidDescriptorType << 8) action.kind = ControlAction::ClassDescriptor;
    return action;
  }
  if (kind != USB_TYPE_CLASS) return action;
  bool known = false;
  // wValue carries the report type in its high byte and the report ID in its low byte: 0x0303
  // gives Feature, report 3.
  const ReportType type = ReportTypeOf(static_cast<uint8_t>(request.value >> 8), &known);
  // A GET_REPORT or SET_REPORT with no data stage, or with an unknown type, stalls.
  if (in && request.request == kGetReport && known && request.length > 0) {
    action = {ControlAction::GetReport, type, static_cast<uint8_t>(request.value)};
  } else if (!in && request.request == kSetReport && known && request.length > 0) {
    action = {ControlAction::SetReport, type, static_cast<uint8_t>(request.value)};
  } else if (!in && request.request == kSetIdle && request.length == 0) {
    action.kind = ControlAction::SetIdle;
  }
  return action;
}

}  // namespace usbhid
