// Whether a HID interface is one Duet talks to, told from what sysfs shows of it: the
// udev helper grants the user at the seat access to exactly these interfaces, so its
// answer must be the one the receiver searches (Hid_par2402's counts, duetctl's receiver
// list) give for the same interface.
//
// An interface is a receiver's when it has the receiver vendor ID and one of its top-level
// collections (any of them, as the searches match an interface holding several) is
//   - usage 0x2402 on usage page 0xFF01, 0xFF02 or 0xFF03, or
//   - on usage page 0xFFA0, with the product ID of the 0xFFA0 receiver.
// Whatever else the vendor ID covers (the vendor's keyboards and mice, a receiver's own
// keyboard interface, unrelated devices sharing an open vendor ID) is not: their raw
// reports are the user's keystrokes and pointer moves.
//
// No Qt and no I/O: bytes and text in, a verdict out, for any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// From the interface's IDs and its report descriptor. A descriptor the parser refuses is no
// receiver: the hidraw platform cannot identify such an interface, so Duet never uses it.
bool IsReceiverInterface(uint16_t vendorId, uint16_t productId, const uint8_t* descriptor,
                         size_t size);

// From the "hid" device's uevent file and its report_descriptor attribute as sysfs gives
// them; false when the uevent has no well-formed HID_ID line.
bool IsReceiverHidDevice(std::string_view uevent, const uint8_t* descriptor, size_t size);
