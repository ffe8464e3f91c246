/*
 * Builds the receiver's report-3 feature frames and exchanges them with the device through
 * HidSetFeatureReport and HidGetFeatureReport. A request carries report ID, an 8-bit sum, command
 * and length, then the payload. Commands that answer reuse the same frame for the reply, which
 * must carry the report ID and echo the command. Public operations check lengths and pointers
 * before any transfer and report a bad argument the same way as a wrong reply. ID, flag, angle and
 * pairing calls are thin layers over the read, write and send calls.
 */
#include "Hid_par2402.h"

#include <QStringList>
#include <cstring>

#include "IO_HID.h"
#include "ReceiverFamily.h"

namespace {

using Frame = uint8_t[kReceiverFrameLength];

// Lays out a request in `frame`; the caller has checked the length.
void BuildRequest(Frame& frame, uint8_t command, const uint8_t* payload, int length) {
  // Zeroing first leaves every byte past the payload 0, since the whole frame is always sent.
  std::memset(frame, 0, sizeof(Frame));
  // The sum covers command, length and every payload byte and is cut to 8 bits when stored.
  // Example: command 7 with payload {25, 4} gives 7 + 2 + 25 + 4 = 38.
  unsigned sum = command + static_cast<unsigned>(length);
  for (int i = 0; i < length; ++i) sum += payload[i];
  frame[0] = kReceiverReportId;
  frame[1] = static_cast<uint8_t>(sum);
  frame[2] = command;
  frame[3] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(frame + kReceiverHeaderLength, payload, static_cast<size_t>(length));
}

// A reply that came but is no answer to the request: the receiver answered, so nothing
// timed out and nothing failed to open.
bool Refused(TransferTrouble* why) {
  NoteTrouble(why, {true, false, 0});
  return false;
}

// Sends a request and reads its reply into `frame`. True only when both transfers
// succeeded and the reply is the answer to this command.
bool Exchange(const QString& devicePath, Frame& frame, uint8_t command, const uint8_t* payload,
              int length, TransferTrouble* why) {
  BuildRequest(frame, command, payload, length);
  // On a failed send no read is attempted, and `why` holds whatever the platform noted.
  if (!HidSetFeatureReport(devicePath, frame, sizeof(Frame), why)) return false;
  // Only the report ID stays: a device that answers fewer bytes than the frame must not
  // leave request bytes in place to be taken for reply data.
  std::memset(frame + 1, 0, sizeof(Frame) - 1);
  if (!HidGetFeatureReport(devicePath, frame, sizeof(Frame), why)) return false;
  // In a reply, byte 1 echoes the command where the request had its sum.
  if (frame[0] != kReceiverReportId) return Refused(why);
  if (frame[1] != command) return Refused(why);
  // Only read replies carry the marker at byte 2; other replies are checked for report ID and
  // command alone.
  if (command == kCommandReadData && frame[2] != kReceiverReadReplyMarker) return Refused(why);
  return true;
}

bool ReadId(const QString& devicePath, uint8_t address, uint32_t* id, TransferTrouble* why) {
  // A null `id` is refused before any transfer takes place.
  if (id == nullptr) return Refused(why);
  uint8_t bytes[4];
  // The four bytes are assembled least significant first: {0x78, 0x56, 0x34, 0x12} gives
  // 0x12345678.
  if (!ReadReceiverData(devicePath, address, bytes, 4, why)) return false;
  *id = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

bool WriteId(const QString& devicePath, uint8_t address, uint32_t id, TransferTrouble* why) {
  // The reverse of ReadId's byte order, so a written ID reads back unchanged.
  const uint8_t bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                            static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
  return WriteReceiverData(devicePath, address, bytes, 4, why);
}

bool ModifyByte(const QString& devicePath, uint8_t address, uint8_t keepMask, uint8_t setBits,
                TransferTrouble* why) {
  uint8_t value;
  if (!ReadReceiverData(devicePath, address, &value, 1, why)) return false;
  // Example: a stored 0xB5 with keepMask 0xFC and setBits 2 becomes 0xB4 | 2 = 0xB6.
  value = static_cast<uint8_t>((value & keepMask) | setBits);
  return WriteReceiverData(devicePath, address, &value, 1, why);
}

int CountReceivers(const int32_t* vendors, const int32_t* products, const int32_t* usagePages,
                   const int32_t* usages) {
  // The paths found are discarded and only the returned count is kept.
  QStringList list;
  return FindHidDevicesByLists(&list, vendors, products, usagePages, usages);
}

}  // namespace

bool SendReceiverCommand(const QString& devicePath, uint8_t command, const uint8_t* payload,
                         int length, TransferTrouble* why) {
  // Checked here, before BuildRequest, which copies `length` bytes without checking.
  if (length < 0 || length > kReceiverMaxPayload) return Refused(why);
  if (length > 0 && payload == nullptr) return Refused(why);
  Frame frame;
  BuildRequest(frame, command, payload, length);
  return HidSetFeatureReport(devicePath, frame, sizeof(Frame), why);
}

bool WriteReceiverData(const QString& devicePath, uint8_t address, const uint8_t* data, int count,
                       TransferTrouble* why) {
  if (count < 0 || count > kReceiverMaxWriteCount) return Refused(why);
  if (count > 0 && data == nullptr) return Refused(why);
  // The payload always goes out at its full fixed length, zero-filled past the data: address,
  // count, then the data bytes.
  uint8_t payload[kReceiverWritePayloadLength] = {};
  payload[0] = address;
  payload[1] = static_cast<uint8_t>(count);
  if (count > 0) std::memcpy(payload + 2, data, static_cast<size_t>(count));
  return SendReceiverCommand(devicePath, kCommandWriteData, payload, kReceiverWritePayloadLength,
                             why);
}

bool ReadReceiverData(const QString& devicePath, uint8_t address, uint8_t* out, int count,
                      TransferTrouble* why) {
  if (count < 0 || count > kReceiverMaxReadCount) return Refused(why);
  if (count > 0 && out == nullptr) return Refused(why);
  // A read request names the address and byte count; the reply carries the data.
  const uint8_t payload[2] = {address, static_cast<uint8_t>(count)};
  Frame frame;
  // A count of 0 still makes the full exchange, so it can be used to check that the receiver
  // answers.
  if (!Exchange(devicePath, frame, kCommandReadData, payload, 2, why)) return false;
  // Reply data starts at byte 5. The copy happens only after Exchange succeeds, so `out` keeps its
  // old contents on any failure.
  if (count > 0) std::memcpy(out, frame + 5, static_cast<size_t>(count));
  return true;
}

bool ReadMouseId(const QString& devicePath, uint32_t* id, TransferTrouble* why) {
  return ReadId(devicePath, kMouseIdAddress, id, why);
}

bool WriteMouseId(const QString& devicePath, uint32_t id, TransferTrouble* why) {
  return WriteId(devicePath, kMouseIdAddress, id, why);
}

bool ReadKeyboardId(const QString& devicePath, uint32_t* id, TransferTrouble* why) {
  return ReadId(devicePath, kKeyboardIdAddress, id, why);
}

bool WriteKeyboardId(const QString& devicePath, uint32_t id, TransferTrouble* why) {
  return WriteId(devicePath, kKeyboardIdAddress, id, why);
}

bool ReadDeviceId(const QString& devicePath, DeviceKind kind, uint32_t* id, TransferTrouble* why) {
  return ReadId(devicePath, IdAddressOf(kind), id, why);
}

bool WriteDeviceId(const QString& devicePath, DeviceKind kind, uint32_t id, TransferTrouble* why) {
  return WriteId(devicePath, IdAddressOf(kind), id, why);
}

int SensorAngleCode(int degrees) {
  switch (degrees) {
    case 0:
      return 0;
    case 90:
      return 1;
    case 180:
      return 2;
    case 270:
      return 3;
    default:
      return -1;
  }
}

bool SetSensorAngle(const QString& devicePath, int angleCode, TransferTrouble* why) {
  // Only the low two bits of the code are stored. Mask 0xFC keeps the upper six bits of the byte
  // as they were.
  return ModifyByte(devicePath, kSensorAngleAddress, 0xFC, static_cast<uint8_t>(angleCode & 3),
                    why);
}

bool SetMousePairFlag(const QString& devicePath, bool on, TransferTrouble* why) {
  // Mask 0xF7 clears bit 3, which is set again with 0x08 when `on`.
  return ModifyByte(devicePath, kPairFlagsAddress, 0xF7, on ? 0x08 : 0x00, why);
}

bool SetKeyboardPairFlag(const QString& devicePath, bool on, TransferTrouble* why) {
  // Mask 0xEF clears bit 4, which is set again with 0x10 when `on`.
  return ModifyByte(devicePath, kPairFlagsAddress, 0xEF, on ? 0x10 : 0x00, why);
}

bool SetPairFlag(const QString& devicePath, DeviceKind kind, bool on, TransferTrouble* why) {
  // Any kind other than Mouse takes the keyboard path.
  return kind == DeviceKind::Mouse ? SetMousePairFlag(devicePath, on, why)
                                   : SetKeyboardPairFlag(devicePath, on, why);
}

bool StartPairing(const QString& devicePath, DeviceKind kind, TransferTrouble* why) {
  const uint8_t code = DeviceKindCode(kind);
  // The pairing commands carry one byte, the kind's code.
  return SendReceiverCommand(devicePath, kCommandStartPairing, &code, 1, why);
}

bool StopPairing(const QString& devicePath, DeviceKind kind, TransferTrouble* why) {
  const uint8_t code = DeviceKindCode(kind);
  return SendReceiverCommand(devicePath, kCommandStopPairing, &code, 1, why);
}

bool GetPairStatus(const QString& devicePath, uint8_t* status, TransferTrouble* why) {
  if (status == nullptr) return Refused(why);
  Frame frame;
  if (!Exchange(devicePath, frame, kCommandPairStatus, nullptr, 0, why)) return false;
  *status = frame[3];
  return true;
}

bool StartV1Pairing(const QString& devicePath, TransferTrouble* why) {
  return SendReceiverCommand(devicePath, kCommandStartV1Pairing, nullptr, 0, why);
}

bool StopV1Pairing(const QString& devicePath, TransferTrouble* why) {
  return SendReceiverCommand(devicePath, kCommandStopV1Pairing, nullptr, 0, why);
}

bool GetV1PairStatus(const QString& devicePath, uint16_t* value, TransferTrouble* why) {
  if (value == nullptr) return Refused(why);
  Frame frame;
  if (!Exchange(devicePath, frame, kCommandV1PairStatus, nullptr, 0, why)) return false;
  *value = static_cast<uint16_t>((frame[3] * 256 + frame[4]) / 100);
  return true;
}

int CountFfa0Receivers() {
  // Every list ends at -1.
  const int32_t vendors[] = {ReceiverVendorId, -1};
  const int32_t products[] = {FfaReceiverProductId, -1};
  const int32_t usagePages[] = {0xFFA0, -1};
  return CountReceivers(vendors, products, usagePages, nullptr);
}

int Count2402Receivers() {
  const int32_t vendors[] = {ReceiverVendorId, -1};
  // No product list is given; the usage pages come from kReceiverUsagePages.
  const int32_t usages[] = {kReceiverUsage, -1};
  return CountReceivers(vendors, nullptr, kReceiverUsagePages, usages);
}
