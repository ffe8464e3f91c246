// The receiver's command set over report-3 feature frames.
//
// A request frame is 72 bytes: report ID 3, checksum (command + length + payload, modulo
// 256), command, payload length, payload, zeros. Commands that answer are followed by a
// feature read of report 3 into the same buffer; the reply must carry 3 in byte 0, the
// command in byte 1 and, for a data read, 0x12 in byte 2.
//
// Every operation takes the receiver's device path first, opens and closes the interface
// for each transfer, and returns true on success. A failed read leaves the caller's out
// value as it was, so callers that poll without checking the result see the last value.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t ReceiverVendorId = DUET_RECEIVER_VENDOR_ID;
inline constexpr uint16_t FfaReceiverProductId = DUET_FFA_RECEIVER_PRODUCT_ID;

inline constexpr size_t kReceiverFrameLength = 72;
inline constexpr int kReceiverMaxPayload = 68;     // frame minus the four header bytes
inline constexpr int kReceiverMaxWriteCount = 10;  // a data write's payload is always 12
inline constexpr int kReceiverMaxReadCount = 67;   // reply data starts at byte 5

// Device kinds of the pairing commands.
inline constexpr uint8_t kDeviceKindMouse = 1;
inline constexpr uint8_t kDeviceKindKeyboard = 2;

// Receiver data addresses.
inline constexpr uint8_t kPairFlagsAddress = 25;
inline constexpr uint8_t kSensorAngleAddress = 28;
inline constexpr uint8_t kMouseIdAddress = 32;
inline constexpr uint8_t kKeyboardIdAddress = 41;

// Sends one request frame and reads no reply. `payload` may be nullptr when `length` is
// 0; a length outside 0..68 is refused with false and nothing is sent.
bool SendReceiverCommand(const QString& devicePath, uint8_t command, const uint8_t* payload,
                         int length);

// Command 8: writes `count` bytes (0..10, else refused) at `address`. True when sent; a
// write has no reply, so true says only that the platform accepted the report.
bool WriteReceiverData(const QString& devicePath, uint8_t address, const uint8_t* data, int count);

// Command 7: reads `count` bytes (0..67, else refused) from `address` into `out`. On any
// failure `out` is left untouched.
bool ReadReceiverData(const QString& devicePath, uint8_t address, uint8_t* out, int count);

// IDs are 32-bit values stored least significant byte first.
bool ReadMouseId(const QString& devicePath, uint32_t* id);
bool WriteMouseId(const QString& devicePath, uint32_t id);
bool ReadKeyboardId(const QString& devicePath, uint32_t* id);
bool WriteKeyboardId(const QString& devicePath, uint32_t id);

// Read-modify-writes of one byte: only the named bits change, and nothing is written
// when the read failed. Angle codes: 0 = 0°, 1 = 90°, 2 = 180°, 3 = 270° (low two bits).
bool SetSensorAngle(const QString& devicePath, int angleCode);
// The angle code for a sensor mounted at `degrees` (0, 90, 180, 270 give 0..3); -1 for any
// other value, for which callers send nothing.
int SensorAngleCode(int degrees);
bool SetMousePairFlag(const QString& devicePath, bool on);     // address 25, bit 3
bool SetKeyboardPairFlag(const QString& devicePath, bool on);  // address 25, bit 4
// The flag of `deviceKind`: SetMousePairFlag or SetKeyboardPairFlag.
bool SetPairFlag(const QString& devicePath, uint8_t deviceKind, bool on);

// Current receivers ("FF02", "FF03"): commands 27, 28, 29. The status byte holds the
// mouse's state in bits 4-5 and the keyboard's in bits 0-1: 0 idle, 1 pairing, 2 paired.
bool StartPairing(const QString& devicePath, uint8_t deviceKind);
bool StopPairing(const QString& devicePath, uint8_t deviceKind);
bool GetPairStatus(const QString& devicePath, uint8_t* status);

// First-generation receivers ("FF01"): commands 9, 11, 26. The status value is
// (256 * byte 3 + byte 4) / 100; non-zero while the receiver's pairing is under way.
bool StartV1Pairing(const QString& devicePath);
bool StopV1Pairing(const QString& devicePath);
bool GetV1PairStatus(const QString& devicePath, uint16_t* value);

// Receivers of the 0xFFA0 kind (ReceiverVendorId / FfaReceiverProductId), and receivers
// of usage 0x2402 on pages 0xFF01..0xFF03 (ReceiverVendorId).
int CountFfa0Receivers();
int Count2402Receivers();
