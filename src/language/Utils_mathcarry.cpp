/*
 * Formats 32-bit integers as text with QString::number; hexadecimal goes through uint32_t, so
 * negative values print as two's complement.
 */
#include "Utils_mathcarry.h"

QString HexText(int32_t value, int digits) {
  return QString::number(static_cast<uint32_t>(value), 16)
      .toUpper()
      .rightJustified(digits < 0 ? 0 : digits, QLatin1Char('0'));
}

QString DecimalText(int32_t value) {
  return QString::number(value);
}

QString UnsignedDecimalText(uint32_t value) {
  return QString::number(value);
}
