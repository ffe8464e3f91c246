/*
 * Parses decimal IDs, folding a leading minus into two's complement, and the 0x-prefixed hex form
 * shown beside them. Text without that prefix goes to the decimal parser. Both write `id` only
 * when they return true.
 */
#include "ReceiverId.h"

bool ParseReceiverId(const QString& text, uint32_t* id) {
  if (id == nullptr || text.isEmpty()) return false;
  const bool negative = text.front() == u'-';
  const QStringView digits = QStringView(text).mid(negative ? 1 : 0);
  if (digits.isEmpty()) return false;
  uint64_t value = 0;
  for (const QChar c : digits) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<uint64_t>(c.unicode() - u'0');
    // Stop before the value could overflow; leading zeros keep it small.
    if (value > 0x100000000ull) return false;
  }
  // Example: "-1" gives 0x100000000 - 1 = 0xFFFFFFFF, and "-2147483648" gives 0x80000000.
  if (negative) {
    // "-0" is refused, as is anything below -2147483648.
    if (value == 0 || value > 2147483648ull) return false;
    *id = static_cast<uint32_t>(0x100000000ull - value);
    return true;
  }
  // The loop still lets 0x100000000 itself through; this turns it away.
  if (value > 0xFFFFFFFFull) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

bool ParseShownReceiverId(const QString& text, uint32_t* id) {
  if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return ParseReceiverId(text, id);
  // A bare "0x" with no digits is refused.
  if (id == nullptr || text.size() == 2) return false;
  uint64_t value = 0;
  for (const QChar ch : QStringView(text).mid(2)) {
    const char16_t c = ch.unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    }
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint64_t>(digit);
    // Checked after each digit, so leading zeros of any count pass while the value fits 32 bits.
    if (value > 0xFFFFFFFFull) return false;
  }
  *id = static_cast<uint32_t>(value);
  return true;
}
