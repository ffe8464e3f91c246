// One USB HID interface as plain bytes: the descriptors and strings that FunctionFS takes
// for it, and what a control request addressed to it asks for. No I/O, so the layout is
// checked on literals; UsbGadgetDevice moves these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KernelHidDevice.h"

namespace usbhid {

// The HID class descriptor (type 0x21) of an interface whose report descriptor holds
// `reportDescriptorLength` bytes: HID 1.11, no country, one report descriptor.
std::vector<uint8_t> HidDescriptor(size_t reportDescriptorLength);

// What FunctionFS's ep0 takes first: full- and high-speed descriptors of one interface of
// class HID (no subclass: not a boot device) with its HID descriptor and one interrupt IN
// endpoint, which usbhid requires though a receiver never sends on it. Every event is also
// counted on `eventFd`.
std::vector<uint8_t> FunctionFsDescriptors(size_t reportDescriptorLength, int eventFd);
// What ep0 takes second: the interface's name in US English.
std::vector<uint8_t> FunctionFsStrings(const std::string& interfaceName);

// A SETUP packet as FunctionFS hands it over, in host byte order.
struct ControlRequest {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};

struct ControlAction {
  enum Kind {
    Stall,             // not served: the host sees the request refused
    ReportDescriptor,  // GET_DESCRIPTOR 0x22, answered with the report descriptor
    ClassDescriptor,   // GET_DESCRIPTOR 0x21, answered with HidDescriptor
    GetReport,
    SetReport,
    SetIdle,  // taken without data: the receiver sends no input reports anyway
  };
  Kind kind = Stall;
  ReportType reportType = ReportType::Input;  // GetReport and SetReport
  uint8_t reportNumber = 0;                   // GetReport and SetReport
};

ControlAction Classify(const ControlRequest& request);

}  // namespace usbhid
