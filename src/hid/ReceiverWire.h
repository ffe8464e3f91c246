// The receiver's feature-report protocol as bytes: what both ends of the wire agree on,
// written once for the program's commands (Hid_par2402) and the receiver model that answers
// them. Free of Qt, so the receiver model and the test beds beside GLib include it too.
//
// A request frame is 72 bytes: report ID 3, checksum (command + length + payload, modulo
// 256), command, payload length, payload, zeros. Commands that answer are followed by a
// feature read of report 3 into the same buffer; the reply carries 3 in byte 0, the command
// in byte 1 and, for a data read, 0x12 in byte 2, then its data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceKind.h"

inline constexpr uint8_t kReceiverReportId = 3;
inline constexpr size_t kReceiverFrameLength = 72;
// Report ID, checksum, command and payload length.
inline constexpr size_t kReceiverHeaderLength = 4;
inline constexpr int kReceiverMaxPayload = 68;  // frame minus the header
// A data write's payload is always this long: address, count, data, zeros.
inline constexpr int kReceiverWritePayloadLength = 12;
inline constexpr int kReceiverMaxWriteCount = 10;  // what fits beside address and count
inline constexpr int kReceiverMaxReadCount = 67;   // reply data starts at byte 5
// Byte 2 of the reply to a data read.
inline constexpr uint8_t kReceiverReadReplyMarker = 0x12;

// Command codes.
inline constexpr uint8_t kCommandReadData = 7;
inline constexpr uint8_t kCommandWriteData = 8;
inline constexpr uint8_t kCommandStartV1Pairing = 9;
inline constexpr uint8_t kCommandStopV1Pairing = 11;
inline constexpr uint8_t kCommandV1PairStatus = 26;
inline constexpr uint8_t kCommandStartPairing = 27;
inline constexpr uint8_t kCommandStopPairing = 28;
inline constexpr uint8_t kCommandPairStatus = 29;

// Receiver data addresses.
inline constexpr uint8_t kPairFlagsAddress = 25;    // 1 byte: bit 3 mouse, bit 4 keyboard
inline constexpr uint8_t kSensorAngleAddress = 28;  // 1 byte: the angle code in bits 0-1
inline constexpr uint8_t kMouseIdAddress = 32;      // 4 bytes, least significant first
inline constexpr uint8_t kKeyboardIdAddress = 41;   // 4 bytes, least significant first

// Where `kind`'s ID is kept.
constexpr uint8_t IdAddressOf(DeviceKind kind) {
  return kind == DeviceKind::Mouse ? kMouseIdAddress : kKeyboardIdAddress;
}
