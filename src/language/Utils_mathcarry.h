// Numbers as text, the same way everywhere they are shown.
#pragma once

#include <QString>
#include <cstdint>

// Upper-case hexadecimal, zero-padded to at least `digits` and never cut. A negative value
// is written as its 32-bit two's complement: HexText(-1, 4) is "FFFFFFFF".
QString HexText(int32_t value, int digits);

// Signed decimal ("-12", "0", "42"), no padding.
QString DecimalText(int32_t value);

// Unsigned decimal ("4294967295"), no padding.
QString UnsignedDecimalText(uint32_t value);
