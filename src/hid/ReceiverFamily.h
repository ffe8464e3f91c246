// Which command set a receiver speaks, told by the usage page of its HID interface.
#pragma once

#include <cstdint>

// Kept free of Qt's headers: the receiver model includes this, and test beds include that
// beside GLib, whose headers use names Qt defines as macros.
class QStringView;

// First-generation receivers (usage page 0xFF01) pair mice only, with commands 9, 11 and 26.
// Current receivers (0xFF02, 0xFF03) pair mice and keyboards with the pair flags and
// commands 27, 28 and 29. Anything else is no receiver of ours: nothing is sent to it.
enum class ReceiverFamily { None, FirstGeneration, Current };

// The receivers' usage pages as a value list for the HID searches (ended by -1).
inline constexpr int32_t kReceiverUsagePages[] = {0xFF01, 0xFF02, 0xFF03, -1};
// The usage of a receiver's vendor collection.
inline constexpr int32_t kReceiverUsage = 0x2402;

ReceiverFamily ReceiverFamilyOf(uint16_t usagePage);
// The same from the usage page as the pairing record and the console's list carry it: four
// upper-case hexadecimal digits ("FF01"). Any other spelling is no family.
ReceiverFamily ReceiverFamilyOf(QStringView usagePageText);
