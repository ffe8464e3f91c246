// Report descriptors of receivers in the shapes real USB interfaces take.
//
// On Linux one hidraw node is a whole USB interface, so a receiver's vendor collection
// (the given usage page, usage 0x2402, feature report 3 of 72 bytes with its ID) may share
// the node with other top-level collections and other feature reports. The test bed and
// the virtual receiver on uhid build their interfaces from these, so both meet the same
// shapes. No Qt and no I/O: plain bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The descriptor of a receiver interface of `shape`; empty for a shape not in
// ReceiverShapeNames(). Shapes:
//   plain          the vendor collection alone
//   vendor-second  a consumer-control collection, then the vendor collection
//   vendor-third   consumer control, system control, then the vendor collection
//   big-report     the vendor collection with a feature report larger than report 3
//   small-report   the vendor collection with a feature report smaller than report 3
//   two-vendor     a second vendor collection (page 0xFF00) before the receiver's
std::vector<uint8_t> ReceiverDescriptor(uint16_t usagePage, std::string_view shape = "plain");

// Every shape ReceiverDescriptor knows, "plain" first.
const std::vector<std::string_view>& ReceiverShapeNames();

// A boot keyboard's interface: one Generic Desktop / Keyboard collection and no receiver
// collection, as the vendor's keyboards and a receiver's own keyboard interface present.
// Its input reports are keystrokes: Duet has no business with such a node.
std::vector<uint8_t> KeyboardDescriptor();
