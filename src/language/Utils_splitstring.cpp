/*
 * Cuts one field out of a delimited text in a single left-to-right scan, returning as soon as the
 * requested field ends, then strips blanks and control characters from both ends.
 */
#include "Utils_splitstring.h"

QString TrimControls(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin].unicode() <= 32) ++begin;
  while (end > begin && text[end - 1].unicode() <= 32) --end;
  return text.mid(begin, end - begin);
}

QString GetDelimitedField(const QString& text, QChar delimiter, int32_t index) {
  if (index < 0) return {};
  QString field;
  int32_t number = 0;
  const qsizetype last = text.size() - 1;
  for (qsizetype i = 0; i <= last; ++i) {
    const QChar c = text[i];
    // A delimiter in the last position is kept as text: "a," gives "a," as field 0 and nothing for
    // field 1, and the empty text has no fields at all.
    if (c != delimiter && i != last) {
      field += c;
      continue;
    }
    if (i == last) field += c;
    if (number == index) return TrimControls(field);
    ++number;
    field.clear();
  }
  return {};
}
