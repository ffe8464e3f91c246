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
  if (negative) {
    if (value == 0 || value > 2147483648ull) return false;
    *id = static_cast<uint32_t>(0x100000000ull - value);
    return true;
  }
  if (value > 0xFFFFFFFFull) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}
