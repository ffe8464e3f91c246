#include "Hid_par2402.h"

#include <QStringList>
#include <cstring>

#include "IO_HID.h"
#include "ReceiverFamily.h"

namespace {

constexpr uint8_t kReportId = 3;
constexpr uint8_t kReadData = 7;
constexpr uint8_t kWriteData = 8;
constexpr uint8_t kStartV1Pairing = 9;
constexpr uint8_t kStopV1Pairing = 11;
constexpr uint8_t kV1PairStatus = 26;
constexpr uint8_t kStartPairing = 27;
constexpr uint8_t kStopPairing = 28;
constexpr uint8_t kPairStatus = 29;
constexpr uint8_t kReadReplyMarker = 18;
constexpr int kWritePayloadLength = 12;

using Frame = uint8_t[kReceiverFrameLength];

// Lays out a request in `frame`; the caller has checked the length.
void BuildRequest(Frame& frame, uint8_t command, const uint8_t* payload, int length) {
  std::memset(frame, 0, sizeof(Frame));
  unsigned sum = command + static_cast<unsigned>(length);
  for (int i = 0; i < length; ++i) sum += payload[i];
  frame[0] = kReportId;
  frame[1] = static_cast<uint8_t>(sum);
  frame[2] = command;
  frame[3] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(frame + 4, payload, static_cast<size_t>(length));
}

// Sends a request and reads its reply into `frame`. True only when both transfers
// succeeded and the reply is the answer to this command.
bool Exchange(const QString& devicePath, Frame& frame, uint8_t command, const uint8_t* payload,
              int length) {
  BuildRequest(frame, command, payload, length);
  if (!HidSetFeatureReport(devicePath, frame, sizeof(Frame))) return false;
  // Only the report ID stays: a device that answers fewer bytes than the frame must not
  // leave request bytes in place to be taken for reply data.
  std::memset(frame + 1, 0, sizeof(Frame) - 1);
  if (!HidGetFeatureReport(devicePath, frame, sizeof(Frame))) return false;
  if (frame[0] != kReportId) return false;
  if (frame[1] != command) return false;
  if (command == kReadData && frame[2] != kReadReplyMarker) return false;
  return true;
}

bool ReadId(const QString& devicePath, uint8_t address, uint32_t* id) {
  if (id == nullptr) return false;
  uint8_t bytes[4];
  if (!ReadReceiverData(devicePath, address, bytes, 4)) return false;
  *id = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

bool WriteId(const QString& devicePath, uint8_t address, uint32_t id) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                            static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
  return WriteReceiverData(devicePath, address, bytes, 4);
}

bool ModifyByte(const QString& devicePath, uint8_t address, uint8_t keepMask, uint8_t setBits) {
  uint8_t value;
  if (!ReadReceiverData(devicePath, address, &value, 1)) return false;
  value = static_cast<uint8_t>((value & keepMask) | setBits);
  return WriteReceiverData(devicePath, address, &value, 1);
}

int CountReceivers(const int32_t* vendors, const int32_t* products, const int32_t* usagePages,
                   const int32_t* usages) {
  QStringList list;
  return FindHidDevicesByLists(&list, vendors, products, usagePages, usages);
}

}  // namespace

bool SendReceiverCommand(const QString& devicePath, uint8_t command, const uint8_t* payload,
                         int length) {
  if (length < 0 || length > kReceiverMaxPayload) return false;
  if (length > 0 && payload == nullptr) return false;
  Frame frame;
  BuildRequest(frame, command, payload, length);
  return HidSetFeatureReport(devicePath, frame, sizeof(Frame));
}

bool WriteReceiverData(const QString& devicePath, uint8_t address, const uint8_t* data, int count) {
  if (count < 0 || count > kReceiverMaxWriteCount) return false;
  if (count > 0 && data == nullptr) return false;
  uint8_t payload[kWritePayloadLength] = {};
  payload[0] = address;
  payload[1] = static_cast<uint8_t>(count);
  if (count > 0) std::memcpy(payload + 2, data, static_cast<size_t>(count));
  return SendReceiverCommand(devicePath, kWriteData, payload, kWritePayloadLength);
}

bool ReadReceiverData(const QString& devicePath, uint8_t address, uint8_t* out, int count) {
  if (count < 0 || count > kReceiverMaxReadCount) return false;
  if (count > 0 && out == nullptr) return false;
  const uint8_t payload[2] = {address, static_cast<uint8_t>(count)};
  Frame frame;
  if (!Exchange(devicePath, frame, kReadData, payload, 2)) return false;
  if (count > 0) std::memcpy(out, frame + 5, static_cast<size_t>(count));
  return true;
}

bool ReadMouseId(const QString& devicePath, uint32_t* id) {
  return ReadId(devicePath, kMouseIdAddress, id);
}

bool WriteMouseId(const QString& devicePath, uint32_t id) {
  return WriteId(devicePath, kMouseIdAddress, id);
}

bool ReadKeyboardId(const QString& devicePath, uint32_t* id) {
  return ReadId(devicePath, kKeyboardIdAddress, id);
}

bool WriteKeyboardId(const QString& devicePath, uint32_t id) {
  return WriteId(devicePath, kKeyboardIdAddress, id);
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

bool SetSensorAngle(const QString& devicePath, int angleCode) {
  return ModifyByte(devicePath, kSensorAngleAddress, 0xFC, static_cast<uint8_t>(angleCode & 3));
}

bool SetMousePairFlag(const QString& devicePath, bool on) {
  return ModifyByte(devicePath, kPairFlagsAddress, 0xF7, on ? 0x08 : 0x00);
}

bool SetKeyboardPairFlag(const QString& devicePath, bool on) {
  return ModifyByte(devicePath, kPairFlagsAddress, 0xEF, on ? 0x10 : 0x00);
}

bool SetPairFlag(const QString& devicePath, uint8_t deviceKind, bool on) {
  return deviceKind == kDeviceKindMouse ? SetMousePairFlag(devicePath, on)
                                        : SetKeyboardPairFlag(devicePath, on);
}

bool StartPairing(const QString& devicePath, uint8_t deviceKind) {
  return SendReceiverCommand(devicePath, kStartPairing, &deviceKind, 1);
}

bool StopPairing(const QString& devicePath, uint8_t deviceKind) {
  return SendReceiverCommand(devicePath, kStopPairing, &deviceKind, 1);
}

bool GetPairStatus(const QString& devicePath, uint8_t* status) {
  if (status == nullptr) return false;
  Frame frame;
  if (!Exchange(devicePath, frame, kPairStatus, nullptr, 0)) return false;
  *status = frame[3];
  return true;
}

bool StartV1Pairing(const QString& devicePath) {
  return SendReceiverCommand(devicePath, kStartV1Pairing, nullptr, 0);
}

bool StopV1Pairing(const QString& devicePath) {
  return SendReceiverCommand(devicePath, kStopV1Pairing, nullptr, 0);
}

bool GetV1PairStatus(const QString& devicePath, uint16_t* value) {
  if (value == nullptr) return false;
  Frame frame;
  if (!Exchange(devicePath, frame, kV1PairStatus, nullptr, 0)) return false;
  *value = static_cast<uint16_t>((frame[3] * 256 + frame[4]) / 100);
  return true;
}

int CountFfa0Receivers() {
  const int32_t vendors[] = {ReceiverVendorId, -1};
  const int32_t products[] = {FfaReceiverProductId, -1};
  const int32_t usagePages[] = {0xFFA0, -1};
  return CountReceivers(vendors, products, usagePages, nullptr);
}

int Count2402Receivers() {
  const int32_t vendors[] = {ReceiverVendorId, -1};
  const int32_t usages[] = {kReceiverUsage, -1};
  return CountReceivers(vendors, nullptr, kReceiverUsagePages, usages);
}
