// The receiver's command set over report-3 feature frames (the frames themselves are laid
// out in ReceiverWire.h).
//
// Every operation takes the receiver's device path first and returns true on success. Each
// transfer goes through IO_HID to the current HID platform, which decides what it keeps
// open between transfers (the hidraw platform keeps the node open until its device goes).
// A failed read leaves the caller's out value as it was, so callers that poll without
// checking the result see the last value.
//
// `why`, when given, says why an operation failed: from the first of its transfers that
// failed, and only when `why` held no failure yet (NoteTrouble), so a caller may pass one
// TransferTrouble through a sequence of operations and learn why the first failure failed.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "DeviceKind.h"
#include "HidPlatform.h"
#include "ReceiverWire.h"

inline constexpr uint16_t ReceiverVendorId = DUET_RECEIVER_VENDOR_ID;
inline constexpr uint16_t FfaReceiverProductId = DUET_FFA_RECEIVER_PRODUCT_ID;

// Sends one request frame and reads no reply. `payload` may be nullptr when `length` is
// 0; a length outside 0..68 is refused with false and nothing is sent.
bool SendReceiverCommand(const QString& devicePath, uint8_t command, const uint8_t* payload,
                         int length, TransferTrouble* why = nullptr);

// Command 8: writes `count` bytes (0..10, else refused) at `address`. True when sent; a
// write has no reply, so true says only that the platform accepted the report.
bool WriteReceiverData(const QString& devicePath, uint8_t address, const uint8_t* data, int count,
                       TransferTrouble* why = nullptr);

// Command 7: reads `count` bytes (0..67, else refused) from `address` into `out`. On any
// failure `out` is left untouched.
bool ReadReceiverData(const QString& devicePath, uint8_t address, uint8_t* out, int count,
                      TransferTrouble* why = nullptr);

// IDs are 32-bit values stored least significant byte first.
bool ReadMouseId(const QString& devicePath, uint32_t* id, TransferTrouble* why = nullptr);
bool WriteMouseId(const QString& devicePath, uint32_t id, TransferTrouble* why = nullptr);
bool ReadKeyboardId(const QString& devicePath, uint32_t* id, TransferTrouble* why = nullptr);
bool WriteKeyboardId(const QString& devicePath, uint32_t id, TransferTrouble* why = nullptr);
// The ID of `kind`: ReadMouseId or ReadKeyboardId, WriteMouseId or WriteKeyboardId.
bool ReadDeviceId(const QString& devicePath, DeviceKind kind, uint32_t* id,
                  TransferTrouble* why = nullptr);
bool WriteDeviceId(const QString& devicePath, DeviceKind kind, uint32_t id,
                   TransferTrouble* why = nullptr);

// Read-modify-writes of one byte: only the named bits change, and nothing is written
// when the read failed. Angle codes: 0 = 0°, 1 = 90°, 2 = 180°, 3 = 270° (low two bits).
bool SetSensorAngle(const QString& devicePath, int angleCode, TransferTrouble* why = nullptr);
// The angle code for a sensor mounted at `degrees` (0, 90, 180, 270 give 0..3); -1 for any
// other value, for which callers send nothing.
int SensorAngleCode(int degrees);
bool SetMousePairFlag(const QString& devicePath, bool on,
                      TransferTrouble* why = nullptr);  // address 25, bit 3
bool SetKeyboardPairFlag(const QString& devicePath, bool on,
                         TransferTrouble* why = nullptr);  // address 25, bit 4
// The flag of `kind`: SetMousePairFlag or SetKeyboardPairFlag.
bool SetPairFlag(const QString& devicePath, DeviceKind kind, bool on,
                 TransferTrouble* why = nullptr);

// Current receivers ("FF02", "FF03"): commands 27, 28, 29. The status byte holds the
// mouse's state in bits 4-5 and the keyboard's in bits 0-1: 0 idle, 1 pairing, 2 paired.
bool StartPairing(const QString& devicePath, DeviceKind kind, TransferTrouble* why = nullptr);
bool StopPairing(const QString& devicePath, DeviceKind kind, TransferTrouble* why = nullptr);
bool GetPairStatus(const QString& devicePath, uint8_t* status, TransferTrouble* why = nullptr);

// First-generation receivers ("FF01"): commands 9, 11, 26. The status value is
// (256 * byte 3 + byte 4) / 100; non-zero while the receiver's pairing is under way.
bool StartV1Pairing(const QString& devicePath, TransferTrouble* why = nullptr);
bool StopV1Pairing(const QString& devicePath, TransferTrouble* why = nullptr);
bool GetV1PairStatus(const QString& devicePath, uint16_t* value, TransferTrouble* why = nullptr);

// Receivers of the 0xFFA0 kind (ReceiverVendorId / FfaReceiverProductId), and receivers
// of usage 0x2402 on pages 0xFF01..0xFF03 (ReceiverVendorId).
int CountFfa0Receivers();
int Count2402Receivers();
