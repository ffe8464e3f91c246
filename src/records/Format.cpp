/*
 * Writes values in the fixed text forms the commands and records share: padded upper-case hex,
 * IDs, timestamps with a written offset, CSV and JSON lines, and a name order where digit runs
 * compare by value. Each function stands alone; the only state kept across calls is the compiled
 * regular expressions.
 */
#include "Format.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <cstdlib>

QString Hex4(uint16_t value) {
  return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString IdText(uint32_t id) {
  return QStringLiteral("%1 (0x%2)")
      .arg(id)
      .arg(QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper());
}

bool NaturalLess(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a.at(i).isDigit() && b.at(j).isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a.at(ei).isDigit()) ++ei;
      while (ej < b.size() && b.at(ej).isDigit()) ++ej;
      QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
      while (da.size() > 1 && da.front() == u'0') da = da.mid(1);
      while (db.size() > 1 && db.front() == u'0') db = db.mid(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (const int c = da.compare(db); c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a.at(i) != b.at(j)) return a.at(i) < b.at(j);
    ++i;
    ++j;
  }
  // Once one side runs out, the one with less left is first, so "a" comes before "ab"; equal
  // strings give false.
  return (a.size() - i) < (b.size() - j);
}

QString LocalTimestamp(const QDateTime& time) {
  const int offset = time.offsetFromUtc();
  // The offset is in seconds: -5400 gives 90 minutes, written "-01:30".
  const int minutes = std::abs(offset) / 60;
  return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
         QStringLiteral("%1:%2")
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString CsvLine(const QStringList& fields) {
  static const QRegularExpression needsQuotes(QStringLiteral("[\",\r\n]"));
  static const QRegularExpression formula(QStringLiteral("^[=+\\-@\t\r]"));
  static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
  QStringList cells;
  for (QString field : fields) {
    // Cells come from devices, people and the line's server: one that starts as a formula
    // would run when the file is opened in a spreadsheet.
    if (field.contains(formula) && !field.contains(number)) field.prepend(u'\'');
    if (!field.contains(needsQuotes)) {
      cells.append(field);
      continue;
    }
    QString quoted = field;
    // Inner quotes are doubled: a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    cells.append(u'"' + quoted + u'"');
  }
  return cells.join(u',') + QStringLiteral("\r\n");
}

QString IdCell(const std::optional<uint32_t>& id) {
  return id ? QString::number(*id) : QString();
}

QString JsonLine(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonValue IdValue(const std::optional<uint32_t>& id) {
  // Widened to qint64 so that IDs above 2^31 stay positive.
  return id ? QJsonValue(qint64(*id)) : QJsonValue();
}
